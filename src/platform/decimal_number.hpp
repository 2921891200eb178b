#pragma once
// Numbers written in ASCII decimal (the files of /proc and /sys, names with a number in them,
// protocol fields, the environment), read with std::from_chars: whatever the locale, no
// leading white space or '+', and a value that does not fit is refused rather than cut.
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace halvex::platform {

// The whole text as a number of type T (an integer: decimal digits, with a leading '-' for a
// signed type; a floating-point type: the plain or scientific form); nothing when the text is
// empty, holds anything else or the value does not fit in T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace halvex::platform
