/*
 * Checks that quoted_path wraps a path in double quotes, doubles backslashes, escapes quotes and
 * control characters, and leaves non-ASCII letters as they are.
 */
#include "platform/quoted_path.hpp"

#include <gtest/gtest.h>

using halvex::platform::quoted_path;

TEST(QuotedPath, QuotesAndEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& c : {
             Case{"bin/Tarnvel", "\"bin/Tarnvel\""},
             Case{"C:\\Program Files\\Halvex\\bin\\Tarnvel", "\"C:\\\\Program Files\\\\Halvex\\\\bin\\\\Tarnvel\""},
             Case{"a\"b", "\"a\\\"b\""},
             Case{"line\nbreak\ttab\rcr", "\"line\\nbreak\\ttab\\rcr\""},
             Case{std::string("nul\0x", 5), "\"nul\\0x\""},
             Case{"esc\x1b", "\"esc\\u{1b}\""},
             Case{"", "\"\""},
             Case{"Grüße/ü", "\"Grüße/ü\""},
         }) {
        EXPECT_EQ(quoted_path(c.in), c.out) << c.in;
    }
}
