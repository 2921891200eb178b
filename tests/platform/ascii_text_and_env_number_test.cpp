// The shared text helpers and the environment's whole numbers, each with the cases its
// callers rely on.
#include <gtest/gtest.h>

#include <map>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"
#include "platform/env_number.hpp"

namespace halvex::platform {
namespace {

TEST(AsciiText, TrimEqualsRegardlessOfCaseAndLower) {
    // Only ASCII white space, including \v and \f, is cut from both ends; inner spaces stay, and
    // the multibyte non-ASCII bytes at the edges of the last case are left untouched.
    const std::pair<std::string_view, std::string_view> trims[] = {
        {"  a b \t\r\n", "a b"}, {"\v\fx\f\v", "x"}, {"", ""}, {" \t\r\n\v\f", ""}, {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}};
    for (const auto& [text, trimmed] : trims) EXPECT_EQ(trim_ascii(text), trimmed) << text;

    // Equality folds case only; any difference in length, such as a trailing space, makes it
    // false.
    EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("chunked", "chunked "));
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
    EXPECT_FALSE(ascii_iequals("[", "{"));                // nor the bytes 32 past them
    EXPECT_EQ(ascii_lower("OpenRGB.EXE \xC3\x84"), "openrgb.exe \xC3\x84");

    // The suffix is compared without regard to case, and an empty suffix ends every text.
    EXPECT_TRUE(ascii_iends_with("SETUP.EXE", ".exe"));
    EXPECT_TRUE(ascii_iends_with(".Exe", ".exe"));
    EXPECT_TRUE(ascii_iends_with("anything", ""));
    EXPECT_FALSE(ascii_iends_with("exe", ".exe"));        // shorter than the suffix
    EXPECT_FALSE(ascii_iends_with("setup.exe ", ".exe"));
    EXPECT_FALSE(ascii_iends_with("a.ex\xC3\x89", ".ex\xC3\xA9"));  // only ASCII letters fold
}

TEST(AsciiText, UpperCaseAndSubstringsRegardlessOfCase) {
    EXPECT_EQ(ascii_upper("grb-1 \xC3\xA4 e3b0c4"), "GRB-1 \xC3\xA4 E3B0C4");  // only ASCII letters change
    EXPECT_EQ(ascii_upper("`{@["), "`{@[");  // nor the bytes 32 away from them

    // An empty part is held by any text, even an empty one, and a text shorter than its part never
    // holds it.
    const struct {
        std::string_view text, part;
        bool holds;
    } parts[] = {
        {"/NVME/0", "/nvme/", true},        {"Percentage Used", "percentage used", true},
        {"llvmpipe (LLVM 15)", "LLVMPIPE", true}, {"C:\\Program Files\\Halvex", "program files", true},
        {"anything", "", true},             {"", "", true},
        {"pum", "pump", false},             {"\xC3\x84", "\xC3\xA4", false},
        {"[gpu]", "{GPU}", false},
    };
    for (const auto& c : parts) EXPECT_EQ(ascii_icontains(c.text, c.part), c.holds) << c.text << " / " << c.part;
}

// Every one of the 256 byte values is checked, so bytes of 128 and above, which are negative as
// char, must fall outside every class.
TEST(AsciiText, CharacterClassesHoldOnlyAsciiBytes) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        const bool digit = byte >= '0' && byte <= '9';
        EXPECT_EQ(is_ascii_letter(c), letter) << byte;
        EXPECT_EQ(is_ascii_digit(c), digit) << byte;
        EXPECT_EQ(is_ascii_alnum(c), letter || digit) << byte;
        // White space is the blank plus the bytes 9 to 13, that is \t, \n, \v, \f and \r.
        EXPECT_EQ(is_ascii_space(c), byte == ' ' || (byte >= '\t' && byte <= '\r')) << byte;
        // The expected value is worked out by hand: 'c' gives 2 + 10 = 12, 'F' gives 15, and 'g'
        // or 'G' gives -1.
        const int hex = digit ? byte - '0'
                        : (byte >= 'a' && byte <= 'f') ? byte - 'a' + 10
                        : (byte >= 'A' && byte <= 'F') ? byte - 'A' + 10
                                                       : -1;
        EXPECT_EQ(ascii_hex_digit_value(c), hex) << byte;
        // Only upper-case letters move down, by 32: 'A' (65) becomes 'a' (97). Every other byte
        // comes back unchanged.
        EXPECT_EQ(static_cast<unsigned char>(ascii_lower_char(c)), letter && byte <= 'Z' ? byte + 32 : byte) << byte;
        EXPECT_EQ(static_cast<unsigned char>(ascii_upper_char(c)), letter && byte >= 'a' ? byte - 32 : byte) << byte;
    }
}

TEST(EnvWholeNumber, DigitsOnlyWithinTheLimit) {
    // "ABOVE" is one past the limit used below, and "HUGE" is one past the largest uint64_t, so it
    // must fail rather than wrap.
    const std::map<std::string, std::string> vars = {
        {"ZERO", "0"}, {"PORT", "65535"}, {"ABOVE", "65536"}, {"SIGNED", "+5"}, {"NEGATIVE", "-1"},
        {"SPACED", " 5"}, {"TRAILING", "5x"}, {"EMPTY", ""}, {"HUGE", "18446744073709551616"}};
    // Names missing from the map answer nullopt, which is how "UNSET" stands for a variable that
    // is not set.
    const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"ZERO", 0},         {"PORT", 65535},        {"ABOVE", std::nullopt}, {"SIGNED", std::nullopt},
        {"NEGATIVE", std::nullopt}, {"SPACED", std::nullopt}, {"TRAILING", std::nullopt}, {"EMPTY", std::nullopt},
        {"HUGE", std::nullopt},     {"UNSET", std::nullopt}};
    // The third argument is an inclusive upper limit: "PORT" at exactly 65535 passes, and "ABOVE"
    // at 65536 fails.
    for (const auto& [name, value] : cases) EXPECT_EQ(env_whole_number(env, name, 65535), value) << name;
    EXPECT_EQ(env_whole_number(env, "ABOVE"), 65536u);  // no limit given
    // An empty EnvLookup yields nullopt for any name.
    EXPECT_EQ(env_whole_number(EnvLookup{}, "PORT"), std::nullopt);
}

// Whole texts only: no white space, no '+', no trailing bytes, nothing that does not fit.
TEST(ParseDecimal, TheWholeTextOrNothing) {
    // Each text is parsed twice, once signed and once as a 32-bit unsigned value, so one row shows
    // where the two types differ.
    struct Case {
        std::string_view text;
        std::optional<long long> as_signed;
        std::optional<std::uint32_t> as_unsigned;
    };
    // "4294967296" fits in long long but is one past the uint32_t maximum, "-5" is only valid
    // signed, and the twenty nines overflow both types.
    const Case cases[] = {
        {"0", 0, 0u},
        {"42", 42, 42u},
        {"007", 7, 7u},
        {"4294967295", 4294967295LL, 4294967295u},
        {"4294967296", 4294967296LL, std::nullopt},
        {"-5", -5, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal<long long>(c.text), c.as_signed) << '"' << c.text << '"';
        EXPECT_EQ(parse_decimal<std::uint32_t>(c.text), c.as_unsigned) << '"' << c.text << '"';
    }
    // For double, an exponent and trailing zeros are accepted, but trailing text such as a unit
    // still rejects the whole text.
    EXPECT_EQ(parse_decimal<double>("2400.500"), 2400.5);
    EXPECT_EQ(parse_decimal<double>("1e3"), 1000.0);
    EXPECT_EQ(parse_decimal<double>("2400 MHz"), std::nullopt);
    EXPECT_EQ(parse_decimal<double>(""), std::nullopt);
}

}  // namespace
}  // namespace halvex::platform
