// The real program after its OpenRGB server was killed: a lighting reply does not wait for the
// server, and the other commands and the telemetry keep coming through a rescan that finds no
// server. And the program with a hostile server on
// the port: the complete exit does not wait behind the scan.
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
#include "hostile_openrgb_peer.hpp"
#include "observed_order.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One reconnect schedule of the program as configured below: the first try, 5 retries each
// after a 1 s pause, the last try. Long against everything else the commands do, so that one
// schedule and several are far apart.
constexpr int kRetries = 5;
constexpr auto kRetryPause = 1000ms;
constexpr auto kOneSchedule = kRetries * kRetryPause;

TEST(OpenRgbDeadServerWholeProgram, ALightingReplyDoesNotWaitForTheServerAndNothingWaitsBehindARescan) {
    TempTree tree;
    const fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    const int port = free_loopback_port();
    fs::create_directories(tree.path("app"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", module_dir,
                                       fake_openrgb::strip_and_cooler_config());
    ProgramRun run = start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), "halvex",
                                   {"HALVEX_OPENRGB_PORT=" + std::to_string(port),
                                    "HALVEX_OPENRGB_RETRIES=" + std::to_string(kRetries),
                                    "HALVEX_OPENRGB_RETRY_PAUSE_MS=" + std::to_string(kRetryPause.count()),
                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    auto output = [&] { return run.stdout_text() + run.stderr_text(); };
    std::optional<Dashboard> found;
    ASSERT_TRUE(wait_until([&] { return (found = dashboard_of(run.stdout_text())).has_value(); })) << output();
    const Dashboard dash = *found;

    // The server answers once: the state holds its two controllers.
    json state = invoke(dash, "get_argb_state", json::object(), 120);
    ASSERT_TRUE(state.contains("ok") && device_named(state["ok"], "Desk Strip") && device_named(state["ok"], "Pump Cooler"))
        << state.dump() << output();
    ASSERT_EQ(invoke(dash, "set_poll_rate", {{"rateMs", 250}}).value("ok", 0), 250);

    // The server is killed and stays away.
    const pid_t server = recorded_pid(module_dir);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return !process_alive(server); }));
    // The module stays installed, but a server started again would end at once.
    fs::remove(module_dir / "openrgb");
    tree.write("home/localappdata/Halvex/modules/argb/openrgb", "#!/bin/sh\nexit 1\n");
    fs::permissions(module_dir / "openrgb", fs::perms::owner_all, fs::perm_options::replace);

    Observed seen;
    DashboardEvents events(dash, [&seen](const std::string& event) { return note_telemetry_event(seen, event); });
    ASSERT_TRUE(events.wait_connected());

    // A global change for both controllers: each would once run the whole schedule twice
    // (mode switch and colours), and then once per push; now the connection watch looks for
    // the server and the command does not wait for it at all.
    const auto lighting_start = Clock::now();
    json reply = invoke(dash, "set_argb_global_config",
                        {{"syncAll", true}, {"mode", "static"}, {"color", "#00FF00"}, {"brightness", 1}, {"speed", 50}},
                        120);
    const auto took = Clock::now() - lighting_start;
    json poll = invoke(dash, "get_poll_rate", json::object(), 120);
    json latest = invoke(dash, "get_latest_telemetry", json::object(), 120);

    ASSERT_TRUE(poll.contains("ok")) << poll.dump();
    EXPECT_EQ(poll["ok"], 250);
    EXPECT_TRUE(latest.contains("ok") && latest["ok"].is_object()) << latest.dump();
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["global_color"], "#00FF00");
    // Not even one schedule: generous against the schedule's own pauses.
    EXPECT_LT(took, kOneSchedule / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
                                      << output();

    // A rescan finds no server (one whole schedule); the telemetry keeps its pace meanwhile and
    // get_argb_state answers the state from before the rescan.
    seen.add("rescan sent");
    auto rescan = std::async(std::launch::async, [&] {
        json r = invoke(dash, "rescan_argb_hardware", json::object(), 120);
        seen.add("rescan answered");
        return r;
    });
    ASSERT_TRUE(wait_until([&] { return seen.count_between("rescan sent", "rescan answered", "telemetry") >= 2; }, 60s))
        << json(seen.log()).dump() << output();
    json during = invoke(dash, "get_argb_state", json::object(), 120);
    seen.add("state answered");
    json rescanned = rescan.get();
    ASSERT_TRUE(rescanned.contains("ok")) << rescanned.dump();
    ASSERT_TRUE(during.contains("ok")) << during.dump();
    EXPECT_LT(seen.position("state answered"), seen.position("rescan answered")) << json(seen.log()).dump();
    EXPECT_TRUE(device_named(during["ok"], "Desk Strip")) << during.dump();
    // At 250 ms a cycle, a schedule of 5 s leaves room for well over four cycles.
    EXPECT_GE(seen.count_between("rescan sent", "rescan answered", "telemetry"), 4u) << json(seen.log()).dump();

    (void)invoke(dash, "exit_application_and_services", json::object());
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(OpenRgbHostileServerWholeProgram, TheCompleteExitDoesNotWaitBehindAScanOfAHostileServer) {
    // Declares 100,000 controllers and never describes one: the scan runs to its time limit.
    HostilePeerOptions options;
    options.count = 100000;
    HostileOpenRgbPeer peer(options);
    TempTree tree;
    fs::create_directories(tree.path("app"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    ProgramRun run = start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), "halvex",
                                   {"HALVEX_OPENRGB_PORT=" + std::to_string(peer.port()),
                                    // Each silent description costs this long: the scan's time
                                    // limit ends it, long after the exit below.
                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=2000"});
    std::optional<Dashboard> found;
    ASSERT_TRUE(wait_until([&] { return (found = dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();
    const Dashboard dash = *found;

    std::atomic<bool> state_answered{false};
    auto state = std::async(std::launch::async, [&] {
        json r = invoke(dash, "get_argb_state", json::object(), 120);
        state_answered = r.contains("ok");
    });
    ASSERT_TRUE(wait_until([&] { return peer.description_requests() >= 1; }, 60s));
    // The scan is under way; the exit is answered by the process ending with code 0.
    (void)invoke(dash, "exit_application_and_services", json::object(), 60);
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    state.wait();
    EXPECT_FALSE(state_answered.load());
    EXPECT_LT(peer.description_requests(), 100u);
}

}  // namespace
}  // namespace halvex::test
