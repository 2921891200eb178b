// The order of what the real program sends: a setter right after a thermal change, and during
// an effect's frames, leaves the lights in the setter's colour, over USB HID (the stand-in
// controller) and over OpenRGB (the fake server); nothing made from an older state lands after
// the setter's push.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "argb/thermal_color.hpp"
#include "lighting_module_program.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::BoardImage;

// The snapshot's thermal colour, once the state exists.
std::string snapshot_thermal_colour(const test::Dashboard& dash) {
    const json r = test::invoke(dash, "get_latest_telemetry", json::object());
    if (!r.contains("ok") || !r["ok"].is_object() || r["ok"]["argb"].is_null()) return "";
    return r["ok"]["argb"]["current_thermal_color"].get<std::string>();
}

// Goes on to the sidecar's next temperature and waits until the program has taken its colour.
void next_temperature(LightingProgram& p, const test::Dashboard& dash, const std::string& go_ahead, float celsius) {
    p.tree.write("work/bin/" + go_ahead, "");
    const std::string text = thermal_color_text(celsius);
    EXPECT_TRUE(test::wait_until([&] { return snapshot_thermal_colour(dash) == text; })) << celsius;
}

const json kStaticRed = {{"syncAll", true}, {"mode", "static"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}};

// Plays the HID record from `from` on (the reports before it set the image up): once a header
// or a zone effect of the board shows red, it shows nothing else. Answers the image at the end.
BoardImage expect_board_stays_red(const std::vector<std::string>& lines, std::size_t from = 0) {
    BoardImage image;
    std::set<std::string> red;  // "header 0x58", "effect 3", ...
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!image.take(lines[i]) || i < from) continue;
        auto part = [&](const std::string& name, bool all_red) {
            if (red.count(name)) {
                EXPECT_TRUE(all_red) << name << " after the setter's red: " << lines[i];
            }
            if (all_red) red.insert(name);
        };
        for (int code : {0x58, 0x59}) part(code == 0x58 ? "header 0x58" : "header 0x59", image.all(code, "ff0000"));
        for (const auto& [zone, colour] : image.effects) part("effect " + std::to_string(zone), colour == "ff0000");
    }
    EXPECT_EQ(red.size(), 4u) << "the board did not show the setter's red everywhere";
    return image;
}

// No OpenRGB server at all, the board on USB HID: the apply of the first state waits out the
// reconnect schedule for the memory modules when the temperature rises twice and a static red
// is set. The board must end red and stay red, and the command answers within the README's
// bound (one unanswered reconnect schedule).
TEST(LightingOrderWholeProgram, WithoutAServerTheBoardEndsInTheSettersRedAfterThermalChanges) {
    LightingProgram p;
    p.tree.install_sidecar("work/bin/Tarnvel",
                           "print {\"cpu_temp\":45.0,\"driver_loaded\":true}\n"
                           "wait_for go-57\nprint {\"cpu_temp\":57.0,\"driver_loaded\":true}\n"
                           "wait_for go-65\nprint {\"cpu_temp\":65.0,\"driver_loaded\":true}\nhang\n");
    p.tree.write("home/hid-devices", "048d:5702 hid0\n");
    // The reconnect schedule while no server answers: 30 tries 200 ms apart, about 6 s.
    p.env.push_back("HALVEX_OPENRGB_RETRIES=30");
    test::Dashboard dash;
    auto run = p.start("order-hid", dash);
    ASSERT_GT(dash.port, 0);
    ASSERT_EQ(test::invoke(dash, "set_poll_rate", {{"rateMs", 200}}), (json{{"ok", 200}}));
    const auto sent = p.tree.path("home/hid-devices.sent");

    // The first state's apply: the board shows 45 °C, then the apply waits for the server.
    ASSERT_TRUE(test::wait_until(
        [&] {
            BoardImage image;
            for (const auto& line : testing::hid_lines(sent)) image.take(line);
            return image.all(0x58, "19dce5");
        },
        90s))
        << run->stderr_text();
    next_temperature(p, dash, "go-57", 57.0f);
    next_temperature(p, dash, "go-65", 65.0f);
    const auto asked = std::chrono::steady_clock::now();
    const json reply = test::invoke(dash, "set_argb_global_config", kStaticRed, 60);
    const auto answered_in = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    // At most the rest of the apply's schedule (about 6 s), with a margin for a loaded machine;
    // a second schedule (the older apply's, run between the setter's sends) does not fit.
    EXPECT_LT(answered_in, 9s) << std::chrono::duration<double>(answered_in).count() << " s";

    // Long enough for any apply still waiting to have gone out, and its schedule to end.
    std::this_thread::sleep_for(8s);
    const BoardImage image = expect_board_stays_red(testing::hid_lines(sent));
    EXPECT_TRUE(image.all(0x58, "ff0000"));
    EXPECT_TRUE(image.all(0x59, "ff0000"));
    EXPECT_EQ(image.effects.at(3), "ff0000");
    EXPECT_EQ(image.effects.at(0), "ff0000");
    EXPECT_EQ(snapshot_thermal_colour(dash), thermal_color_text(65.0f));  // the state went on following the temperature
    LightingProgram::exit_program(*run, dash);
}

// The fake server serves a strip and a memory module, the board is on USB HID. The strip runs
// an effect while the rest shows the thermal colour; each round the temperature changes (an
// apply) and a static red is set at once, while frames are going out. Every controller and the
// board must end red, and after the first red nothing else may reach them.
TEST(LightingOrderWholeProgram, ASetterDuringFramesAndAThermalApplyLeavesEveryLightInItsColour) {
    std::string script = "print {\"cpu_temp\":45.0,\"driver_loaded\":true}\n";
    const std::vector<float> temperatures = {57.0f, 65.0f, 50.0f, 61.0f};
    for (std::size_t i = 0; i < temperatures.size(); ++i)
        script += "wait_for go-" + std::to_string(i) + "\nprint {\"cpu_temp\":" + std::to_string(temperatures[i]) +
                  ",\"driver_loaded\":true}\n";
    script += "hang\n";
    testing::ModuleProgram p(std::vector<json>{testing::fake_controller(4, "Strip", {12}), testing::fake_controller(1, "DIMM", {8})},
                             script);
    test::Dashboard dash;
    auto run = p.start("order-frames", dash);
    ASSERT_GT(dash.port, 0);
    ASSERT_EQ(test::invoke(dash, "set_poll_rate", {{"rateMs", 200}}), (json{{"ok", 200}}));
    json state = test::invoke(dash, "get_argb_state", json::object(), 90);
    ASSERT_TRUE(state.contains("ok")) << state.dump() << run->stderr_text();
    std::string strip_id;
    for (const auto& d : state["ok"]["devices"])
        if (d["openrgb_index"] == 0) strip_id = d["id"];
    ASSERT_FALSE(strip_id.empty()) << state.dump();

    for (std::size_t round = 0; round < temperatures.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Everything in the thermal colour, the strip animated: frames to every device.
        ASSERT_TRUE(test::invoke(dash, "set_argb_global_config",
                                 {{"syncAll", true}, {"mode", "thermal_aura"}, {"color", "#00E6FF"}, {"brightness", 1.0}, {"speed", 10}})
                        .contains("ok"));
        ASSERT_TRUE(test::invoke(dash, "set_argb_device_config", {{"deviceId", strip_id}, {"mode", "rainbow_wave"}})
                        .contains("ok"));
        const std::size_t frames_before = p.shown(0).size();
        ASSERT_TRUE(test::wait_until([&] { return p.shown(0).size() >= frames_before + 5; })) << "no frames";
        const std::size_t packets_before = p.packets().size();
        const std::size_t hid_before = p.hid().size();
        next_temperature(p, dash, "go-" + std::to_string(round), temperatures[round]);
        ASSERT_TRUE(test::invoke(dash, "set_argb_global_config", kStaticRed, 60).contains("ok"));
        std::this_thread::sleep_for(1500ms);  // whatever was still on its way has arrived

        const auto packets = p.packets();
        for (std::uint32_t index : {0u, 1u}) {
            bool red = false;
            for (std::size_t i = packets_before; i < packets.size(); ++i) {
                const auto& packet = packets[i];
                if (packet.id != argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS || packet.device != index) continue;
                const auto colours = testing::update_colours(packet.payload_hex);
                const bool all_red = std::all_of(colours.begin(), colours.end(), [](const std::string& c) { return c == "ff0000"; });
                if (red) {
                    EXPECT_TRUE(all_red) << "controller " << index << " after the setter's red: " << packet.payload_hex;
                }
                red = red || all_red;
            }
            EXPECT_TRUE(red) << "controller " << index << " never showed the setter's red";
        }
        (void)expect_board_stays_red(p.hid(), hid_before);
    }
    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
