// The shared text helpers and the environment's whole numbers, each with the cases its
// callers rely on.
#include <gtest/gtest.h>

#include <map>

#include "platform/ascii_case.hpp"
#include "platform/env_number.hpp"

namespace halvex::platform {
namespace {

TEST(AsciiText, TrimEqualsRegardlessOfCaseAndLower) {
    const std::pair<std::string_view, std::string_view> trims[] = {
        {"  a b \t\r\n", "a b"}, {"\v\fx\f\v", "x"}, {"", ""}, {" \t\r\n\v\f", ""}, {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}};
    for (const auto& [text, trimmed] : trims) EXPECT_EQ(trim_ascii(text), trimmed) << text;

    EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("chunked", "chunked "));
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
    EXPECT_FALSE(ascii_iequals("[", "{"));                // nor the bytes 32 past them
    EXPECT_EQ(ascii_lower("OpenRGB.EXE \xC3\x84"), "openrgb.exe \xC3\x84");

    EXPECT_TRUE(ascii_iends_with("SETUP.EXE", ".exe"));
    EXPECT_TRUE(ascii_iends_with(".Exe", ".exe"));
    EXPECT_TRUE(ascii_iends_with("anything", ""));
    EXPECT_FALSE(ascii_iends_with("exe", ".exe"));        // shorter than the suffix
    EXPECT_FALSE(ascii_iends_with("setup.exe ", ".exe"));
    EXPECT_FALSE(ascii_iends_with("a.ex\xC3\x89", ".ex\xC3\xA9"));  // only ASCII letters fold
}

TEST(EnvWholeNumber, DigitsOnlyWithinTheLimit) {
    const std::map<std::string, std::string> vars = {
        {"ZERO", "0"}, {"PORT", "65535"}, {"ABOVE", "65536"}, {"SIGNED", "+5"}, {"NEGATIVE", "-1"},
        {"SPACED", " 5"}, {"TRAILING", "5x"}, {"EMPTY", ""}, {"HUGE", "18446744073709551616"}};
    const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"ZERO", 0},         {"PORT", 65535},        {"ABOVE", std::nullopt}, {"SIGNED", std::nullopt},
        {"NEGATIVE", std::nullopt}, {"SPACED", std::nullopt}, {"TRAILING", std::nullopt}, {"EMPTY", std::nullopt},
        {"HUGE", std::nullopt},     {"UNSET", std::nullopt}};
    for (const auto& [name, value] : cases) EXPECT_EQ(env_whole_number(env, name, 65535), value) << name;
    EXPECT_EQ(env_whole_number(env, "ABOVE"), 65536u);  // no limit given
    EXPECT_EQ(env_whole_number(EnvLookup{}, "PORT"), std::nullopt);
}

}  // namespace
}  // namespace halvex::platform
