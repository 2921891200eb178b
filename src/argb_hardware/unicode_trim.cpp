/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding one character at a time at
 * each end. Only one-, two- and three-byte sequences are decoded, so any other byte stops the trim
 * at that end. The answer is a view into the caller's text.
 */
#include "argb_hardware/unicode_trim.hpp"

#include <cstdint>

namespace halvex::argb_hardware {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white-space character at the front of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    if (s.empty()) return 0;
    if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
    if (s.size() >= 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
        char32_t c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        // The lower bounds refuse overlong forms: "C2 A0" decodes to 0xA0 and counts 2 bytes,
        // while "C0 A0" decodes to 0x20 and counts 0.
        return c >= 0x80 && is_white_space(c) ? 2 : 0;
    }
    if (s.size() >= 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
        char32_t c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return c >= 0x800 && is_white_space(c) ? 3 : 0;
    }
    return 0;
}

// The length of the white-space character at the back of `s`, or 0.
std::size_t space_at_back(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const auto lead = static_cast<std::uint8_t>(s[s.size() - len]);
        if ((lead & 0xC0) == 0x80) continue;  // still inside the character
        // Steps back over continuation bytes to the lead byte, then requires the tail to be
        // exactly one white-space character: for "x C2 A0" the lead is found at length 2, and the
        // answer is 2.
        return space_at_front(s.substr(s.size() - len)) == len ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
    return text;
}

}  // namespace halvex::argb_hardware
