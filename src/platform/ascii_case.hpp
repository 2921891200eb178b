#pragma once
// ASCII text of protocols and the system (header names, device and process names, file
// extensions, the files of /proc and /sys): case folding, comparison regardless of case,
// character classes and white-space trimming. ASCII only, whatever the locale (the C
// library's tolower, toupper, isspace and isalnum follow the locale the window toolkit sets);
// every other byte is kept as it is and belongs to no class.
#include <string>
#include <string_view>

namespace halvex::platform {

constexpr char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal when lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);
// text ends with suffix when both are lower-cased.
bool ascii_iends_with(std::string_view text, std::string_view suffix);
// text holds part when both are lower-cased (found without building either).
bool ascii_icontains(std::string_view text, std::string_view part);

// Space, tab, line feed, carriage return, vertical tab and form feed.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\r\v\f";

constexpr bool is_ascii_space(char c) { return kAsciiWhiteSpace.find(c) != std::string_view::npos; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int ascii_hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    const char lower = ascii_lower_char(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Without the ASCII white space at both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace halvex::platform
