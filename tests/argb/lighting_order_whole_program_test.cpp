// The order of what the real program sends: a setter right after a thermal change, and during
// an effect's frames, leaves the lights in the setter's colour, over USB HID (the stand-in
// controller) and over OpenRGB (the fake server); nothing made from an older state lands after
// the setter's push.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "argb/thermal_color.hpp"
#include "lighting_module_program.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::BoardImage;
using testing::record_colour;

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
const json kStaticBlue = {{"syncAll", true}, {"mode", "static"}, {"color", "#0000FF"}, {"brightness", 1.0}, {"speed", 5}};

const std::string kRed = "ff0000";
const std::string kBlue = "0000ff";

// Follows one part of the lights (a header of the board, a zone effect, a controller) through
// what it shows: once all of it shows the first colour of `order` it shows nothing but those,
// none before the latest all of it has shown (nothing made from an older state lands after a
// newer one), and it is to end in the last.
class ColourOrder {
public:
    ColourOrder(std::string part, std::vector<std::string> order) : part_(std::move(part)), order_(std::move(order)) {}
    // The part's colours (one per LED) after one output or report.
    void take(const std::vector<std::string>& colours, const std::string& what) {
        if (colours.empty()) return;
        const bool uniform = std::all_of(colours.begin(), colours.end(), [&](const auto& c) { return c == colours[0]; });
        const long index = index_of(colours[0]);
        if (reached_ < 0) {
            if (uniform && index == 0) reached_ = 0;
            return;
        }
        for (const std::string& colour : colours) {
            const long at = index_of(colour);
            if (at < reached_) {
                ADD_FAILURE() << part_ << " showed " << colour << " after " << order_[static_cast<std::size_t>(reached_)]
                              << ": " << what;
                return;
            }
        }
        if (uniform) reached_ = std::max(reached_, index);
    }
    bool at_last() const { return reached_ == static_cast<long>(order_.size()) - 1; }

private:
    long index_of(const std::string& colour) const {
        const auto at = std::find(order_.begin(), order_.end(), colour);
        return at == order_.end() ? -1 : static_cast<long>(at - order_.begin());
    }
    std::string part_;
    std::vector<std::string> order_;
    long reached_ = -1;
};

// Plays the HID record from `from` on (the reports before it set the image up): every header and
// zone effect of the board follows `order` (see ColourOrder) and ends in its last colour.
BoardImage expect_board_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& order,
                                 std::size_t from = 0) {
    BoardImage image;
    std::map<std::string, ColourOrder> parts;
    auto part = [&](const std::string& name) -> ColourOrder& { return parts.try_emplace(name, name, order).first->second; };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!image.take(lines[i]) || i < from) continue;
        for (const auto& [code, leds] : image.headers)
            part(code == 0x58 ? "header 0x58" : code == 0x59 ? "header 0x59" : "header " + std::to_string(code)).take(leds, lines[i]);
        for (const auto& [zone, colour] : image.effects) part("effect " + std::to_string(zone)).take({colour}, lines[i]);
    }
    for (const std::string name : {"header 0x58", "header 0x59", "effect 0", "effect 3"})
        EXPECT_TRUE(parts.count(name) && parts.at(name).at_last()) << name << " did not end in " << order.back();
    return image;
}

// Whether the board, as its whole record leaves it, shows `colour` on both headers and the zone
// effects the program drives.
bool board_shows(const std::vector<std::string>& lines, const std::string& colour) {
    BoardImage image;
    for (const auto& line : lines) image.take(line);
    return image.all(0x58, colour) && image.all(0x59, colour) && image.effects.count(0) && image.effects.count(3) &&
           image.effects.at(0) == colour && image.effects.at(3) == colour;
}

// No OpenRGB server at all, the board on USB HID: the apply of the first state waits out the
// reconnect schedule for the memory modules when the temperature rises twice and a static red
// is set. The board must end red and stay red, and the command answers within the README's
// bound (one unanswered reconnect schedule). What shows the applies waiting behind that one have
// ended: the thermal mode set afterwards and an apply of a new temperature reach the board, as the
// lighting's one worker does its applies in turn; until then nothing but those follows the red.
TEST(LightingOrderWholeProgram, WithoutAServerTheBoardEndsInTheSettersRedAfterThermalChanges) {
    LightingProgram p;
    p.tree.install_sidecar("work/bin/Tarnvel",
                           "print {\"cpu_temp\":45.0,\"driver_loaded\":true}\n"
                           "wait_for go-57\nprint {\"cpu_temp\":57.0,\"driver_loaded\":true}\n"
                           "wait_for go-65\nprint {\"cpu_temp\":65.0,\"driver_loaded\":true}\n"
                           "wait_for go-50\nprint {\"cpu_temp\":50.0,\"driver_loaded\":true}\n"
                           "wait_for go-80\nprint {\"cpu_temp\":80.0,\"driver_loaded\":true}\nhang\n");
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
    ASSERT_TRUE(test::wait_until([&] { return board_shows(testing::hid_lines(sent), kRed); })) << "no red on the board";

    // A temperature the static red does not show, then the thermal mode, which shows it, then a
    // temperature whose apply waits for the worker to be done with every apply asked before it.
    next_temperature(p, dash, "go-50", 50.0f);
    const std::string at_50 = record_colour(thermal_color_text(50.0f)), at_80 = record_colour(thermal_color_text(80.0f));
    ASSERT_TRUE(test::invoke(dash, "set_argb_global_config",
                             {{"syncAll", true}, {"mode", "thermal_aura"}, {"color", "#00E6FF"}, {"brightness", 1.0}, {"speed", 5}},
                             60)
                    .contains("ok"));
    next_temperature(p, dash, "go-80", 80.0f);
    ASSERT_TRUE(test::wait_until([&] { return board_shows(testing::hid_lines(sent), at_80); }))
        << "the apply of 80 °C never reached the board";
    (void)expect_board_in_order(testing::hid_lines(sent), {kRed, at_50, at_80});
    LightingProgram::exit_program(*run, dash);
}

// The fake server serves a strip and a memory module, the board is on USB HID. The strip runs
// an effect while the rest shows the thermal colour; each round the temperature changes (an
// apply) and a static red is set at once, while frames are going out. Every controller and the
// board must show the red, and after the first red nothing else may reach them until a second
// setter's blue: each way to the lights sends in the order the outputs asked for their turn, so
// once the blue has reached every light, whatever was on its way before it has arrived.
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
        ASSERT_TRUE(test::invoke(dash, "set_argb_global_config", kStaticBlue, 60).contains("ok"));
        const auto controller_shows = [&](std::uint32_t index, const std::string& colour) {
            const auto shown = p.shown(index);
            return !shown.empty() && std::all_of(shown.back().begin(), shown.back().end(), [&](const auto& c) { return c == colour; });
        };
        ASSERT_TRUE(test::wait_until([&] {
            return controller_shows(0, kBlue) && controller_shows(1, kBlue) && board_shows(p.hid(), kBlue);
        })) << "the second setter's blue did not reach every light";

        const auto packets = p.packets();
        for (std::uint32_t index : {0u, 1u}) {
            ColourOrder controller("controller " + std::to_string(index), {kRed, kBlue});
            for (std::size_t i = packets_before; i < packets.size(); ++i) {
                const auto& packet = packets[i];
                if (packet.id != argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS || packet.device != index) continue;
                controller.take(testing::update_colours(packet.payload_hex), packet.payload_hex);
            }
            EXPECT_TRUE(controller.at_last()) << "controller " << index << " did not show the red, then the blue";
        }
        (void)expect_board_in_order(p.hid(), {kRed, kBlue}, hid_before);
    }
    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
