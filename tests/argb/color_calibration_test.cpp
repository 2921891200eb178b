// Colour texts to colours, and colours to wire bytes through order and gains.
#include "argb/color_calibration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace halvex::argb {
namespace {

TEST(ParseHexColor, Table) {
    struct Case {
        std::string text;
        ColorValue want;
    };
    const std::vector<Case> cases = {
        {"#FF8800", {0xFF, 0x88, 0x00}},
        {"ff8800", {0xFF, 0x88, 0x00}},
        {"##FF8800", {0xFF, 0x88, 0x00}},
        {"", {0x00, 0xE6, 0xFF}},
        {"#", {0x00, 0xE6, 0xFF}},
        {"#FFF", {0x00, 0xE6, 0xFF}},
        {"#FFFFF", {0x00, 0xE6, 0xFF}},
        {"#GG0000", {0x00, 0x00, 0x00}},
        {"#FFZZ00", {0xFF, 0xE6, 0x00}},
        {"#FF00ZZ", {0xFF, 0x00, 0xFF}},
        {"#+F+F+F", {0x0F, 0x0F, 0x0F}},
        {"#F+0000", {0x00, 0x00, 0x00}},   // the sign only in front
        {"#-F0000", {0x00, 0x00, 0x00}},
        {"#++0000", {0x00, 0x00, 0x00}},
        {"#FF000080", {0xFF, 0x00, 0x00}},
        {" #FF0000", {0x00, 0xFF, 0x00}},  // " #" is a bad pair and the pairs shift
        {"#aBcDeF", {0xAB, 0xCD, 0xEF}},
        {"#\xC3\xA9\xC3\xA9" "00", {0x00, 0xE6, 0x00}},  // pairs inside two-byte characters
        {"#12\xE2\x82\xAC" "00", {0x12, 0xE6, 0xFF}},    // pairs split by a three-byte character
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << c.text;
}

TEST(ApplyChannelCalibration, OrdersAndGains) {
    struct Case {
        ColorValue in;
        std::string order;
        float r, g, b;
        ColorValue want;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0x10, 0x20, 0x30}, "RGB", 1, 1, 1, {0x10, 0x20, 0x30}},
        {{0x10, 0x20, 0x30}, "GRB", 1, 1, 1, {0x20, 0x10, 0x30}},
        {{0x10, 0x20, 0x30}, "grb", 1, 1, 1, {0x20, 0x10, 0x30}},
        {{0x10, 0x20, 0x30}, "BGR", 1, 1, 1, {0x30, 0x20, 0x10}},
        {{0x10, 0x20, 0x30}, "BRG", 1, 1, 1, {0x30, 0x10, 0x20}},
        {{0x10, 0x20, 0x30}, "RBG", 1, 1, 1, {0x10, 0x30, 0x20}},
        {{0x10, 0x20, 0x30}, "GBR", 1, 1, 1, {0x20, 0x30, 0x10}},
        {{0x10, 0x20, 0x30}, "gBr", 1, 1, 1, {0x20, 0x30, 0x10}},
        {{0x10, 0x20, 0x30}, "", 1, 1, 1, {0x10, 0x20, 0x30}},
        {{0x10, 0x20, 0x30}, "DEFAULT", 1, 1, 1, {0x10, 0x20, 0x30}},
        {{0x10, 0x20, 0x30}, "XYZ", 1, 1, 1, {0x10, 0x20, 0x30}},
        {{0x10, 0x20, 0x30}, "GRBX", 1, 1, 1, {0x10, 0x20, 0x30}},
        {{255, 255, 255}, "RGB", 0.5f, 1, 1, {128, 255, 255}},  // 127.5 rounds away from zero
        {{255, 255, 255}, "RGB", 1.5f, -1, 0, {255, 0, 0}},
        {{255, 100, 255}, "GRB", 0.5f, 0.25f, 1, {25, 128, 255}},  // gains follow the colour, then the order
        {{200, 200, 200}, "RGB", inf, -inf, nan, {200, 0, 0}},
        {{3, 1, 0}, "RGB", 0.5f, 0.5f, 0.5f, {2, 1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(apply_channel_calibration(c.in, c.order, c.r, c.g, c.b), c.want) << c.order << " " << c.r;
}

TEST(ResolveCalibration, InheritanceAndGains) {
    ArgbState global;
    global.channel_order = "BGR";
    global.r_gain = 0.9f;
    ArgbDevice device;
    ArgbZone zone;
    zone.r_gain = 0.3f;

    struct Case {
        std::string device_order, zone_order;
        std::string want_zone_order, want_device_order;
    };
    const std::vector<Case> cases = {
        {"GRB", "DEFAULT", "GRB", "GRB"},
        {"GRB", "", "GRB", "GRB"},
        {"", "DEFAULT", "BGR", "BGR"},
        {"DEFAULT", "RBG", "RBG", "BGR"},
        {"GRB", "default", "default", "GRB"},  // lower case does not inherit
        {"Default", "", "Default", "Default"},
    };
    for (const auto& c : cases) {
        device.channel_order = c.device_order;
        zone.channel_order = c.zone_order;
        auto z = resolve_zone_calibration(global, device, zone);
        EXPECT_EQ(z.channel_order, c.want_zone_order);
        EXPECT_EQ(z.r_gain, 0.3f);  // the zone keeps its own gains whichever level gave the order
        auto d = resolve_device_calibration(global, device);
        EXPECT_EQ(d.channel_order, c.want_device_order);
    }

    // A device that falls back takes the global gains too, not its own.
    device.channel_order = "";
    device.r_gain = 0.5f;
    auto d = resolve_device_calibration(global, device);
    EXPECT_EQ(d.r_gain, 0.9f);
    device.channel_order = "GRB";
    EXPECT_EQ(resolve_device_calibration(global, device).r_gain, 0.5f);

    // "default" as a zone's own order sends R, G, B.
    zone.channel_order = "default";
    device.channel_order = "GRB";
    EXPECT_EQ(apply_channel_calibration({1, 2, 3}, resolve_zone_calibration(global, device, zone)),
              (ColorValue{0, 2, 3}));  // zone gain 0.3 on red: 0.3 rounds to 0
}

}  // namespace
}  // namespace halvex::argb
