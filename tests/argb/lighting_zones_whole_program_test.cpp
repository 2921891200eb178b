// Per-LED and per-zone settings through the real program: a board's own LED colours beside an
// animated device (over OpenRGB and over USB HID), zone brightness, enabled flag and mode on a
// strip, a memory module and a graphics card, and the LED budget of real controllers beside
// made-up devices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "lighting_module_program.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::BoardImage;

std::string id_at(const json& state, std::uint32_t index) {
    for (const auto& d : state["devices"])
        if (d["openrgb_index"] == index) return d["id"];
    return "";
}

json ok(const test::Dashboard& dash, const std::string& command, const json& args) {
    const json reply = test::invoke(dash, command, args, 60);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
}

// The board served by OpenRGB: two LEDs set one by one keep their colours in every frame of the
// strip's effect, and in the pushes of other devices.
TEST(LightingZonesWholeProgram, ABoardsOwnLedColoursStayBesideAnAnimatedDeviceOverOpenRgb) {
    testing::ModuleProgram p(std::vector<json>{testing::fake_controller(0, "Board", {6, 2}), testing::fake_controller(4, "Strip", {5})});
    test::Dashboard dash;
    auto run = p.start("zones-board", dash);
    ASSERT_GT(dash.port, 0);
    const json state = ok(dash, "get_argb_state", json::object());
    ASSERT_EQ(id_at(state, 0), "mobo-controller") << state.dump();
    const std::string strip = id_at(state, 1);
    ok(dash, "set_argb_single_led", {{"deviceId", "mobo-controller"}, {"zoneIdx", 0}, {"ledIdx", 1}, {"color", "#FF0000"}});
    ok(dash, "set_argb_single_led", {{"deviceId", "mobo-controller"}, {"zoneIdx", 0}, {"ledIdx", 4}, {"color", "#0000FF"}});
    const std::size_t before = p.shown(0).size();
    // Another device's push, then its effect.
    ok(dash, "set_argb_device_config", {{"deviceId", strip}, {"color", "#00FF00"}});
    ok(dash, "set_argb_device_config", {{"deviceId", strip}, {"mode", "rainbow_wave"}});
    ASSERT_TRUE(test::wait_until([&] { return p.shown(0).size() >= before + 8; })) << "no frames";
    const auto board = p.shown(0);
    for (std::size_t i = before; i < board.size(); ++i) {
        ASSERT_EQ(board[i].size(), 8u);
        EXPECT_EQ(board[i][1], "ff0000") << i;
        EXPECT_EQ(board[i][4], "0000ff") << i;
        EXPECT_EQ(board[i][0], "00e6ff") << i;
    }
    LightingProgram::exit_program(*run, dash);
}

// The board on USB HID (the server serves only the strip): the same over the header's stream.
TEST(LightingZonesWholeProgram, ABoardsOwnLedColoursStayBesideAnAnimatedDeviceOverUsbHid) {
    testing::ModuleProgram p(std::vector<json>{testing::fake_controller(4, "Strip", {5})});
    test::Dashboard dash;
    auto run = p.start("zones-hid", dash);
    ASSERT_GT(dash.port, 0);
    const json state = ok(dash, "get_argb_state", json::object());
    ASSERT_EQ(state["devices"][0]["id"], "mobo-controller");
    ASSERT_TRUE(state["devices"][0]["openrgb_index"].is_null());
    const std::string strip = id_at(state, 0);
    ok(dash, "set_argb_single_led", {{"deviceId", "mobo-controller"}, {"zoneIdx", 0}, {"ledIdx", 2}, {"color", "#FF0000"}});
    const std::size_t reports = p.hid().size();
    ok(dash, "set_argb_device_config", {{"deviceId", strip}, {"mode", "rainbow_wave"}});
    const std::size_t frames = p.shown(0).size();
    ASSERT_TRUE(test::wait_until([&] { return p.shown(0).size() >= frames + 8 && p.hid().size() >= reports + 16; }))
        << "no frames";
    // Every time the first header has been streamed whole since, LED 2 is red and the others not.
    const auto lines = p.hid();
    BoardImage image;
    for (std::size_t i = 0; i < reports; ++i) image.take(lines[i]);
    int whole = 0;
    for (std::size_t i = reports; i < lines.size(); ++i) {
        if (!image.take(lines[i]) || lines[i].find(" cc583900") == std::string::npos) continue;  // the stream's last report
        const auto& leds = image.headers.at(0x58);
        ASSERT_EQ(leds.size(), 24u);
        EXPECT_EQ(leds[2], "ff0000") << lines[i];
        EXPECT_EQ(leds[1], "00e6ff") << lines[i];
        EXPECT_EQ(leds[3], "00e6ff") << lines[i];
        ++whole;
    }
    EXPECT_GE(whole, 4);
    LightingProgram::exit_program(*run, dash);
}

// A zone's brightness, enabled flag and mode on a strip, a memory module and a graphics card.
TEST(LightingZonesWholeProgram, ZoneSettingsHoldOnAStripAMemoryModuleAndAGraphicsCard) {
    testing::ModuleProgram p(std::vector<json>{testing::fake_controller(4, "Strip", {3, 3}), testing::fake_controller(1, "DIMM", {8}),
                              testing::fake_controller(2, "Card", {2, 2})});
    test::Dashboard dash;
    auto run = p.start("zones-settings", dash);
    ASSERT_GT(dash.port, 0);
    const json state = ok(dash, "get_argb_state", json::object());
    const std::string strip = id_at(state, 0), memory = id_at(state, 1), card = id_at(state, 2);
    ASSERT_EQ(card, "gpu-controller") << state.dump();
    ok(dash, "set_argb_zone_config", {{"deviceId", strip}, {"zoneIdx", 0}, {"brightness", 0.5}});
    ok(dash, "set_argb_zone_config", {{"deviceId", strip}, {"zoneIdx", 1}, {"enabled", false}});
    ok(dash, "set_argb_zone_config", {{"deviceId", memory}, {"zoneIdx", 0}, {"brightness", 0.5}});
    ok(dash, "set_argb_zone_config", {{"deviceId", card}, {"zoneIdx", 1}, {"mode", "static"}, {"color", "#00FF00"}});
    ASSERT_TRUE(test::wait_until([&] {
        const auto c = p.shown(2);
        return !c.empty() && c.back() == std::vector<std::string>{"00e6ff", "00e6ff", "00ff00", "00ff00"};
    })) << (p.shown(2).empty() ? "" : json(p.shown(2).back()).dump());
    // The thermal colour (the missing reading's, #00E6FF) at half on the strip's first zone,
    // nothing on its second; the module at half.
    EXPECT_EQ(p.shown(0).back(), (std::vector<std::string>{"00737f", "00737f", "00737f", "000000", "000000", "000000"}));
    EXPECT_EQ(p.shown(1).back(), std::vector<std::string>(8, "00737f"));
    LightingProgram::exit_program(*run, dash);
}

// Two large strips fill nearly the whole LED budget; a real 8-LED stick sits beside them, the
// board and the graphics card are made up. The stick gets its LEDs, and the second strip's zone
// grows by what the real controllers leave (4,096 - 2,048 - 1,024 - 8 = 1,016): the made-up
// devices' 58 LEDs take none of it, and nothing shrinks the zone.
TEST(LightingZonesWholeProgram, TheLedBudgetBelongsToRealControllers) {
    json second = testing::fake_controller(4, "Strip B", {1024, 1000});
    second["zones"][1]["min"] = 1;
    second["zones"][1]["max"] = 1100;
    testing::ModuleProgram p(std::vector<json>{testing::fake_controller(4, "Strip A", {1024, 1024}), second,
                              testing::fake_controller(1, "Stick", {8})});
    test::Dashboard dash;
    auto run = p.start("zones-budget", dash);
    ASSERT_GT(dash.port, 0);
    const json state = ok(dash, "get_argb_state", json::object());
    ASSERT_EQ(state["devices"][0]["id"], "mobo-controller");  // made up
    ASSERT_EQ(state["devices"].back()["id"], "gpu-controller");
    ASSERT_TRUE(state["devices"].back()["openrgb_index"].is_null());
    const std::string strip = id_at(state, 1), stick = id_at(state, 2);
    ASSERT_FALSE(stick.empty());
    const json resized = ok(dash, "set_argb_zone_config", {{"deviceId", strip}, {"zoneIdx", 1}, {"ledCount", 1100}});
    for (const auto& d : resized["devices"]) {
        if (d["id"] == strip) {
            EXPECT_EQ(d["zones"][1]["led_count"], 1016);
        }
    }
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& packet : p.packets())
            if (packet.id == argb_hardware::openrgb_packet::RGBCONTROLLER_RESIZEZONE) return true;
        return false;
    }));
    for (const auto& packet : p.packets()) {
        if (packet.id == argb_hardware::openrgb_packet::RGBCONTROLLER_RESIZEZONE) {
            EXPECT_EQ(packet.payload_hex, "01000000f8030000");  // zone 1, 1,016 LEDs
        }
    }
    // The stick is lit, all eight LEDs, by the next push.
    ok(dash, "set_argb_device_config", {{"deviceId", stick}, {"mode", "static"}, {"color", "#FF00FF"}});
    ASSERT_TRUE(test::wait_until([&] {
        const auto c = p.shown(2);
        return !c.empty() && c.back() == std::vector<std::string>(8, "ff00ff");
    }));
    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
