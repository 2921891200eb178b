// Starting and stopping the internal OpenRGB server, with a stand-in "openrgb" script that
// records how it was started.
#include "argb_hardware/openrgb_server_launch.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "../platform/loopback_port.hpp"
#include "../platform/test_tree.hpp"
#include "../platform/thread_test_support.hpp"
#include "argb_hardware/conflict_guard.hpp"

using namespace halvex;
using namespace halvex::argb_hardware;
using halvex::test::read_text;
using halvex::test::RefusingPort;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Records its arguments and standard streams, then waits to be ended.
const char* RECORDING_OPENRGB = R"SH(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$@" > "$d/args.tmp" && mv "$d/args.tmp" "$d/args.txt"
s="$(readlink /proc/$$/fd/0)
$(readlink /proc/$$/fd/1)
$(readlink /proc/$$/fd/2)"
printf '%s\n' "$s" > "$d/stdio.tmp" && mv "$d/stdio.tmp" "$d/stdio.txt"
exec sleep 600
)SH";

struct LaunchFixture {
    TempTree tree;
    test::RefusingPort nothing_listens;
    std::vector<std::string> out, err;
    bool installed = true;
    fs::path exe = tree.path("module/openrgb");
    // Declared after what its end watch's callback writes: destroyed (the watch ended) first.
    OpenRgbServerStatics statics;

    LaunchFixture() {
        tree.write("module/openrgb", RECORDING_OPENRGB);
        fs::permissions(exe, fs::perms::owner_all);
    }
    ~LaunchFixture() { stop_openrgb_server(statics, [](std::string_view) {}); }

    OpenRgbServerLaunch launch(std::uint16_t port = 0) {
        OpenRgbServerLaunch l;
        l.module_installed = [this] { return installed; };
        l.find_exe = [this]() -> std::optional<fs::path> {
            if (fs::exists(exe)) return exe;
            return std::nullopt;
        };
        l.port = port ? port : nothing_listens.port;
        l.out = [this](std::string_view s) { out.emplace_back(s); };
        l.err = [this](std::string_view s) { err.emplace_back(s); };
        return l;
    }
    pid_t pid() const { return static_cast<pid_t>(statics.OPENRGB_SERVER_PID.load()); }
};

}  // namespace

TEST(OpenRgbServer, DefaultArgumentsAreTheHeadlessServerOnThePort) {
    EXPECT_EQ(openrgb_server_arguments(6742),
              (std::vector<std::string>{"--server", "--server-port", "6742", "--server-host", "127.0.0.1", "--noautoconnect"}));
}

TEST(OpenRgbServer, StartsOncePerRunWithItsArgumentsAndNullStreamsThenStopsAndReaps) {
    LaunchFixture f;
    start_openrgb_server(f.statics, f.launch());
    const pid_t pid = f.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(f.statics.OPENRGB_SERVER_LAUNCHED.load());
    EXPECT_EQ(f.out, std::vector<std::string>{"[ARGB Engine] Internal OpenRGB headless server spawned with PID: " +
                                              std::to_string(pid)});
    ASSERT_TRUE(test::wait_for_file(f.tree.path("module/stdio.txt")));
    EXPECT_EQ(read_text(f.tree.path("module/args.txt")),
              "--server\n--server-port\n" + std::to_string(f.nothing_listens.port) + "\n--server-host\n127.0.0.1\n--noautoconnect\n");
    EXPECT_EQ(read_text(f.tree.path("module/stdio.txt")), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(::getpgid(pid), pid);  // a process group of its own

    start_openrgb_server(f.statics, f.launch());  // once per run
    EXPECT_EQ(f.pid(), pid);
    EXPECT_EQ(f.out.size(), 1u);

    std::vector<std::string> lines;
    EXPECT_EQ(stop_openrgb_server(f.statics, [&](std::string_view s) { lines.emplace_back(s); }), static_cast<std::uint32_t>(pid));
    EXPECT_EQ(lines, std::vector<std::string>{"[ARGB Engine] Terminating internal OpenRGB headless server (PID: " +
                                              std::to_string(pid) + ")..."});
    EXPECT_EQ(f.pid(), 0);
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped: no longer our child
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(test::process_alive(pid));

    lines.clear();
    EXPECT_EQ(stop_openrgb_server(f.statics, [&](std::string_view s) { lines.emplace_back(s); }), 0u);
    EXPECT_TRUE(lines.empty());
    start_openrgb_server(f.statics, f.launch());  // not again after a stop
    EXPECT_EQ(f.pid(), 0);
}

TEST(OpenRgbServer, NothingStartsWhileAServerAnswersOrTheModuleIsMissing) {
    LaunchFixture f;
    fake_openrgb::Server answering({});
    start_openrgb_server(f.statics, f.launch(answering.port()));
    EXPECT_FALSE(f.statics.OPENRGB_SERVER_LAUNCHED.load());
    f.installed = false;
    start_openrgb_server(f.statics, f.launch());
    EXPECT_FALSE(f.statics.OPENRGB_SERVER_LAUNCHED.load());
    EXPECT_EQ(f.pid(), 0);
    EXPECT_TRUE(f.out.empty());
    EXPECT_FALSE(fs::exists(f.tree.path("module/args.txt")));
    // Installed later in the same run: the start goes ahead.
    f.installed = true;
    start_openrgb_server(f.statics, f.launch());
    EXPECT_GT(f.pid(), 0);
}

TEST(OpenRgbServer, MissingExecutableIsSaidOnceAndNeverRetried) {
    LaunchFixture f;
    fs::remove(f.exe);
    start_openrgb_server(f.statics, f.launch());
    EXPECT_EQ(f.out, std::vector<std::string>{OPENRGB_EXE_MISSING_LINE});
    f.tree.write("module/openrgb", RECORDING_OPENRGB);
    fs::permissions(f.exe, fs::perms::owner_all);
    start_openrgb_server(f.statics, f.launch());
    EXPECT_EQ(f.pid(), 0);
    EXPECT_EQ(f.out.size(), 1u);
}

TEST(OpenRgbServer, SpawnFailureGoesToStandardError) {
    LaunchFixture f;
    fs::permissions(f.exe, fs::perms::owner_read | fs::perms::owner_write);
    start_openrgb_server(f.statics, f.launch());
    EXPECT_EQ(f.err, std::vector<std::string>{"[ARGB Engine] Failed to spawn internal OpenRGB server: Permission denied"});
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(f.pid(), 0);
}

TEST(OpenRgbServer, PoisonedSlotLeavesTheServerRunningUnheld) {
    LaunchFixture f;
    f.statics.OPENRGB_SERVER_CHILD.poison_for_test();
    start_openrgb_server(f.statics, f.launch());
    const pid_t pid = f.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(stop_openrgb_server(f.statics, [](std::string_view) {}), static_cast<std::uint32_t>(pid));
    EXPECT_EQ(f.pid(), 0);
    EXPECT_TRUE(test::process_alive(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(OpenRgbServer, AStopDuringAStartEndsTheServerBeingStarted) {
    // The stop comes between the spawn and the child's arrival in its slot (the spawned line
    // is written in between; the window is held open there).
    LaunchFixture f;
    static const std::string spawned = "[ARGB Engine] Internal OpenRGB headless server spawned with PID: ";
    std::vector<std::string> stop_lines;
    std::future<std::uint32_t> stopped;
    OpenRgbServerLaunch launch = f.launch();
    launch.out = [&](std::string_view line) {
        f.out.emplace_back(line);
        if (line.rfind(spawned, 0) != 0) return;
        stopped = std::async(std::launch::async, [&] {
            return stop_openrgb_server(f.statics, [&](std::string_view s) { stop_lines.emplace_back(s); });
        });
        // A stop that does not wait for this start has long ended by then; one that waits
        // goes on once the start has stored its child.
        (void)stopped.wait_for(std::chrono::milliseconds(200));
    };
    start_openrgb_server(f.statics, launch);
    ASSERT_EQ(f.out.size(), 1u);
    const pid_t pid = static_cast<pid_t>(std::stol(f.out[0].substr(spawned.size())));
    EXPECT_EQ(stopped.get(), static_cast<std::uint32_t>(pid));
    EXPECT_EQ(stop_lines, std::vector<std::string>{"[ARGB Engine] Terminating internal OpenRGB headless server (PID: " +
                                                   std::to_string(pid) + ")..."});
    EXPECT_FALSE(f.statics.OPENRGB_SERVER_CHILD.lock()->has_value());
    EXPECT_EQ(f.pid(), 0);
    EXPECT_FALSE(test::process_alive(pid)) << "the server lives on after the stop";
    start_openrgb_server(f.statics, f.launch());
    EXPECT_EQ(f.pid(), 0) << "not again after the stop";
}

TEST(OpenRgbServer, TheConflictGuardNeverClosesTheInternalServer) {
    LaunchFixture f;
    start_openrgb_server(f.statics, f.launch());
    const pid_t pid = f.pid();
    ASSERT_GT(pid, 0);
    struct Closer : platform::ProcessCloser {
        std::vector<pid_t> closed;
        bool close(pid_t p) override {
            closed.push_back(p);
            return true;
        }
    } closer;
    struct Services : platform::ServiceRunner {
        void run(const std::vector<std::string>&) override {}
    } services;
    std::atomic<bool> running{false};
    ConflictGuardDeps deps;
    deps.list_processes = [pid] {
        return std::vector<platform::ProcessInfo>{{pid, "openrgb", 0, ""}, {pid + 100000, "openrgb", 0, ""}};
    };
    deps.closer = &closer;
    deps.services = &services;
    deps.out = [](std::string_view) {};
    deps.services_running = &running;
    deps.openrgb_server_pid = &f.statics.OPENRGB_SERVER_PID;
    ConflictGuard guard(deps);
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"openrgb"});
    EXPECT_EQ(closer.closed, std::vector<pid_t>{pid + 100000});
    EXPECT_TRUE(test::process_alive(pid));
}

namespace {

// Ends at once, as OpenRGB does when its port is still held by the server before it.
const char* ENDING_OPENRGB = "#!/bin/sh\nexit 3\n";

// What the end watch's callback reads and writes from its own thread: a base constructed before
// the statics and so destroyed after them.
struct RestartRecords {
    // Read by the watch's thread when the server ends, moved by the test.
    std::atomic<std::chrono::steady_clock::time_point> clock{std::chrono::steady_clock::now()};
    std::mutex mutex;
    std::vector<std::string> errors;
};

struct RestartFixture : RestartRecords, LaunchFixture {
    RestartFixture() {
        tree.write("module/openrgb", ENDING_OPENRGB);
        fs::permissions(exe, fs::perms::owner_all);
    }
    OpenRgbServerLaunch timed() {
        OpenRgbServerLaunch l = launch();
        l.restart_pause = milliseconds(100);
        l.restart_pause_limit = milliseconds(400);
        l.now = [this] { return clock.load(); };
        l.err = [this](std::string_view s) {
            std::lock_guard lock(mutex);
            errors.emplace_back(s);
        };
        return l;
    }
    void advance(milliseconds by) { clock.store(clock.load() + by); }
    std::vector<std::string> err_lines() {
        std::lock_guard lock(mutex);
        return errors;
    }
    // The pid of the last start, from its spawn line: a server that ends at once may already be
    // reaped and out of the slot by the time the start returns.
    pid_t last_spawned_pid() const {
        static const std::string prefix = "[ARGB Engine] Internal OpenRGB headless server spawned with PID: ";
        for (auto it = out.rbegin(); it != out.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) return static_cast<pid_t>(std::stol(it->substr(prefix.size())));
        }
        return 0;
    }
    // Starts the server and waits for the watch to have dealt with its end: the start again
    // is allowed as the callback's last step.
    pid_t start_and_see_it_end() {
        const std::size_t before = spawned();
        start_openrgb_server(statics, timed());
        if (spawned() == before) return 0;
        const pid_t started = last_spawned_pid();
        EXPECT_TRUE(test::wait_until([&] { return pid() == 0; })) << "the slot is emptied";
        EXPECT_TRUE(test::wait_until([&] { return openrgb_server_start_due(statics).has_value(); }))
            << "a start again is allowed";
        return started;
    }
    std::size_t spawned() const {
        return static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](const std::string& l) {
            return l.rfind("[ARGB Engine] Internal OpenRGB headless server spawned with PID: ", 0) == 0;
        }));
    }
};

bool reaped(pid_t pid) {
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && !fs::exists("/proc/" + std::to_string(pid));
}

}  // namespace

TEST(OpenRgbServer, AServerThatEndsByItselfIsReapedAtOnceAndStartedAgainAfterABoundedPause) {
    RestartFixture f;
    const pid_t first = f.start_and_see_it_end();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(test::wait_until([&] { return reaped(first); })) << "no zombie left";
    EXPECT_TRUE(f.statics.OPENRGB_SERVER_CHILD.lock()->has_value() == false);
    ASSERT_TRUE(test::wait_until([&] { return !f.err_lines().empty(); }));
    EXPECT_EQ(f.err_lines(), std::vector<std::string>{openrgb_server_ended_line(static_cast<std::uint32_t>(first), 3 << 8)});
    EXPECT_FALSE(openrgb_server_answers(f.statics));

    // Each quick end doubles the pause before the next start, up to the bound: 100, 200, 400, 400 ms.
    for (int pause_ms : {100, 200, 400, 400}) {
        SCOPED_TRACE(pause_ms);
        const std::size_t before = f.spawned();
        f.advance(milliseconds(pause_ms - 1));
        start_openrgb_server(f.statics, f.timed());
        EXPECT_EQ(f.spawned(), before) << "too early";
        f.advance(milliseconds(1));
        const pid_t again = f.start_and_see_it_end();
        EXPECT_GT(again, 0);
        EXPECT_EQ(f.spawned(), before + 1);
        EXPECT_TRUE(test::wait_until([&] { return reaped(again); }));
    }
    // A server that ran longer than the bound starts the pauses over.
    f.advance(milliseconds(400));
    f.tree.write("module/openrgb", RECORDING_OPENRGB);
    fs::permissions(f.exe, fs::perms::owner_all);
    start_openrgb_server(f.statics, f.timed());
    const pid_t steady = f.pid();
    ASSERT_GT(steady, 0);
    f.advance(milliseconds(1000));
    ::kill(steady, SIGKILL);
    ASSERT_TRUE(test::wait_until([&] { return f.pid() == 0; }));
    EXPECT_TRUE(test::wait_until([&] { return reaped(steady); }));
    ASSERT_TRUE(test::wait_until([&] { return f.err_lines().size() == 6; }));
    EXPECT_EQ(f.err_lines().back(), openrgb_server_ended_line(static_cast<std::uint32_t>(steady), SIGKILL));
    ASSERT_TRUE(test::wait_until([&] { return openrgb_server_start_due(f.statics).has_value(); }));
    f.advance(milliseconds(100));
    start_openrgb_server(f.statics, f.timed());
    EXPECT_GT(f.pid(), 0) << "after the first pause again";
}

TEST(OpenRgbServer, AStopEndsTheRestartsAndIsNotReportedAsAnEnd) {
    struct Case {
        const char* name;
        bool ended_before_the_stop;
    };
    for (const Case c : {Case{"stopped while running", false}, Case{"stopped after it ended by itself", true}}) {
        SCOPED_TRACE(c.name);
        RestartFixture f;
        if (!c.ended_before_the_stop) {
            f.tree.write("module/openrgb", RECORDING_OPENRGB);
            fs::permissions(f.exe, fs::perms::owner_all);
            start_openrgb_server(f.statics, f.timed());
            ASSERT_GT(f.pid(), 0);
        } else {
            ASSERT_GT(f.start_and_see_it_end(), 0);
            ASSERT_TRUE(test::wait_until([&] { return f.err_lines().size() == 1; }));
        }
        const std::size_t ended_lines = f.err_lines().size();
        (void)stop_openrgb_server(f.statics, [](std::string_view) {});
        EXPECT_EQ(f.err_lines().size(), ended_lines) << "a stop is not an end by itself";
        f.advance(milliseconds(10000));
        start_openrgb_server(f.statics, f.timed());
        EXPECT_EQ(f.pid(), 0) << "never again after a stop";
        EXPECT_EQ(f.spawned(), 1u);
    }
}

TEST(OpenRgbServer, TheEndedLineSaysHowTheServerEnded) {
    struct Case {
        std::optional<int> status;
        const char* how;
    };
    for (const auto& c : {Case{0, "exit code 0"}, Case{1 << 8, "exit code 1"}, Case{SIGSEGV, "signal 11"},
                          Case{std::nullopt, "its end status is unknown"}}) {
        EXPECT_EQ(openrgb_server_ended_line(42, c.status),
                  std::string("[ARGB Engine] Internal OpenRGB headless server (PID: 42) ended by itself (") + c.how +
                      "); it is started again after a pause.");
    }
}

// The server writes to its clients; one that hangs up before its reply must not end it, so it
// starts with SIGPIPE ignored (the program ignores it itself; nothing else is inherited).
TEST(OpenRgbServer, StartsWithSigpipeIgnoredAndNoOtherSignal) {
    LaunchFixture f;
    f.tree.write("module/openrgb",
                 "#!/bin/sh\nd=$(dirname \"$0\")\ngrep -E '^SigIgn:' /proc/$$/status > \"$d/sig.tmp\" && "
                 "mv \"$d/sig.tmp\" \"$d/sig.txt\"\nexec sleep 600\n");
    fs::permissions(f.exe, fs::perms::owner_all);
    start_openrgb_server(f.statics, f.launch());
    ASSERT_GT(f.pid(), 0);
    ASSERT_TRUE(test::wait_for_file(f.tree.path("module/sig.txt")));
    const std::string text = read_text(f.tree.path("module/sig.txt"));
    auto mask = [&](const std::string& name) {
        const auto at = text.find(name + ":");
        return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + name.size() + 1), nullptr, 16);
    };
    EXPECT_EQ(mask("SigIgn"), 1ull << (SIGPIPE - 1)) << text;
}

// Asked for on every retry of a reconnect: once started, a start looks at nothing (not even
// the module) until a start again is due.
TEST(OpenRgbServer, OnceStartedAStartLooksAtNothingUntilAStartAgainIsDue) {
    RestartFixture f;
    int looks = 0;
    auto counted = [&] {
        OpenRgbServerLaunch l = f.timed();
        l.module_installed = [&looks] { return ++looks, true; };
        return l;
    };
    ASSERT_GT(f.pid() == 0 ? f.start_and_see_it_end() : 0, 0);
    looks = 0;
    for (int i = 0; i < 5; ++i) start_openrgb_server(f.statics, counted());
    EXPECT_EQ(looks, 0);
    EXPECT_EQ(f.spawned(), 1u);
    f.advance(milliseconds(100));  // the pause has passed
    start_openrgb_server(f.statics, counted());
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(f.spawned(), 2u);
}

// The server ended by itself and its watch's callback still runs (it has taken the server out
// of the slot): the stop waits for it, and no start again is allowed after the stop.
TEST(OpenRgbServer, AStopWaitsForTheEndWatchOfAServerThatEndedByItself) {
    RestartFixture f;
    test::Gate tail;
    OpenRgbServerLaunch launch = f.timed();
    launch.on_ended = [&tail] { tail.pass(); };
    ASSERT_TRUE(start_openrgb_server(f.statics, launch));
    ASSERT_TRUE(tail.wait_reached());
    EXPECT_EQ(f.pid(), 0);  // out of the slot
    auto stopped = std::async(std::launch::async, [&] { return stop_openrgb_server(f.statics, [](std::string_view) {}); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the stop returned while the watch's callback still ran";
    tail.open();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(openrgb_server_start_due(f.statics), std::nullopt) << "a start again allowed after the stop";
    f.advance(milliseconds(10000));
    EXPECT_FALSE(start_openrgb_server(f.statics, f.timed()));
    EXPECT_EQ(f.spawned(), 1u);
}

// A start again waits for the end watch before it (under the slot's lock, and from a sender
// under the socket's lock). That watch's callback, until it has allowed the start, may take
// such a lock (on_ended stands for it here): the start must never wait for it meanwhile.
TEST(OpenRgbServer, AStartAgainNeverWaitsForTheCallbackOfTheWatchBeforeIt) {
    RestartFixture f;
    std::mutex socket_lock;  // held by the starting sender
    OpenRgbServerLaunch launch = f.timed();
    launch.on_ended = [&socket_lock] { std::lock_guard lock(socket_lock); };
    std::unique_lock held(socket_lock);
    ASSERT_TRUE(start_openrgb_server(f.statics, launch));
    ASSERT_TRUE(test::wait_until([&] { return f.err_lines().size() == 1; }));  // its end is being dealt with
    f.advance(milliseconds(10000));  // past any pause
    auto again = std::async(std::launch::async, [&] { return start_openrgb_server(f.statics, launch); });
    const bool returned = again.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the start waited for the end watch's callback, which waits for the starter's lock";
    held.unlock();
    if (returned) EXPECT_FALSE(again.get()) << "no start again before the callback allowed it";
    // Once the callback is over, the start again goes ahead.
    ASSERT_TRUE(test::wait_until([&] { return openrgb_server_start_due(f.statics).has_value(); }));
    f.advance(milliseconds(10000));
    EXPECT_TRUE(start_openrgb_server(f.statics, launch));
    if (!returned) (void)again.get();
}

// After the stop sequence has begun nothing starts a server: neither a start that comes after
// it nor one that was waiting for the slot while it ran.
TEST(OpenRgbServer, NothingStartsOnceTheStopSequenceHasBegun) {
    for (const bool waiting_for_the_slot : {false, true}) {
        SCOPED_TRACE(waiting_for_the_slot ? "waiting for the slot" : "after the stop");
        LaunchFixture f;
        std::atomic<bool> running{true};
        OpenRgbServerLaunch launch = f.launch();
        launch.services_running = [&running] { return running.load(); };
        std::future<bool> started;
        if (waiting_for_the_slot) {
            auto slot = f.statics.OPENRGB_SERVER_CHILD.lock();
            started = std::async(std::launch::async, [&] { return start_openrgb_server(f.statics, launch); });
            // Let it get past its probe to the slot (it finds the flag clear whenever it gets there).
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            running = false;
        } else {
            running = false;
            started = std::async(std::launch::async, [&] { return start_openrgb_server(f.statics, launch); });
        }
        EXPECT_FALSE(started.get());
        (void)stop_openrgb_server(f.statics, [](std::string_view) {});
        EXPECT_EQ(f.pid(), 0);
        EXPECT_TRUE(f.out.empty()) << f.out.front();
        EXPECT_FALSE(fs::exists(f.tree.path("module/args.txt")));
    }
}

// A module whose "openrgb" is a launcher script leaves nothing running: what it started in its
// process group ends with it, whether the program stops it or the launcher ends by itself.
TEST(OpenRgbServer, WhatALauncherStartedEndsWithItWhenStoppedOrWhenItEndsByItself) {
    struct Case {
        const char* name;
        const char* then;  // what the launcher does once its server runs
        bool stopped;      // the program stops it (else it ends by itself)
    };
    for (const Case& c : {Case{"stopped", "wait", true}, Case{"ended by itself", "exit 3", false}}) {
        SCOPED_TRACE(c.name);
        RestartFixture f;
        f.tree.write("module/openrgb", std::string("#!/bin/sh\nd=$(dirname \"$0\")\nsleep 600 &\n"
                                                   "echo $! > \"$d/child.tmp\" && mv \"$d/child.tmp\" \"$d/child.txt\"\n") +
                                           c.then + "\n");
        fs::permissions(f.exe, fs::perms::owner_all);
        ASSERT_TRUE(start_openrgb_server(f.statics, f.timed()));
        ASSERT_TRUE(test::wait_for_file(f.tree.path("module/child.txt")));
        const pid_t child = static_cast<pid_t>(std::stol(read_text(f.tree.path("module/child.txt"))));
        ASSERT_GT(child, 0);
        if (c.stopped) {
            EXPECT_TRUE(test::process_alive(child));
            (void)stop_openrgb_server(f.statics, [](std::string_view) {});
        } else {
            EXPECT_TRUE(test::wait_until([&] { return openrgb_server_start_due(f.statics).has_value(); }));
        }
        EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(child); })) << child << " still runs";
    }
}

// A user's server that went (the connection to it lost while ours did not run) may be restarting:
// ours takes no port before the grace is over, and a start is due at its end. A server of ours
// that went gives no grace, also when its end was reaped before the loss was seen.
TEST(OpenRgbServer, AServerThatWasNotOursHasItsGraceToComeBackBeforeOursIsStarted) {
    LaunchFixture f;
    const auto lost_at = std::chrono::steady_clock::now();
    auto clock = lost_at;
    OpenRgbServerLaunch launch = f.launch();
    launch.now = [&clock] { return clock; };
    note_openrgb_server_answer(f.statics, true);
    note_openrgb_server_lost(f.statics, milliseconds(30000), lost_at);
    EXPECT_FALSE(openrgb_server_answers(f.statics));
    EXPECT_EQ(openrgb_server_start_due(f.statics), lost_at + milliseconds(30000));
    for (const milliseconds at : {milliseconds(0), milliseconds(1000), milliseconds(29999)}) {
        clock = lost_at + at;
        EXPECT_FALSE(start_openrgb_server(f.statics, launch)) << at.count();
    }
    EXPECT_EQ(f.pid(), 0);
    EXPECT_FALSE(f.statics.OPENRGB_SERVER_LAUNCHED.load());
    clock = lost_at + milliseconds(30000);
    ASSERT_TRUE(start_openrgb_server(f.statics, launch));
    ASSERT_GT(f.pid(), 0);

    // Ours answers; its end is seen (the pid cleared) before the loss of its connection.
    note_openrgb_server_answer(f.statics, true);
    f.statics.OPENRGB_SERVER_PID.store(0);
    note_openrgb_server_lost(f.statics, milliseconds(30000), clock);
    EXPECT_FALSE(openrgb_foreign_return_pending(f.statics, clock));
}
