#pragma once
// Case folding for protocol and system names (header names, device and process names, file
// extensions): ASCII letters only, whatever the locale; every other byte is kept.
#include <string>
#include <string_view>

namespace halvex::platform {

std::string ascii_lower(std::string_view text);

}  // namespace halvex::platform
