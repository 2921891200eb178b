/*
 * Copies valid UTF-8 sequences unchanged and replaces each invalid one with U+FFFD. It checks the
 * lead byte's length class and the allowed range of the second byte, so overlong forms, surrogates
 * and values past U+10FFFF count as invalid.
 */
#include "platform/utf8_lossy.hpp"

namespace halvex::platform {

std::string utf8_lossy(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = at(i);
        std::size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 1 < n) {
                unsigned char c1 = at(i + 1);
                // E0 needs A0..BF to rule out overlong forms, and ED needs 80..9F to keep out the
                // surrogates U+D800..DFFF.
                bool ok = (c == 0xE0) ? (c1 >= 0xA0 && c1 <= 0xBF)
                          : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                                        : (c1 & 0xC0) == 0x80;
                if (ok && cont(i + 2)) len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 1 < n) {
                unsigned char c1 = at(i + 1);
                // F0 needs 90..BF to rule out overlong forms, and F4 needs 80..8F to stay at or
                // below U+10FFFF.
                bool ok = (c == 0xF0) ? (c1 >= 0x90 && c1 <= 0xBF)
                          : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                        : (c1 & 0xC0) == 0x80;
                if (ok && cont(i + 2) && cont(i + 3)) len = 4;
            }
        }
        if (len == 0) {
            // One replacement for the longest valid prefix of a sequence, as the usual lossy
            // conversion does: skip the lead byte and any continuation bytes that fitted.
            out += kReplacement;
            std::size_t skip = 1;
            // E.g. E2 82 followed by 'A' gives one U+FFFD for E2 82 and resumes at 'A'; a lone
            // 0x80 or a byte F5..FF skips a single byte.
            if (c >= 0xE0 && c <= 0xF4 && i + 1 < n) {
                unsigned char c1 = at(i + 1);
                bool ok1 = (c == 0xE0) ? (c1 >= 0xA0 && c1 <= 0xBF)
                           : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                           : (c == 0xF0) ? (c1 >= 0x90 && c1 <= 0xBF)
                           : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                         : (c1 & 0xC0) == 0x80;
                if (ok1) {
                    skip = 2;
                    if (c >= 0xF0 && cont(i + 2)) skip = 3;
                }
            }
            i += skip;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace halvex::platform
