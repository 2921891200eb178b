// The thermal colour through the real program: the scripted sidecar's rising processor
// temperature, the fake OpenRGB SDK server (which starts listening late, so the first
// lighting-state build waits), and the snapshots the program stores.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "argb/thermal_color.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "lighting_program.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace fake = halvex::fake_openrgb;

// Index 0: a motherboard controller with one zone of 6 LEDs; index 1: a memory module of 8.
fake::Options two_controllers(std::chrono::milliseconds listen_delay) {
    fake::ControllerSpec board;
    board.type = 0;
    board.name = "Board";
    board.zones = {fake::ZoneSpec("Z", 1, 6, 6, 6)};
    for (int i = 0; i < 6; ++i) board.led_names.push_back("LED " + std::to_string(i));
    fake::ControllerSpec memory;
    memory.type = 1;
    memory.name = "DIMM";
    memory.zones = {fake::ZoneSpec("DRAM", 1, 8, 8, 8)};
    for (int i = 0; i < 8; ++i) memory.led_names.push_back("DRAM " + std::to_string(i));
    fake::Options o;
    o.descriptions = {fake::describe_controller(board), fake::describe_controller(memory)};
    o.listen_delay = listen_delay;
    return o;
}

// 57 °C before the lighting state is ready, 58 °C and then 81 °C well after it. The colour of
// 57 °C becomes a change just as the first build's apply starts, and a change that comes while
// an apply is under way is dropped, not queued: on a busy machine it may never be sent. The
// later changes come when nothing is under way, so each one must reach the server.
const char* kSidecarScript =
    "print {\"cpu_temp\":40.0,\"driver_loaded\":true}\n"
    "sleep 1000\n"
    "print {\"cpu_temp\":57.0,\"driver_loaded\":true}\n"
    "sleep 23000\n"
    "print {\"cpu_temp\":58.0,\"driver_loaded\":true}\n"
    "sleep 14000\n"
    "print {\"cpu_temp\":81.0,\"driver_loaded\":true}\n";

// The colour packets a whole-state push of `colour` sends for the state's devices.
std::vector<std::string> expected_updates(const json& argb, const argb_hardware::RgbTriple& colour) {
    std::vector<std::string> out;
    for (const auto& d : argb["devices"]) {
        if (d["openrgb_index"].is_null() || !d["is_enabled"].get<bool>()) continue;
        std::size_t n = 0;
        if (d["category"] == "motherboard")
            for (const auto& z : d["zones"]) n += std::max<std::size_t>(z["led_count"].get<std::size_t>(), 1);
        else
            n = std::max<std::size_t>(d["led_count"].get<std::size_t>(), 1);
        out.push_back(argb_hardware::build_update_leds(d["openrgb_index"].get<std::uint32_t>(),
                                                       std::vector<argb_hardware::RgbTriple>(n, colour)));
    }
    return out;
}

bool received_all(const fake::Server& server, const std::vector<std::string>& packets) {
    const auto got = server.packets();
    for (const auto& want : packets)
        if (std::none_of(got.begin(), got.end(), [&](const fake::Packet& p) { return p.bytes() == want; })) return false;
    return !packets.empty();
}

TEST(ThermalWholeProgram, NullUntilTheFirstBuildThenTheStateFollowingTheTemperature) {
    LightingProgram p;
    p.tree.install_sidecar("work/bin/Tarnvel", kSidecarScript);
    // Listening only 12 s after the program starts: the first build waits that long.
    fake::Server server(two_controllers(std::chrono::milliseconds(12000)));
    p.env.push_back("HALVEX_OPENRGB_PORT=" + std::to_string(server.port()));
    p.env.push_back("HALVEX_OPENRGB_RETRIES=150");  // 200 ms apart: up to 30 s for the server
    test::Dashboard dash;
    auto run = p.start("thermal", dash);
    ASSERT_GT(dash.port, 0);

    // Every distinct snapshot, in order (one per cycle; its timestamp tells cycles apart).
    std::vector<json> snapshots;
    auto poll = [&] {
        const json r = test::invoke(dash, "get_latest_telemetry", json::object());
        if (!r.contains("ok") || !r["ok"].is_object()) return;
        if (snapshots.empty() || snapshots.back()["timestamp"] != r["ok"]["timestamp"]) snapshots.push_back(r["ok"]);
    };
    auto poll_until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    auto colour_of = [](const json& s) { return s["argb"].is_null() ? std::string() : s["argb"]["current_thermal_color"].get<std::string>(); };

    ASSERT_TRUE(poll_until([&] { return !snapshots.empty() && !snapshots.back()["argb"].is_null(); }))
        << run->stderr_text();
    // The cycles went on at their rate while the build waited for the server.
    std::size_t nulls = 0;
    while (nulls < snapshots.size() && snapshots[nulls]["argb"].is_null()) ++nulls;
    EXPECT_GE(nulls, 2u);
    ASSERT_EQ(snapshots.back()["argb"]["devices"][0]["openrgb_index"], 0);  // the server's board

    ASSERT_TRUE(poll_until([&] { return colour_of(snapshots.back()) == "#FF4500"; })) << snapshots.back().dump();
    // The colour rose with the temperature, and each new colour that came while no apply was
    // under way reached the server.
    const std::string warmer = thermal_color_text(58.0f);
    ASSERT_NE(warmer, "#7FB87F");
    const std::vector<std::string> order = {"#00E6FF", "#7FB87F", warmer, "#FF4500"};
    std::size_t rank = 0;
    std::map<std::string, json> first_with;
    for (std::size_t i = nulls; i < snapshots.size(); ++i) {
        ASSERT_FALSE(snapshots[i]["argb"].is_null()) << i;
        const std::string c = colour_of(snapshots[i]);
        const auto at = std::find(order.begin(), order.end(), c);
        ASSERT_NE(at, order.end()) << c;
        EXPECT_GE(static_cast<std::size_t>(at - order.begin()), rank) << c;
        rank = static_cast<std::size_t>(at - order.begin());
        first_with.emplace(c, snapshots[i]["argb"]);
    }
    ASSERT_TRUE(first_with.count("#7FB87F"));
    ASSERT_TRUE(first_with.count(warmer));
    const argb_hardware::RgbTriple warm_colour = thermal_color(58.0f);
    const std::vector<std::string> warm = expected_updates(first_with[warmer], warm_colour);
    // Among them the board's one update for its zone of 6 LEDs.
    const std::string board = argb_hardware::build_update_leds(0, std::vector<argb_hardware::RgbTriple>(6, warm_colour));
    EXPECT_NE(std::find(warm.begin(), warm.end(), board), warm.end());
    EXPECT_TRUE(poll_until([&] { return received_all(server, warm); }));
    EXPECT_TRUE(poll_until([&] { return received_all(server, expected_updates(snapshots.back()["argb"], {0xFF, 0x45, 0x00})); }));
    for (const auto& d : snapshots.back()["argb"]["devices"]) EXPECT_EQ(d["current_color"], "#FF4500");

    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
