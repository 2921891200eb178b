#pragma once
// Bytes from the system (process names, paths) made into valid UTF-8 text: every invalid
// sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace halvex::platform {

std::string utf8_lossy(std::string_view bytes);

}  // namespace halvex::platform
