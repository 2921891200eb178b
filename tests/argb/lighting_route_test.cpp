// Which way a device's colours take, decided once for the central apply, the effect frames
// and the direct LED commands; and where each motherboard zone lands on the HID controller.
#include "argb/lighting_route.hpp"

#include <gtest/gtest.h>

#include "argb_hardware/native_hid.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbState;
using Way = LightingRoute::Way;

ArgbDevice device(std::string id, std::string category, std::optional<std::uint32_t> index,
                  std::optional<std::vector<std::uint32_t>> described = std::nullopt) {
    ArgbDevice d;
    d.id = std::move(id);
    d.category = std::move(category);
    d.openrgb_index = index;
    d.openrgb_zone_leds = std::move(described);
    return d;
}

TEST(LightingRoute, BoardWithoutIndexOverHidEveryOtherToItsController) {
    ArgbState s;
    // The server described a graphics card at controller 1.
    s.devices = {device("gpu-controller", "gpu", 1, std::vector<std::uint32_t>{4})};
    struct Case {
        ArgbDevice d;
        Way want;
        std::uint32_t index;
    };
    const std::vector<Case> cases = {
        {device("mobo-controller", "motherboard", std::nullopt), Way::BoardOverHid, 0},
        {device("argb-dev-4", "motherboard", std::nullopt), Way::BoardOverHid, 0},
        {device("mobo-gigabyte", "", std::nullopt), Way::BoardOverHid, 0},  // a bare id
        {device("mobo-controller", "motherboard", 4), Way::BoardOverOpenRgb, 4},
        {device("mobo-x", "ledstrip", 5), Way::BoardOverOpenRgb, 5},
        {device("mobo-controller", "motherboard", 1), Way::Nowhere, 0},  // controller 1 is the card
        {device("ram-dimm-1", "dram", 0), Way::DeviceOverOpenRgb, 0},
        {device("ram-dimm-2", "dram", 1), Way::Nowhere, 0},
        {device("ram-dimm-3", "dram", std::nullopt), Way::Nowhere, 0},
        {device("argb-dev-7", "ledstrip", std::nullopt), Way::Nowhere, 0},
        {device("argb-dev-7", "ledstrip", 7), Way::DeviceOverOpenRgb, 7},
        {device("gpu-controller", "gpu", 1), Way::DeviceOverOpenRgb, 1},
    };
    for (const auto& c : cases) {
        const LightingRoute r = lighting_route(s, c.d);
        EXPECT_EQ(r.way, c.want) << c.d.id << "@" << c.d.openrgb_index.value_or(99);
        if (r.over_openrgb()) EXPECT_EQ(r.target.index, c.index) << c.d.id;
    }
    // The device the server described is its own target.
    const LightingRoute own = lighting_route(s, s.devices[0]);
    EXPECT_EQ(own.target.described, &s.devices[0]);
}

TEST(LightingRoute, TheHidControllerServesTheBoardUnlessABoardIsOnOpenRgb) {
    ArgbState s;
    EXPECT_TRUE(board_on_hid(s));  // no board at all: the controller is all there is
    s.devices = {device("ram-dimm-1", "dram", 0), device("mobo-controller", "motherboard", std::nullopt)};
    EXPECT_TRUE(board_on_hid(s));
    s.devices.push_back(device("argb-dev-4", "motherboard", 4));
    EXPECT_FALSE(board_on_hid(s));
    s.devices.back().category = "ledstrip";
    EXPECT_TRUE(board_on_hid(s));
}

TEST(HidBoardZone, HeadersStreamTheOtherZonesAreEffects) {
    using argb_hardware::hid_board_zone;
    const std::vector<std::pair<bool, std::uint8_t>> want = {{true, 0x58}, {true, 0x59}, {false, 3}, {false, 0}};
    ASSERT_EQ(want.size(), argb_hardware::HID_BOARD_ZONES);
    for (std::uint32_t zone = 0; zone < want.size(); ++zone) {
        const auto got = hid_board_zone(zone);
        ASSERT_TRUE(got) << zone;
        EXPECT_EQ(got->led_stream, want[zone].first) << zone;
        EXPECT_EQ(got->code, want[zone].second) << zone;
    }
    EXPECT_FALSE(hid_board_zone(4));
    EXPECT_FALSE(hid_board_zone(0xFFFFFFFFu));
}

}  // namespace
}  // namespace halvex::argb
