/*
 * Checks parse_input_line, which turns one line of the sidecar's standard input into a variant.
 * The alternatives used here are SetPollRate, SetFan, IgnoredLine with a reason, and BlankLine.
 * Each test reads the result with std::get_if or holds_alternative, so a wrong alternative fails
 * the assertion before any field is compared. Cases are tables of a raw line and its expected
 * fields, and each line is streamed into the failure message so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "input_command.hpp"

namespace tarnvel {
namespace {

// Rates below 200 ms rise to 200 and rates above 10000 fall to 10000. Fractions round to the
// nearest millisecond (1234.6 gives 1235), and the order of keys in the object does not matter.
TEST(InputCommand, PollRateIsClampedToTheApplicationsRange) {
    struct Case {
        const char* line;
        long long expected;
    } cases[] = {
        {R"({"action":"set_poll_rate","rate_ms":500})", 500},
        {R"({"action":"set_poll_rate","rate_ms":50})", 200},
        {R"({"action":"set_poll_rate","rate_ms":60000})", 10000},
        {R"({"action":"set_poll_rate","rate_ms":-5})", 200},
        {R"({"action":"set_poll_rate","rate_ms":1234.6})", 1235},
        {R"({"rate_ms":300,"action":"set_poll_rate"})", 300},
    };
    for (const auto& c : cases) {
        auto command = parse_input_line(c.line);
        auto* rate = std::get_if<SetPollRate>(&command);
        // ASSERT stops this test at the first wrong alternative, so rate is never dereferenced as
        // null below.
        ASSERT_NE(rate, nullptr) << c.line;
        EXPECT_EQ(rate->rate_ms, c.expected) << c.line;
    }
}

// Speeds are clamped into 0..100 (250 gives 100, -3 gives 0) and rounded (40.4 gives 40). Leading
// blanks and a trailing carriage return around the object are accepted, as the last case shows.
TEST(InputCommand, FanModesFollowTheApplicationsReading) {
    struct Case {
        const char* line;
        const char* id;
        FanMode mode;
        int speed;
    } cases[] = {
        {R"({"action":"set_fan","id":"cpu-fan-header","mode":"manual","speed":35})", "cpu-fan-header", FanMode::Manual, 35},
        {R"({"action":"set_fan","id":"cpu-fan-header","mode":"auto","speed":35})", "cpu-fan-header", FanMode::Auto, 35},
        // One fan: any text but exactly "auto" is manual; a missing speed is 100.
        {R"({"action":"set_fan","id":"pump-fan-1","mode":"Auto"})", "pump-fan-1", FanMode::Manual, 100},
        {R"({"action":"set_fan","id":"sys-fan-2","mode":"manual","speed":null})", "sys-fan-2", FanMode::Manual, 100},
        // "all": only exactly "manual" is manual.
        {R"({"action":"set_fan","id":"all","mode":"Manual","speed":35})", "all", FanMode::Auto, 35},
        {R"({"action":"set_fan","id":"all","mode":"manual","speed":35})", "all", FanMode::Manual, 35},
        {R"({"action":"set_fan","id":"sys-fan-1","mode":"manual","speed":250})", "sys-fan-1", FanMode::Manual, 100},
        {R"({"action":"set_fan","id":"sys-fan-1","mode":"manual","speed":-3})", "sys-fan-1", FanMode::Manual, 0},
        {"  {\"action\":\"set_fan\",\"id\":\"sys-fan-1\",\"mode\":\"manual\",\"speed\":40.4}\r", "sys-fan-1", FanMode::Manual, 40},
    };
    for (const auto& c : cases) {
        auto command = parse_input_line(c.line);
        auto* fan = std::get_if<SetFan>(&command);
        ASSERT_NE(fan, nullptr) << c.line;
        EXPECT_EQ(fan->id, c.id) << c.line;
        EXPECT_EQ(fan->mode, c.mode) << c.line;
        EXPECT_EQ(fan->speed, c.speed) << c.line;
    }
}

// Each line must give IgnoredLine. The cases cover text that is not JSON or not an object, an
// unknown or non-text action, set_fan with a missing or empty id, set_fan without a mode, a speed
// given as text, set_poll_rate with a missing or text rate, and raw bytes.
TEST(InputCommand, AnythingElseIsIgnoredWithAReason) {
    const char* lines[] = {
        "garbage",
        "{\"action\":",
        "[1,2,3]",
        "42",
        R"({"action":"reboot"})",
        R"({"action":7})",
        R"({"id":"sys-fan-1"})",
        R"({"action":"set_fan","mode":"manual","speed":40})",
        R"({"action":"set_fan","id":"","mode":"manual"})",
        R"({"action":"set_fan","id":"sys-fan-1","speed":40})",
        R"({"action":"set_fan","id":"sys-fan-1","mode":"manual","speed":"40"})",
        R"({"action":"set_poll_rate"})",
        R"({"action":"set_poll_rate","rate_ms":"fast"})",
        "\x01\x02\xff\xfe",
    };
    for (const char* line : lines) {
        auto command = parse_input_line(line);
        auto* ignored = std::get_if<IgnoredLine>(&command);
        ASSERT_NE(ignored, nullptr) << line;
        // The reason must not be empty, because it is the text reported for the line, as the
        // process tests' standard error checks show.
        EXPECT_FALSE(ignored->reason.empty());
    }
}

// Lines are checked like every other JSON the programs read: nesting past 256 levels, or a NUL
// byte (where the JSON reader would stop, taking what comes before it for the whole line), and
// the line is ignored even when it starts with a good command.
TEST(InputCommand, DeepOrNulHoldingLinesAreIgnored) {
    const std::string command = R"({"action":"set_poll_rate","rate_ms":500,"x":)";
    // Nesting counts the outer object plus depth - 1 arrays. So nested(256) is the object plus 255
    // arrays, exactly 256 levels, and nested(257) is one level too deep.
    auto nested = [&](std::size_t depth) { return command + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
    struct Case {
        std::string line;
        bool obeyed;
    };
    const std::vector<Case> cases = {
        {nested(256), true},
        {nested(257), false},
        {nested(20000), false},
        {command + "\"" + std::string(300, '[') + "\"}", true},  // brackets inside a text do not count
        {std::string(R"({"action":"set_poll_rate","rate_ms":500})") + '\0' + "{{{{ not json", false},
        {std::string(R"({"action":"set_poll_rate","rate_ms":500})") + '\0', false},
        {R"({"action":"set_poll_rate","rate_ms":500,"note":"a\u0000b"})", true},  // an escaped NUL is a character
    };
    for (const auto& c : cases) {
        auto parsed = parse_input_line(c.line);
        if (c.obeyed) {
            // Only the first 80 characters go into the message, since some lines here are tens of
            // thousands of characters long.
            ASSERT_TRUE(std::holds_alternative<SetPollRate>(parsed)) << c.line.substr(0, 80);
            EXPECT_EQ(std::get<SetPollRate>(parsed).rate_ms, 500);
        } else {
            auto* ignored = std::get_if<IgnoredLine>(&parsed);
            ASSERT_NE(ignored, nullptr) << c.line.substr(0, 80);
            EXPECT_FALSE(ignored->reason.empty());
        }
    }
}

TEST(InputCommand, BlankLinesAreNotCommandsAndNotComplaints) {
    // Empty, space-only and tab-plus-carriage-return lines all give BlankLine. They are kept apart
    // from IgnoredLine so they produce no reason to report.
    for (const char* line : {"", "   ", "\t\r"}) EXPECT_TRUE(std::holds_alternative<BlankLine>(parse_input_line(line)));
}

}  // namespace
}  // namespace tarnvel
