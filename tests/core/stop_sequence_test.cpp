#include "core/stop_sequence.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../platform/test_tree.hpp"
#include "../telemetry/loopback_http_peer.hpp"
#include "platform/process_spawn.hpp"
#include "shell/shell_app.hpp"
#include "telemetry/sensor_tree_reader.hpp"

using namespace halvex;
using halvex::test::TempTree;

namespace {

// A fresh set of statics with collected output lines.
struct StopFixture {
    process_state::ProcessStatics core;
    argb_hardware::OpenRgbServerStatics server;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> wakes{0};  // concurrent stops wake it from their own threads

    core::StopContext context() {
        core::StopContext c;
        c.core = &core;
        c.openrgb_server = &server;
        c.out = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        c.wake_watchdog = [this] { ++wakes; };
        return c;
    }
};

platform::ChildProcess start_peer(const TempTree& tree, const std::string& folder, const std::string& script,
                                  bool pipes = false) {
    auto exe = tree.install_sidecar(folder + "/peer", script);
    platform::SpawnOptions options;
    options.program = exe.string();
    options.pipe_stdin = pipes;
    options.pipe_stdout = pipes;
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    EXPECT_TRUE(child.has_value()) << ec.message();
    EXPECT_TRUE(test::wait_for_file(tree.path(folder + "/record_pid.txt")));
    return child ? std::move(*child) : platform::ChildProcess{};
}

}  // namespace

TEST(StopSequence, EndsEverySlotInOrderThenASecondRunWritesNothing) {
    TempTree tree;
    StopFixture f;
    f.core.SERVICES_RUNNING = true;
    auto server = start_peer(tree, "server", "hang\n");
    auto sidecar = start_peer(tree, "sidecar", "ignore_sigterm\nno_read_stdin\n", true);
    auto console1 = start_peer(tree, "console1", "hang\n");
    auto console2 = start_peer(tree, "console2", "hang\n");
    const pid_t pids[] = {server.pid, sidecar.pid, console1.pid, console2.pid};

    f.server.OPENRGB_SERVER_PID = static_cast<std::uint32_t>(server.pid);
    *f.server.OPENRGB_SERVER_CHILD.lock() = std::move(server);
    *f.core.SIDECAR_STDIN.lock() = std::move(sidecar.stdin_pipe);
    *f.core.SIDECAR_CHILD.lock() = std::move(sidecar);
    f.core.POWERSHELL_CHILD.lock()->push_back(std::move(console1));
    f.core.POWERSHELL_CHILD.lock()->push_back(std::move(console2));

    core::stop_background_services(f.context());

    EXPECT_FALSE(f.core.SERVICES_RUNNING);
    EXPECT_EQ(f.server.OPENRGB_SERVER_PID, 0u);
    EXPECT_EQ(f.wakes.load(), 1);
    const std::vector<std::string> want{
        "[ARGB Engine] Terminating internal OpenRGB headless server (PID: " + std::to_string(pids[0]) + ")...",
        "[Tarnvel Sidecar] Terminating helper child process (PID: " + std::to_string(pids[1]) + ")...",
        "[Halvex] Closing background PowerShell window (PID: " + std::to_string(pids[2]) + ")...",
        "[Halvex] Closing background PowerShell window (PID: " + std::to_string(pids[3]) + ")...",
    };
    EXPECT_EQ(f.lines, want);
    for (pid_t pid : pids) EXPECT_FALSE(test::process_alive(pid)) << pid;  // ended and reaped
    EXPECT_FALSE(f.core.SIDECAR_STDIN.lock()->has_value());
    EXPECT_FALSE(f.core.SIDECAR_CHILD.lock()->has_value());
    EXPECT_TRUE(f.core.POWERSHELL_CHILD.lock()->empty());

    f.lines.clear();
    f.core.SERVICES_RUNNING = true;
    f.server.OPENRGB_SERVER_PID = 77;
    core::stop_background_services(f.context());
    EXPECT_TRUE(f.lines.empty());
    EXPECT_FALSE(f.core.SERVICES_RUNNING);
    EXPECT_EQ(f.server.OPENRGB_SERVER_PID, 0u);
}

TEST(StopSequence, SidecarThatEndedByItselfStillGetsItsLine) {
    TempTree tree;
    StopFixture f;
    auto sidecar = start_peer(tree, "sidecar", "exit 3\n", true);
    pid_t pid = sidecar.pid;
    ASSERT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }));
    *f.core.SIDECAR_CHILD.lock() = std::move(sidecar);
    core::terminate_sidecar(f.context());
    EXPECT_EQ(f.lines, std::vector<std::string>{"[Tarnvel Sidecar] Terminating helper child process (PID: " +
                                                std::to_string(pid) + ")..."});
    EXPECT_FALSE(f.core.SIDECAR_CHILD.lock()->has_value());
}

TEST(StopSequence, PoisonedSlotIsSkippedAndKeepsItsProcess) {
    TempTree tree;
    StopFixture f;
    auto sidecar = start_peer(tree, "sidecar", "hang\n", true);
    pid_t pid = sidecar.pid;
    *f.core.SIDECAR_STDIN.lock() = std::move(sidecar.stdin_pipe);
    *f.core.SIDECAR_CHILD.lock() = std::move(sidecar);
    f.core.SIDECAR_CHILD.poison_for_test();
    f.core.SIDECAR_STDIN.poison_for_test();
    f.server.OPENRGB_SERVER_CHILD.poison_for_test();
    f.core.POWERSHELL_CHILD.poison_for_test();

    core::stop_background_services(f.context());
    // Each slot left alone says so: its process may still run.
    const std::string poisoned = "its lock was poisoned by a thread that failed holding it";
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "[ARGB Engine] Could not stop the internal OpenRGB headless server, it may still run: " + poisoned,
                           "[Tarnvel Sidecar] Could not close the helper's input: " + poisoned,
                           "[Tarnvel Sidecar] Could not stop the helper child process, it may still run: " + poisoned,
                           "[Halvex] Could not close the background PowerShell windows, they may still be open: " + poisoned,
                       }));
    EXPECT_TRUE(test::process_alive(pid));
    EXPECT_TRUE(f.core.SIDECAR_STDIN.lock()->has_value());

    // Clean up the child this test started.
    auto lock = f.core.SIDECAR_CHILD.lock();
    ASSERT_TRUE(lock->has_value());
    platform::end_child(**lock);
}

TEST(StopSequence, SlotHeldElsewhereNeverBlocksTheStop) {
    TempTree tree;
    StopFixture f;
    auto sidecar = start_peer(tree, "sidecar", "no_read_stdin\n", true);
    pid_t pid = sidecar.pid;
    *f.core.SIDECAR_STDIN.lock() = std::move(sidecar.stdin_pipe);
    *f.core.SIDECAR_CHILD.lock() = std::move(sidecar);

    // The input slot is held by this very thread, as by a failure in the middle of a write:
    // the stop must still end the sidecar instead of waiting for itself.
    auto held = f.core.SIDECAR_STDIN.lock();
    core::stop_background_services(f.context());
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0], "[Tarnvel Sidecar] Could not close the helper's input: its lock was held for more than 500 ms");
    EXPECT_EQ(f.lines[1], "[Tarnvel Sidecar] Terminating helper child process (PID: " + std::to_string(pid) + ")...");
    EXPECT_FALSE(test::process_alive(pid));
    EXPECT_TRUE(held->has_value());  // left to its holder
}

TEST(StopSequence, WriterStuckOnAFullPipeDoesNotKeepTheSidecarAlive) {
    TempTree tree;
    StopFixture f;
    auto sidecar = start_peer(tree, "sidecar", "no_read_stdin\n", true);
    pid_t pid = sidecar.pid;
    *f.core.SIDECAR_STDIN.lock() = std::move(sidecar.stdin_pipe);
    *f.core.SIDECAR_CHILD.lock() = std::move(sidecar);

    // A command writing to a sidecar that never reads: the pipe fills up and the writer blocks
    // while it holds the input slot.
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        sigset_t pipe_signal;  // the failed write answers EPIPE instead of ending the test
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        auto lock = f.core.SIDECAR_STDIN.lock();
        const std::string line(4096, 'x');
        writing = true;
        while (::write((*lock)->get(), line.data(), line.size()) > 0) {
        }
    });
    ASSERT_TRUE(test::wait_until([&] { return writing.load(); }));
    core::stop_background_services(f.context());
    writer.join();  // the write failed once the sidecar was gone
    EXPECT_FALSE(test::process_alive(pid));
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0], "[Tarnvel Sidecar] Could not close the helper's input: its lock was held for more than 500 ms");
}

TEST(StopSequence, ConcurrentRunsEndEachProcessOnce) {
    TempTree tree;
    StopFixture f;
    auto sidecar = start_peer(tree, "sidecar", "ignore_sigterm\n", true);
    *f.core.SIDECAR_STDIN.lock() = std::move(sidecar.stdin_pipe);
    *f.core.SIDECAR_CHILD.lock() = std::move(sidecar);
    auto context = f.context();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { core::stop_background_services(context); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.lines.size(), 1u);
}

namespace {

struct CloseRecordingWindow : shell::Window {
    bool result = true;  // what hide and minimize answer
    int hides = 0, minimizes = 0;
    std::string label() const override { return "main"; }
    bool show() override { return true; }
    bool hide() override {
        ++hides;
        return result;
    }
    bool minimize() override {
        ++minimizes;
        return result;
    }
    bool unminimize() override { return true; }
    bool maximize() override { return true; }
    bool unmaximize() override { return true; }
    bool set_focus() override { return true; }
    bool center() override { return true; }
    bool set_size(double, double) override { return true; }
    bool close() override { return true; }
    bool is_visible() const override { return true; }
    bool is_maximized() const override { return false; }
};

}  // namespace

// With a tray the window goes to it; without one nothing could show a hidden window again, so
// it is minimised, and the desktop's window list brings it back. Either way the close is
// prevented, also when the window operation fails.
TEST(StopSequence, CloseRequestHidesToTheTrayOrMinimisesWithoutOneAndAlwaysPreventsTheClose) {
    struct Case {
        bool tray;
        int hides, minimizes;
    };
    for (const Case c : {Case{true, 2, 0}, Case{false, 0, 2}}) {
        SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
        CloseRecordingWindow window;
        EXPECT_TRUE(core::handle_window_event(window, core::WindowEvent::CloseRequested, c.tray));
        window.result = false;
        EXPECT_TRUE(core::handle_window_event(window, core::WindowEvent::CloseRequested, c.tray));
        EXPECT_EQ(window.hides, c.hides);
        EXPECT_EQ(window.minimizes, c.minimizes);
        EXPECT_FALSE(core::handle_window_event(window, core::WindowEvent::Other, c.tray));
        EXPECT_EQ(window.hides + window.minimizes, 2);
    }
}

namespace {

// Whether a thread of this process has the name.
bool thread_named(const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string seen;
        if (std::getline(comm, seen) && seen == name) return true;
    }
    return false;
}

}  // namespace

// The sensor tree's fetch thread is never destroyed. The stop before a normal exit ends the fetch
// under way (the sidecar holds it, far below the fetch's own limits) and joins the thread, so
// that the exit tears down no library it still uses. It stops the process's own reader, so the
// check runs in a fresh copy of the program.
TEST(StopBeforeNormalExitDeathTest, EndsTheSensorTreeFetchUnderWayAndJoinsItsThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            std::_Exit(1);
        };
        telemetry::testing::LoopbackHttpPeer sidecar;
        sidecar.set({.body = "{}", .delay = std::chrono::seconds(20)});
        telemetry::SensorTreeStatics& reader = telemetry::sensor_tree_statics();
        reader.endpoint.port = sidecar.port();
        reader.endpoint.timeout = std::chrono::minutes(10);
        (void)telemetry::sidecar_http_snapshot();
        if (!test::wait_until([&] { return sidecar.requests() == 1; })) fail("no fetch reached the sidecar");
        if (!thread_named("sensor-tree")) fail("no fetch thread");
        core::stop_threads_before_normal_exit();
        if (thread_named("sensor-tree")) fail("the fetch thread runs on after the stop");
        if (sidecar.answered() != 0) fail("the stop waited for the sidecar's answer");
        std::fprintf(stderr, "fetch stopped\n");
        std::_Exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "fetch stopped");
}
