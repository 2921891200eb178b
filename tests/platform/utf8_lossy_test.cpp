/*
 * Checks that utf8_lossy keeps well-formed UTF-8 unchanged and turns malformed bytes into r, the
 * three-byte replacement character. A cut sequence gives one r, while overlong, surrogate and
 * above-range forms give one r per byte.
 */
#include "platform/utf8_lossy.hpp"

#include <gtest/gtest.h>

using halvex::platform::utf8_lossy;

TEST(Utf8Lossy, KeepsValidTextAndReplacesInvalidSequences) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& c : {
             Case{"icue.exe", "icue.exe"},
             Case{"Grüße €𝄞", "Grüße €𝄞"},
             Case{"ab\xFF" "cd", "ab" + r + "cd"},
             Case{"\xC3", r},                        // cut two-byte sequence
             Case{"\xE2\x82" "x", r + "x"},          // cut three-byte sequence: one replacement
             Case{"\xC0\xAF", r + r},                // overlong form
             Case{"\xED\xA0\x80", r + r + r},        // surrogate
             Case{"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
         }) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}
