// The real program with the fake OpenRGB server installed as "openrgb" in the module folder:
// the server is started from there, its controllers become the lighting state, a lighting
// command reaches it; with the server gone a lighting command answers at once, and while a
// rescan waits for the server the telemetry keeps flowing and a later command is answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "lighting_state_json.hpp"
#include "observed_order.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

// The program started with the fake server in its module folder and the port the test chose.
struct FakeModuleRun {
    TempTree tree;
    fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    int port = free_loopback_port();
    ProgramRun run = launch();  // made in place: a ProgramRun ends its program when destroyed
    Dashboard dash;

    ProgramRun launch() {
        fs::create_directories(tree.path("app"));
        fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", module_dir,
                                           fake_openrgb::strip_and_cooler_config());
        return start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), "halvex",
                             {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_RETRIES=30",
                              // The server's replies may come late on a loaded machine.
                              "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000",
                              // A server these tests end stays ended: no start again within the run.
                              "HALVEX_OPENRGB_RESTART_PAUSE_MS=600000"});
    }
    bool started() {
        std::optional<Dashboard> d;
        if (!wait_until([&] { return (d = dashboard_of(run.stdout_text())).has_value(); })) return false;
        dash = *d;
        return true;
    }
    std::vector<fake_openrgb::RecordedPacket> packets() const {
        return fake_openrgb::read_packet_record(module_dir / "record_packets.jsonl");
    }
    std::string output() const { return run.stdout_text() + run.stderr_text(); }
    void exit_cleanly() {
        (void)invoke(dash, "exit_application_and_services", json::object());
        const int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

std::string resize_payload_hex(std::uint32_t zone, std::uint32_t leds) {
    std::string out;
    for (std::uint32_t v : {zone, leds})
        for (int s = 0; s < 32; s += 8) {
            static const char* digits = "0123456789abcdef";
            const unsigned byte = (v >> s) & 0xFF;
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    return out;
}

TEST(OpenRgbWholeProgram, TheModulesServerIsStartedAndItsControllersBecomeTheLightingState) {
    FakeModuleRun app;
    ASSERT_TRUE(app.started()) << app.output();

    json status = invoke(app.dash, "get_argb_module_status", json::object());
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_EQ(status["ok"]["installed"], true);
    EXPECT_EQ(status["ok"]["module_path"], (app.module_dir / "openrgb").string());

    json state = invoke(app.dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump() << app.output();
    auto strip = device_named(state["ok"], "Desk Strip");
    auto cooler = device_named(state["ok"], "Pump Cooler");
    ASSERT_TRUE(strip && cooler) << state.dump();
    EXPECT_EQ((*strip)["openrgb_index"], 0);
    EXPECT_EQ((*cooler)["openrgb_index"], 1);
    EXPECT_EQ((*strip)["led_count"], 3);
    EXPECT_EQ((*cooler)["led_count"], 8);

    // Started from the module folder with the program's server arguments on the chosen port.
    EXPECT_EQ(read_text(app.module_dir / "record_args.txt"),
              "--server\n--server-port\n" + std::to_string(app.port) + "\n--server-host\n127.0.0.1\n--noautoconnect\n");
    EXPECT_EQ(read_text(app.module_dir / "record_stdio.txt"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_NE(app.run.stdout_text().find("[ARGB Engine] Internal OpenRGB headless server spawned with PID: " +
                                         std::to_string(recorded_pid(app.module_dir)) + "\n"),
              std::string::npos)
        << app.output();
    auto ids = fake_openrgb::recorded_ids(app.packets());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 1) << json(ids).dump();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1u), 2) << json(ids).dump();

    // A lighting command reaches the server: the strip's zone grows to 10 LEDs.
    json resized = invoke(app.dash, "set_argb_zone_config",
                          {{"deviceId", (*strip)["id"]}, {"zoneIdx", 0}, {"ledCount", 10}}, 60);
    ASSERT_TRUE(resized.contains("ok")) << resized.dump();
    // The resize (the setter's push of the colours may follow it).
    std::vector<fake_openrgb::RecordedPacket> packets;
    auto resize = [&] {
        return std::find_if(packets.rbegin(), packets.rend(), [](const auto& p) { return p.id == 1000; });
    };
    ASSERT_TRUE(wait_until([&] {
        packets = app.packets();
        return resize() != packets.rend();
    })) << json(fake_openrgb::recorded_ids(app.packets())).dump();
    const auto last = *resize();
    EXPECT_EQ(last.device, 0u);
    EXPECT_EQ(last.payload_hex, resize_payload_hex(0, 10));
    // On the lighting connection, after the client's handshake.
    auto name = std::find_if(packets.begin(), packets.end(),
                             [&](const auto& p) { return p.connection == last.connection && p.id == 50; });
    EXPECT_NE(name, packets.end());

    const pid_t server = recorded_pid(app.module_dir);
    app.exit_cleanly();
    // The stop sequence ended the server it started.
    EXPECT_TRUE(wait_until([&] { return !process_alive(server); }));
}

// The server goes away: a lighting command no longer waits for it (the connection watch looks
// for it), and a rescan, which does wait for a server through its reconnect schedule, leaves
// the telemetry flowing and a later command answered.
TEST(OpenRgbWholeProgram, WithTheServerGoneALightingCommandAnswersAtOnceAndARescanLeavesTheTelemetryFlowing) {
    FakeModuleRun app;
    ASSERT_TRUE(app.started()) << app.output();
    json state = invoke(app.dash, "get_argb_state", json::object(), 60);
    auto strip = state.contains("ok") ? device_named(state["ok"], "Desk Strip") : std::nullopt;
    ASSERT_TRUE(strip) << state.dump() << app.output();
    // One packet on the lighting connection while the server is there.
    ASSERT_TRUE(invoke(app.dash, "set_argb_zone_config", {{"deviceId", (*strip)["id"]}, {"zoneIdx", 0}, {"ledCount", 5}}, 60)
                    .contains("ok"));
    ASSERT_TRUE(wait_until([&] {
        auto p = app.packets();
        return std::any_of(p.begin(), p.end(), [](const auto& q) { return q.id == 1000; });
    }));

    // The server goes away; the program does not start it again within this run (its pause
    // before a start again is longer than the test).
    const pid_t server = recorded_pid(app.module_dir);
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return !process_alive(server); }));

    // The command changes the state and answers without waiting for the server: one reconnect
    // schedule (30 retries of 200 ms) is far longer than this bound.
    const auto lighting_start = std::chrono::steady_clock::now();
    json resized = invoke(app.dash, "set_argb_zone_config", {{"deviceId", (*strip)["id"]}, {"zoneIdx", 0}, {"ledCount", 12}},
                          120);
    const auto took = std::chrono::steady_clock::now() - lighting_start;
    ASSERT_TRUE(resized.contains("ok")) << resized.dump();
    auto grown = device_named(resized["ok"], "Desk Strip");
    ASSERT_TRUE(grown);
    EXPECT_EQ((*grown)["led_count"], 12);
    EXPECT_LT(took, std::chrono::seconds(3)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    Observed seen;
    DashboardEvents events(app.dash, [&seen](const std::string& event) { return note_telemetry_event(seen, event); });
    ASSERT_TRUE(events.wait_connected());

    seen.add("rescan sent");
    auto rescan = std::async(std::launch::async, [&] {
        json r = invoke(app.dash, "rescan_argb_hardware", json::object(), 120);
        seen.add("rescan answered");
        return r;
    });
    // Telemetry arrives while the rescan waits; a poll-rate request is sent once two snapshots
    // have come (a whole interval after the rescan left).
    ASSERT_TRUE(wait_until([&] { return seen.count_after("rescan sent", "telemetry") >= 2; }, std::chrono::seconds(60)))
        << app.output();
    seen.add("poll sent");
    json poll = invoke(app.dash, "get_poll_rate", json::object(), 120);
    seen.add("poll answered");
    json rescanned = rescan.get();
    events.stop();

    ASSERT_TRUE(rescanned.contains("ok")) << rescanned.dump();
    ASSERT_TRUE(poll.contains("ok")) << poll.dump();
    EXPECT_EQ(poll["ok"], 1000);

    // Order, not timing: the telemetry kept coming while the rescan was still unanswered, the
    // poll-rate request was made during that wait, and it was answered too.
    EXPECT_GE(seen.count_between("rescan sent", "rescan answered", "telemetry"), 2u) << json(seen.log()).dump();
    EXPECT_LT(seen.position("poll sent"), seen.position("rescan answered")) << json(seen.log()).dump();
    EXPECT_GE(seen.position("poll answered"), 0) << json(seen.log()).dump();
    // No packet reached a server: none was there.
    auto ids = fake_openrgb::recorded_ids(app.packets());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1000u), 1) << json(ids).dump();

    app.exit_cleanly();
    events.wait_ended(std::chrono::seconds(30));
}

}  // namespace
}  // namespace halvex::test
