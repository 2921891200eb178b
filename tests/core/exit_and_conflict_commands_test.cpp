/*
 * ConflictGuard is built from recording fakes: a process list, a closer that only records pids, a
 * service runner that only records argument lists, and a line sink. close_conflicting_rgb_apps
 * runs the guard and returns the names it closed, and the fixture lets each test check the closed
 * pids, the service runs and the logged lines. The exit command is tested as a whole process
 * through a peer program, whose stdout reports the pids of its sidecar and console children.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "argb_hardware/conflict_guard.hpp"
#include "core/conflict_commands.hpp"
#include "../platform/program_run.hpp"
#include "../platform/scripted_pid.hpp"

using namespace halvex;
using test::scripted_pid;

namespace {

struct RecordingCloser : platform::ProcessCloser {
    std::vector<pid_t> closed;
    // Reports success for every pid, so the guard treats each close as done.
    bool close(pid_t pid) override {
        closed.push_back(pid);
        return true;
    }
};

struct RecordingServices : platform::ServiceRunner {
    std::vector<std::vector<std::string>> runs;
    void run(const std::vector<std::string>& arguments) override { runs.push_back(arguments); }
};

// The guard holds pointers to the closer, the services and the atomics, and lambdas that capture
// this. The fixture must outlive the guard and stay in place once guard() has been called.
struct GuardFixture {
    std::vector<platform::ProcessInfo> processes;
    RecordingCloser closer;
    RecordingServices services;
    std::vector<std::string> lines;
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> server_pid{0};

    argb_hardware::ConflictGuard guard() {
        argb_hardware::ConflictGuardDeps d;
        // Returns the current list on each call, so the list can change after the guard is built.
        d.list_processes = [this] { return processes; };
        d.closer = &closer;
        d.services = &services;
        d.out = [this](std::string_view l) { lines.emplace_back(l); };
        d.services_running = &running;
        d.openrgb_server_pid = &server_pid;
        return argb_hardware::ConflictGuard(d);
    }
};

// Polls /proc for up to 200 × 10 ms = 2 s; if the pid is reused in that time, the process reads as
// still alive.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(CloseConflictingRgbApps, StopsServicesThenClosesAndLogsTheNames) {
    GuardFixture f;
    f.server_pid = scripted_pid(5000);
    // Names match without regard to case (iCUE.exe and ICUE.EXE both close). The openrgb process
    // is skipped because its pid equals server_pid, while OpenRGB with another pid is closed and
    // gcc is left alone.
    f.processes = {{scripted_pid(4242), "iCUE.exe", 0, ""}, {scripted_pid(4243), "gcc", 0, ""},
                   {scripted_pid(4244), "OpenRGB", 0, ""},  {scripted_pid(4245), "ICUE.EXE", 0, ""},
                   {scripted_pid(5000), "openrgb", 0, ""},  {scripted_pid(4246), "SignalRgb.exe", 0, ""}};
    auto guard = f.guard();
    auto names = core::close_conflicting_rgb_apps(guard, [&](std::string_view l) { f.lines.emplace_back(l); });
    EXPECT_EQ(names, (std::vector<std::string>{"iCUE.exe", "OpenRGB", "ICUE.EXE", "SignalRgb.exe"}));
    EXPECT_EQ(f.closer.closed, (std::vector<pid_t>{scripted_pid(4242), scripted_pid(4244), scripted_pid(4245),
                                                   scripted_pid(4246)}));
    // The first of the two service runs is a stop; the second is not checked here.
    ASSERT_EQ(f.services.runs.size(), 2u);
    EXPECT_EQ(f.services.runs[0].front(), "stop");
    ASSERT_FALSE(f.lines.empty());
    EXPECT_EQ(f.lines.back(),
              "[Conflict Guard] Suppressed conflicting RGB applications: [\"iCUE.exe\", \"OpenRGB\", \"ICUE.EXE\", "
              "\"SignalRgb.exe\"]");
}

TEST(CloseConflictingRgbApps, NothingConflictingRepliesEmptyAndPrintsNothing) {
    GuardFixture f;
    f.processes = {{scripted_pid(4243), "gcc", 0, ""}, {scripted_pid(4250), "bash", 0, ""}};
    auto guard = f.guard();
    std::vector<std::string> lines;
    auto names = core::close_conflicting_rgb_apps(guard, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(f.closer.closed.empty());
    // Both service runs happen even with nothing to close; only the closing and the summary line
    // are skipped.
    EXPECT_EQ(f.services.runs.size(), 2u);
}

// The command runs the stop sequence and the process ends with code 0, never answering.
TEST(ExitApplicationAndServices, StopsEverythingAndExitsZero) {
    test::TempTree tree;
    // The peer runs the exit command itself, with the tree root as its working directory.
    auto run = test::start_program(tree, std::string(HALVEX_PEERS_DIR) + "/exit_command", {}, tree.root());
    ASSERT_GT(run.pid, 0);
    int status = run.wait();
    const std::string text = run.stdout_text();
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text << run.stderr_text();

    int sidecar = 0, console = 0;
    // Output begins "children <sidecar> <console>", and both pids must be read for the checks
    // below to mean anything.
    ASSERT_EQ(std::sscanf(text.c_str(), "children %d %d", &sidecar, &console), 2) << text;
    EXPECT_NE(text.find("[Tarnvel Sidecar] Terminating helper child process (PID: " + std::to_string(sidecar) + ")..."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Halvex] Closing background PowerShell window (PID: " + std::to_string(console) + ")..."),
              std::string::npos)
        << text;
    // Neither marker may appear, since the process must end inside the command before it answers
    // or returns.
    EXPECT_EQ(text.find("REPLIED"), std::string::npos) << text;
    EXPECT_EQ(text.find("RETURNED"), std::string::npos) << text;
    EXPECT_TRUE(process_gone(sidecar));
    EXPECT_TRUE(process_gone(console));
}
