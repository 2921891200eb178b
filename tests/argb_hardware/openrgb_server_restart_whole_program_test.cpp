// The real program whose OpenRGB server cannot bind its port at first (the port still held, as
// right after a quick restart of the program): the server it started ends at once, is reaped
// and written out, the lighting state says no server answers, and once the port is free the
// next lighting need starts the server again and the lighting works without a restart of the
// program. The server is told to listen on the loopback address only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/loopback_port.hpp"
#include "../platform/program_run.hpp"
#include "lighting_state_json.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

const json ONE_STRIP = {{"controllers",
                         {{{"type", 4},
                           {"name", "Desk Strip"},
                           {"vendor", "Acme"},
                           {"zones", {{{"name", "Strip"}, {"min", 1}, {"max", 60}, {"count", 3}}}},
                           {"leds", {"LED 1", "LED 2", "LED 3"}}}}}};

std::vector<pid_t> spawned_pids(const std::string& out) {
    const std::string marker = "[ARGB Engine] Internal OpenRGB headless server spawned with PID: ";
    std::vector<pid_t> pids;
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
        pids.push_back(static_cast<pid_t>(std::stol(out.substr(at + marker.size()))));
    return pids;
}

// Neither running nor a zombie: reaped.
bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST(OpenRgbServerRestartWholeProgram, AServerThatCannotBindIsReapedAndStartedAgainOnceThePortIsFree) {
    TempTree tree;
    const fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    const int port = free_loopback_port();
    RefusingPort held(static_cast<std::uint16_t>(port));  // a connect is refused, no server can bind it
    ASSERT_TRUE(held.bound);
    fs::create_directories(tree.path("app"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", module_dir, ONE_STRIP);
    ProgramRun run = start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), "halvex",
                                   {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_RETRIES=5",
                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000", "HALVEX_OPENRGB_RESTART_PAUSE_MS=300"});
    auto output = [&] { return run.stdout_text() + run.stderr_text(); };
    std::optional<Dashboard> dash;
    ASSERT_TRUE(wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); })) << output();

    // The port is held: the server started for the first scan ends at once and is reaped.
    json state = invoke(*dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump() << output();
    EXPECT_FALSE(device_named(state["ok"], "Desk Strip"));
    EXPECT_EQ(state["ok"]["openrgb_connected"], false);
    ASSERT_TRUE(wait_until([&] { return output().find(") ended by itself (exit code 3)") != std::string::npos; }))
        << output();
    const auto first = spawned_pids(run.stdout_text());
    ASSERT_FALSE(first.empty()) << output();
    for (pid_t pid : first) EXPECT_TRUE(wait_until([&] { return reaped(pid); })) << pid << " left as a zombie";
    // Bound to the loopback address only.
    EXPECT_EQ(read_text(module_dir / "record_args.txt"),
              "--server\n--server-port\n" + std::to_string(port) + "\n--server-host\n127.0.0.1\n--noautoconnect\n");

    // The port comes free; a rescan needs the lighting and starts the server again.
    held.release();
    std::optional<json> strip;
    ASSERT_TRUE(wait_until(
        [&] {
            state = invoke(*dash, "rescan_argb_hardware", json::object(), 60);
            return state.contains("ok") && (strip = device_named(state["ok"], "Desk Strip")).has_value();
        },
        std::chrono::seconds(120)))
        << state.dump() << output();
    EXPECT_EQ(state["ok"]["openrgb_connected"], true);
    const pid_t serving = recorded_pid(module_dir);
    EXPECT_GT(spawned_pids(run.stdout_text()).size(), first.size());
    EXPECT_EQ(spawned_pids(run.stdout_text()).back(), serving);

    // The lighting works again without a restart of the program.
    ASSERT_TRUE(invoke(*dash, "set_argb_zone_config", {{"deviceId", (*strip)["id"]}, {"zoneIdx", 0}, {"ledCount", 10}}, 60)
                    .contains("ok"));
    ASSERT_TRUE(wait_until([&] {
        auto p = fake_openrgb::read_packet_record(module_dir / "record_packets.jsonl");
        return std::any_of(p.begin(), p.end(), [](const auto& q) { return q.id == 1000 && q.device == 0; });
    })) << output();

    // The server dies: the state says so at once, and launch_openrgb_server brings it back.
    ASSERT_EQ(::kill(serving, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return output().find(") ended by itself (signal 9)") != std::string::npos; }))
        << output();
    EXPECT_TRUE(wait_until([&] { return reaped(serving); }));
    state = invoke(*dash, "get_argb_state", json::object(), 60);
    EXPECT_EQ(state["ok"]["openrgb_connected"], false) << state.dump();
    ASSERT_TRUE(wait_until([&] {
        (void)invoke(*dash, "launch_openrgb_server", json::object(), 60);
        return recorded_pid(module_dir) != serving && process_alive(recorded_pid(module_dir));
    })) << output();
    ASSERT_TRUE(invoke(*dash, "set_argb_zone_config", {{"deviceId", (*strip)["id"]}, {"zoneIdx", 0}, {"ledCount", 12}}, 60)
                    .contains("ok"));
    state = invoke(*dash, "get_argb_state", json::object(), 60);
    EXPECT_EQ(state["ok"]["openrgb_connected"], true) << state.dump();

    const pid_t last = recorded_pid(module_dir);
    (void)invoke(*dash, "exit_application_and_services", json::object());
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(wait_until([&] { return !process_alive(last); }));
    // Every server but the last ended by itself; the stop that ended the last is not such an end.
    EXPECT_EQ(count_of(output(), "ended by itself"), spawned_pids(run.stdout_text()).size() - 1) << output();
}

}  // namespace
}  // namespace halvex::test
