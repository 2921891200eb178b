#pragma once
// Entry names of archives written without the UTF-8 flag are in code page 437, the
// original PC character set.
#include <string>
#include <string_view>

namespace halvex::zip_archive {

std::string cp437_to_utf8(std::string_view bytes);

}  // namespace halvex::zip_archive
