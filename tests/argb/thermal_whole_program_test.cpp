// The thermal colour through the real program: the scripted sidecar's rising processor
// temperature, the fake OpenRGB SDK server (which starts listening late, so the first
// lighting-state build waits), and the snapshots the program stores.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>
#include <set>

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
fake::Options two_controllers(std::uint16_t port) {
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
    o.port = port;
    o.descriptions = {fake::describe_controller(board), fake::describe_controller(memory)};
    return o;
}

// 40 °C from the start; each later temperature waits for the test's go-ahead (a file beside
// the sidecar), which the test gives once the previous colour has reached the server: a change
// that comes while an apply is under way is dropped, not queued, so each step starts when
// nothing is under way and must then reach the server.
const char* kSidecarScript =
    "print {\"cpu_temp\":40.0,\"driver_loaded\":true}\n"
    "wait_for go-57\n"
    "print {\"cpu_temp\":57.0,\"driver_loaded\":true}\n"
    "wait_for go-58\n"
    "print {\"cpu_temp\":58.0,\"driver_loaded\":true}\n"
    "wait_for go-81\n"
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
    // The OpenRGB server listens only once the test has seen the build wait for it.
    const int port = test::free_loopback_port();
    p.env.push_back("HALVEX_OPENRGB_PORT=" + std::to_string(port));
    p.env.push_back("HALVEX_OPENRGB_RETRIES=1000");  // 200 ms apart: minutes for the server to come
    test::Dashboard dash;
    auto run = p.start("thermal", dash);
    ASSERT_GT(dash.port, 0);
    // Short cycles: each step below waits for the next one.
    ASSERT_EQ(test::invoke(dash, "set_poll_rate", {{"rateMs", 200}}), (json{{"ok", 200}}));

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
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    std::optional<fake::Server> server;  // started once the build is seen waiting
    auto colour_of = [](const json& s) { return s["argb"].is_null() ? std::string() : s["argb"]["current_thermal_color"].get<std::string>(); };
    auto step = [&](const char* go_ahead, float celsius) {
        p.tree.write(std::string("work/bin/") + go_ahead, "");
        const std::string text = thermal_color_text(celsius);
        EXPECT_TRUE(poll_until([&] { return colour_of(snapshots.back()) == text; })) << celsius << " " << snapshots.back().dump();
        EXPECT_TRUE(poll_until([&] { return received_all(*server, expected_updates(snapshots.back()["argb"], thermal_color(celsius))); }))
            << celsius;
    };

    // The cycles go on at their rate while the build waits for the server.
    ASSERT_TRUE(poll_until([&] { return snapshots.size() >= 2; })) << run->stderr_text();
    for (const auto& s : snapshots) ASSERT_TRUE(s["argb"].is_null()) << s.dump();
    server.emplace(two_controllers(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(server->bound());

    ASSERT_TRUE(poll_until([&] { return !snapshots.back()["argb"].is_null(); })) << run->stderr_text();
    std::size_t nulls = 0;
    while (nulls < snapshots.size() && snapshots[nulls]["argb"].is_null()) ++nulls;
    EXPECT_GE(nulls, 2u);
    ASSERT_EQ(snapshots.back()["argb"]["devices"][0]["openrgb_index"], 0);  // the server's board
    // The first state shows the temperature of its cycle and is pushed whole.
    EXPECT_EQ(colour_of(snapshots.back()), "#00E6FF");
    ASSERT_TRUE(poll_until([&] { return received_all(*server, expected_updates(snapshots.back()["argb"], thermal_color(40.0f))); }));

    const std::string warmer = thermal_color_text(58.0f);
    ASSERT_NE(warmer, "#7FB87F");
    ASSERT_NE(warmer, "#FF4500");
    step("go-57", 57.0f);
    step("go-58", 58.0f);
    // Among the pushes of 58 °C the board's one update for its zone of 6 LEDs.
    const std::string board = argb_hardware::build_update_leds(0, std::vector<argb_hardware::RgbTriple>(6, thermal_color(58.0f)));
    EXPECT_TRUE(received_all(*server, {board}));
    step("go-81", 81.0f);
    for (const auto& d : snapshots.back()["argb"]["devices"]) EXPECT_EQ(d["current_color"], "#FF4500");

    // The colour only ever rose with the temperature, through each of the four.
    const std::vector<std::string> order = {"#00E6FF", "#7FB87F", warmer, "#FF4500"};
    std::size_t rank = 0;
    std::set<std::string> seen;
    for (std::size_t i = nulls; i < snapshots.size(); ++i) {
        ASSERT_FALSE(snapshots[i]["argb"].is_null()) << i;
        const std::string c = colour_of(snapshots[i]);
        const auto at = std::find(order.begin(), order.end(), c);
        ASSERT_NE(at, order.end()) << c;
        EXPECT_GE(static_cast<std::size_t>(at - order.begin()), rank) << c;
        rank = static_cast<std::size_t>(at - order.begin());
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), order.size());

    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
