#pragma once
// ASCII text of protocols and the system (header names, device and process names, file
// extensions, the files of /proc and /sys): case folding, comparison regardless of case and
// white-space trimming. ASCII letters and white space only, whatever the locale; every other
// byte is kept as it is.
#include <string>
#include <string_view>

namespace halvex::platform {

std::string ascii_lower(std::string_view text);

// Equal when lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);
// text ends with suffix when both are lower-cased.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Space, tab, line feed, carriage return, vertical tab and form feed.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\r\v\f";

// Without the ASCII white space at both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace halvex::platform
