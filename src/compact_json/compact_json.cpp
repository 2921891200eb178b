/*
 * Escapes texts and formats numbers for the JSON writers. append_json_string copies runs of plain
 * ASCII in one step and passes valid UTF-8 sequences through unchanged. Each byte that starts no
 * valid sequence is replaced with U+FFFD, and quotes, backslashes and control characters are
 * escaped. Numbers go through std::to_chars, whose output does not depend on the locale.
 */
#include "compact_json/compact_json.hpp"

#include <charconv>
#include <cmath>

namespace halvex::compact_json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) { len = 2; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    // The mask keeps the lead byte's payload bits: 5 bits for len 2 (0x1F), 4 for len 3 and 3 for
    // len 4.
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms, values past U+10FFFF and surrogate halves. For example, C0 80
    // decodes to 0, which is below the minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

template <typename F>
void append_float(std::string& out, F value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    // to_chars gives the shortest text that reads back to the same value at F's width, and 64
    // bytes is more than a float or double needs.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    // A whole value such as 1 becomes "1.0", while exponent forms such as "1e+20" are left as they
    // are.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII that needs no escape is copied in one run.
        std::size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            // The break stops a text that ends in plain ASCII before text[i] is read past the end.
            if (i == text.size()) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t len = utf8_sequence_length(text, i);
            if (len == 0) {
                // Only this byte is skipped, so each stray continuation byte that follows gets its
                // own U+FFFD on later turns.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_json_f32(std::string& out, float value) { append_float(out, value); }
void append_json_f64(std::string& out, double value) { append_float(out, value); }

void append_json_u64(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest uint64, and also the sign and 19 digits of the
    // lowest int64.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

void append_json_i64(std::string& out, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

}  // namespace halvex::compact_json
