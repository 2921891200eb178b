#include "argb_hardware/conflict_guard.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <thread>

#include "../platform/scripted_pid.hpp"
#include "../platform/test_tree.hpp"
#include "argb_hardware/conflict_tables.hpp"
#include "platform/child_slot.hpp"
#include "platform/process_name_cache.hpp"
#include "platform/process_spawn.hpp"

using namespace halvex;
using argb_hardware::ConflictGuard;
using platform::ProcessInfo;

namespace {

using test::scripted_pid;
std::string closing_line(const std::string& name, int n) {
    return "[Conflict Guard] Closing conflicting RGB process: " + name + " (PID: " + std::to_string(scripted_pid(n)) +
           ")";
}

// Records each close and, like a real one, takes the process off the scripted list.
struct RecordingCloser : platform::ProcessCloser {
    std::mutex* list_mutex = nullptr;
    std::vector<ProcessInfo>* list = nullptr;
    std::vector<pid_t> closed;
    bool close(pid_t pid) override {
        std::lock_guard lock(*list_mutex);
        closed.push_back(pid);
        std::erase_if(*list, [&](const ProcessInfo& p) { return p.pid == pid; });
        return true;
    }
};

struct RecordingServices : platform::ServiceRunner {
    std::mutex mutex;
    std::vector<std::vector<std::string>> runs;
    void run(const std::vector<std::string>& arguments) override {
        std::lock_guard lock(mutex);
        runs.push_back(arguments);
    }
};

// A guard on a scripted process list; every pass answers the current script.
struct GuardFixture {
    std::mutex mutex;
    std::vector<ProcessInfo> processes;
    int listings = 0;
    RecordingCloser closer;
    RecordingServices services;
    std::vector<std::string> lines;
    std::atomic<bool> running{false};
    std::atomic<std::uint32_t> server_pid{0};

    argb_hardware::ConflictGuardDeps deps(std::chrono::milliseconds interval = std::chrono::milliseconds(1500)) {
        closer.list_mutex = &mutex;
        closer.list = &processes;
        argb_hardware::ConflictGuardDeps d;
        d.list_processes = [this] {
            std::lock_guard lock(mutex);
            ++listings;
            return processes;
        };
        d.closer = &closer;
        d.services = &services;
        d.out = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        d.services_running = &running;
        d.openrgb_server_pid = &server_pid;
        d.interval = interval;
        return d;
    }
};

}  // namespace

TEST(ConflictTables, HaveTheirShape) {
    EXPECT_EQ(argb_hardware::CONFLICTING_SERVICES.front(), "EasyTuneEngineService");
    EXPECT_EQ(argb_hardware::CONFLICTING_SERVICES.back(), "OpenRGB");
    std::set<std::string_view> unique;
    for (auto name : argb_hardware::CONFLICTING_PROCESSES) {
        EXPECT_TRUE(unique.insert(name).second) << name;
        ASSERT_GT(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ".exe") << name;
        EXPECT_EQ(name.substr(0, name.size() - 4).find(".exe"), std::string_view::npos) << name;
        for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    }
}

TEST(ConflictMatcher, IgnoresCaseAndExeEndingOnEitherSide) {
    struct Case {
        const char* name;
        bool conflicting;
    };
    for (const auto& c : {
             Case{"iCUE.exe", true}, Case{"ICUE.EXE", true}, Case{"icue", true}, Case{"icue.exe.exe", true},
             Case{"  icue.exe ", true}, Case{"icue2.exe", false}, Case{"gcc", true}, Case{"gcc.exe", true},
             Case{"Razer Synapse 3.exe", true}, Case{"razer synapse 3", true}, Case{"razer", false},
             Case{"openrgb.exe", false}, Case{"", false}, Case{".exe", false}, Case{"cam.exe", true},
             Case{"camera.exe", false}, Case{"msi.centralserver", true},
         }) {
        EXPECT_EQ(argb_hardware::is_conflicting_process(c.name), c.conflicting) << '"' << c.name << '"';
    }
}

TEST(ConflictGuard, ServicesAreStoppedAndDisabledInTableOrderByArgumentList) {
    GuardFixture f;
    ConflictGuard guard(f.deps());
    guard.stop_conflicting_services();
    ASSERT_EQ(f.services.runs.size(), 2u);
    EXPECT_EQ(f.services.runs[0][0], "stop");
    EXPECT_EQ(f.services.runs[1][0], "disable");
    for (const auto& run : f.services.runs) {
        ASSERT_EQ(run.size(), 2u + 49u);
        EXPECT_EQ(run[1], "--");
        for (std::size_t i = 0; i < 49; ++i) EXPECT_EQ(run[2 + i], argb_hardware::CONFLICTING_SERVICES[i]);
    }
    EXPECT_EQ(f.services.runs[0][2 + 32], "Corsair Device Control Service");  // one argument, blanks kept
}

TEST(ConflictGuard, ScriptedListEndsInExactlyTheExpectedClosesAndLines) {
    GuardFixture f;
    const pid_t self = ::getpid();
    f.server_pid = scripted_pid(4000);
    f.processes = {
        {1, "iCUE.exe", 0, ""},             // pid 1 is never closed
        {self, "iCUE.exe", 0, ""},          // nor this process
        {::getppid(), "gcc.exe", 0, ""},    // nor its parent
        {scripted_pid(1200), "iCUE.exe", 0, ""},
        {scripted_pid(1300), "gcc", 0, ""},               // a native compiler: not a Windows program
        {scripted_pid(1400), "icue", 0, ""},              // matches the name table, but is no ".exe"
        {scripted_pid(1500), "ICUE.EXE", 0, ""},
        {scripted_pid(1600), "iCUE.exe", 0, ""},          // same name again: closed, listed once
        {scripted_pid(4000), "openrgb", 0, ""},           // our internal server
        {scripted_pid(4100), "OpenRGB.exe", 0, ""},       // a foreign OpenRGB
        {scripted_pid(4200), "openrgb", 0, ""},
        {scripted_pid(4300), "bash", 0, ""},
        {scripted_pid(4400), "RGBFusion.exe", 0, ""},
    };
    ConflictGuard guard(f.deps());
    auto closed = guard.kill_conflicting_processes();
    EXPECT_EQ(closed, (std::vector<std::string>{"iCUE.exe", "ICUE.EXE", "OpenRGB.exe", "openrgb", "RGBFusion.exe"}));
    EXPECT_EQ(f.closer.closed, (std::vector<pid_t>{scripted_pid(1200), scripted_pid(1500), scripted_pid(1600),
                                                   scripted_pid(4100), scripted_pid(4200), scripted_pid(4400)}));
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           closing_line("iCUE.exe", 1200),
                           closing_line("ICUE.EXE", 1500),
                           closing_line("iCUE.exe", 1600),
                           closing_line("OpenRGB.exe", 4100),
                           closing_line("openrgb", 4200),
                           closing_line("RGBFusion.exe", 4400),
                       }));
    EXPECT_TRUE(f.services.runs.empty());

    // With no internal server recorded, every OpenRGB is foreign.
    f.server_pid = 0;
    f.processes = {{scripted_pid(4000), "openrgb", 0, ""}};
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"openrgb"});
}

TEST(ConflictGuard, OurOwnChildIsSparedBeforeItsPidIsRecorded) {
    // A server just spawned by the launcher shows in the process list while the recorded pid
    // still says none runs: the guard reads /proc and finds it is our own child.
    test::TempTree tree;
    const std::filesystem::path exe = tree.path("module/openrgb");
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file("/bin/sleep", exe);
    platform::SpawnOptions options;
    options.program = exe.string();
    options.arguments = {"600"};
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    ASSERT_TRUE(child) << ec.message();
    const pid_t foreign = 99999999;  // no such process: nobody's child

    GuardFixture f;
    auto deps = f.deps();
    deps.list_processes = [&] {
        std::vector<ProcessInfo> seen;
        for (auto& p : platform::list_processes("/proc"))
            if (p.pid == child->pid) seen.push_back(p);
        seen.push_back({foreign, "openrgb", 0, ""});
        return seen;
    };
    deps.is_own_child = [](pid_t pid) { return platform::is_child_of_this_process("/proc", pid); };
    ConflictGuard guard(std::move(deps));
    ASSERT_EQ(f.server_pid.load(), 0u);
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"openrgb"});
    EXPECT_EQ(f.closer.closed, std::vector<pid_t>{foreign}) << "our own child was closed";
    EXPECT_TRUE(test::process_alive(child->pid));
    platform::end_child(*child);
}

namespace {

// A real process named `name` (a copy of sleep), ended with the test.
struct NamedSleeper {
    test::TempTree tree;
    std::optional<platform::ChildProcess> child;
    explicit NamedSleeper(const std::string& name) {
        const std::filesystem::path exe = tree.path(name);
        std::filesystem::copy_file("/bin/sleep", exe);
        platform::SpawnOptions options;
        options.program = exe.string();
        options.arguments = {"600"};
        std::error_code ec;
        child = platform::spawn_process(options, ec);
    }
    ~NamedSleeper() {
        if (child) platform::end_child(*child);
    }
    pid_t pid() const { return child ? child->pid : 0; }
};

}  // namespace

// The listing read a conflicting process under a pid that, by the time the guard holds it,
// belongs to another process (the one listed ended and its pid went to the next process
// started): the process now holding the pid is read afresh and, not being a conflict, left.
TEST(ConflictGuard, APidTakenByAnotherProcessBeforeItIsHeldIsNeverTouched) {
    NamedSleeper innocent("sleep");
    NamedSleeper conflict("iCUE.exe");
    ASSERT_GT(innocent.pid(), 0);
    ASSERT_GT(conflict.pid(), 0);
    GuardFixture f;
    platform::PidfdProcessCloser closer;
    auto deps = f.deps();
    deps.closer = &closer;
    // What the listing saw: both named like another maker's program.
    deps.list_processes = [&] {
        return std::vector<ProcessInfo>{{innocent.pid(), "iCUE.exe", 0, ""}, {conflict.pid(), "iCUE.exe", 0, ""}};
    };
    deps.read_process = [](pid_t pid) { return platform::read_process("/proc", pid); };
    ConflictGuard guard(std::move(deps));
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"iCUE.exe"});
    EXPECT_TRUE(test::process_alive(innocent.pid())) << "a process that took a listed pid was closed";
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(conflict.pid()); }));
    EXPECT_EQ(f.lines, std::vector<std::string>{"[Conflict Guard] Closing conflicting RGB process: iCUE.exe (PID: " +
                                                std::to_string(conflict.pid()) + ")"});
}

// A process table in which pids are reused: a process that ends leaves its pid to the next
// one started. Each close (a real one waits up to a second) lets the script end a listed
// process and start an unrelated one under its pid before the next close comes.
TEST(ConflictGuard, AListedProcessReplacedBeforeItsCloseIsNotTheOneClosed) {
    struct Process {
        std::string name;
        int identity;  // which process this is, whatever its pid
    };
    // Holding a process notes which one it is; a close of what is held reaches it only while it
    // still runs, a close by pid whichever process has the pid now.
    struct ReusingTable : platform::ProcessCloser {
        std::map<pid_t, Process> table;
        std::map<pid_t, int> held_identity;
        int next_identity = 100;
        std::vector<int> ended;  // identities
        std::function<void()> during_close;
        bool close(pid_t pid) override {
            if (!table.count(pid)) return false;
            ended.push_back(table[pid].identity);
            table.erase(pid);
            if (during_close) std::exchange(during_close, nullptr)();
            return true;
        }
        std::optional<platform::HeldProcess> hold(pid_t pid) override {
            if (!table.count(pid)) return std::nullopt;
            held_identity[pid] = table[pid].identity;
            return platform::HeldProcess{pid, platform::UniqueFd()};
        }
        bool close_held(platform::HeldProcess& process) override {
            auto it = table.find(process.pid);
            if (it == table.end() || it->second.identity != held_identity[process.pid]) return false;  // ended
            return close(process.pid);
        }
    } table;
    const pid_t first = scripted_pid(700), second = scripted_pid(701);
    table.table = {{first, {"iCUE.exe", 1}}, {second, {"RGBFusion.exe", 2}}};
    // While the first is being closed, the second ends by itself and an unrelated program
    // starts under its pid.
    table.during_close = [&] { table.table[second] = {"notepad.exe", table.next_identity++}; };

    GuardFixture f;
    auto deps = f.deps();
    deps.closer = &table;
    deps.list_processes = [&] {
        std::vector<ProcessInfo> listed;
        for (const auto& [pid, process] : table.table) listed.push_back({pid, process.name, 0, ""});
        return listed;
    };
    deps.read_process = [&](pid_t pid) {
        auto it = table.table.find(pid);
        return it == table.table.end() ? ProcessInfo{} : ProcessInfo{pid, it->second.name, 0, ""};
    };
    ConflictGuard guard(std::move(deps));
    (void)guard.kill_conflicting_processes();
    EXPECT_EQ(table.ended, std::vector<int>{1}) << "the program that took a listed pid was closed";
    ASSERT_TRUE(table.table.count(second));
    EXPECT_EQ(table.table[second].name, "notepad.exe");
}

TEST(ConflictGuard, InvalidNameBytesAreReplacedBeforeMatchingAndPrinting) {
    GuardFixture f;
    f.processes = {{scripted_pid(2100), "bad\xFFname.exe", 0, ""}, {scripted_pid(2200), "cam.exe", 0, ""}};
    ConflictGuard guard(f.deps());
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"cam.exe"});
    EXPECT_EQ(argb_hardware::format_name_list({"a\"b", "c\\d", "bad\xEF\xBF\xBD"}),
              "[\"a\\\"b\", \"c\\\\d\", \"bad\xEF\xBF\xBD\"]");
    EXPECT_EQ(argb_hardware::format_name_list({}), "[]");
}

TEST(ConflictWatchdog, StartupPassWithoutConflictsPrintsOnlyTheBanner) {
    GuardFixture f;
    f.processes = {{scripted_pid(100), "bash", 0, ""}};
    ConflictGuard guard(f.deps(std::chrono::milliseconds(10)));
    guard.start_conflict_watchdog();  // sets the flag and starts the thread
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 3;
    }));
    f.running = false;
    guard.wake();
    guard.await_stopped(std::chrono::seconds(60));
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged.",
                           "[Conflict Guard] Watchdog stopped.",
                       }));
    EXPECT_EQ(f.services.runs.size(), 2u);  // the start-up pass stops the services all the same
    EXPECT_TRUE(f.closer.closed.empty());
}

TEST(ConflictWatchdog, StartupPassAndDetectionPassPrintTheirLists) {
    GuardFixture f;
    f.processes = {{scripted_pid(1200), "iCUE.exe", 0, ""}, {scripted_pid(1300), "OpenRGB.exe", 0, ""}};
    ConflictGuard guard(f.deps(std::chrono::milliseconds(10)));
    guard.start_conflict_watchdog();  // sets the flag and starts the thread
    // Once the start-up pass is done, a new conflicting program appears.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 1;
    }));
    {
        std::lock_guard lock(f.mutex);
        f.processes = {{scripted_pid(100), "bash", 0, ""}};
    }
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 3;
    }));
    {
        std::lock_guard lock(f.mutex);
        f.processes = {{scripted_pid(100), "bash", 0, ""}, {scripted_pid(2100), "SignalRgb.exe", 0, ""}};
    }
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.lines.size() >= 8;
    }));
    // A few more quiet iterations: the closed program is gone, nothing more happens.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 8;
    }));
    f.running = false;
    guard.wake();
    guard.await_stopped(std::chrono::seconds(60));
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged.",
                           closing_line("iCUE.exe", 1200),
                           closing_line("OpenRGB.exe", 1300),
                           "[Conflict Guard] Suppressed conflicting RGB applications: [\"iCUE.exe\", \"OpenRGB.exe\"]",
                           "[Conflict Guard] Startup cleanup terminated: [\"iCUE.exe\", \"OpenRGB.exe\"]",
                           "[Conflict Guard] Conflicting RGB software detected in background! Closing...",
                           closing_line("SignalRgb.exe", 2100),
                           "[Conflict Guard] Watchdog auto-closed: [\"SignalRgb.exe\"]",
                           "[Conflict Guard] Watchdog stopped.",
                       }));
    EXPECT_EQ(f.closer.closed, (std::vector<pid_t>{scripted_pid(1200), scripted_pid(1300), scripted_pid(2100)}));
    // Start-up: services before processes (1 pair); detection: processes, then services.
    EXPECT_EQ(f.services.runs.size(), 4u);
}

// A check that fails (the process listing throws) is logged; the watchdog goes on and the
// next check still finds and closes a conflicting program.
TEST(ConflictWatchdog, AFailedCheckIsFollowedByTheNext) {
    GuardFixture f;
    auto deps = f.deps(std::chrono::milliseconds(5));
    auto list = deps.list_processes;
    std::atomic<int> calls{0};
    deps.list_processes = [&calls, list]() -> std::vector<ProcessInfo> {
        if (++calls == 2) throw std::bad_alloc();  // the first check after the start-up pass
        return list();
    };
    ConflictGuard guard(deps);
    testing::internal::CaptureStderr();
    guard.start_conflict_watchdog();  // sets the flag and starts the thread
    ASSERT_TRUE(test::wait_until([&] { return calls.load() >= 3; }));
    {
        std::lock_guard lock(f.mutex);
        f.processes = {{2100, "SignalRgb.exe", 0, ""}};
    }
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return !f.lines.empty() && f.lines.back().rfind("[Conflict Guard] Watchdog auto-closed", 0) == 0;
    }));
    f.running = false;
    guard.wake();
    guard.await_stopped(std::chrono::seconds(60));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Conflict Guard] A watchdog check failed: std::bad_alloc"), std::string::npos) << err;
    EXPECT_EQ(f.closer.closed, std::vector<pid_t>{2100});
    EXPECT_EQ(f.lines.back(), "[Conflict Guard] Watchdog stopped.");
}

TEST(ConflictWatchdog, InternalServerNeverTriggersADetection) {
    GuardFixture f;
    f.server_pid = scripted_pid(900);
    f.processes = {{scripted_pid(900), "openrgb", 0, ""}};
    ConflictGuard guard(f.deps(std::chrono::milliseconds(5)));
    guard.start_conflict_watchdog();  // sets the flag and starts the thread
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 5;
    }));
    f.running = false;
    guard.await_stopped(std::chrono::seconds(60));  // no wake: the cleared flag alone ends it at its next check
    EXPECT_EQ(f.lines.size(), 2u);
    EXPECT_TRUE(f.closer.closed.empty());
}

TEST(ConflictWatchdog, FlagClearedDuringTheSleepEndsItWithoutAnotherListing) {
    GuardFixture f;
    ConflictGuard guard(f.deps());  // the real 1.5 s interval
    guard.start_conflict_watchdog();  // sets the flag and starts the thread
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.lines.size() >= 1 && f.listings >= 1;
    }));
    f.running = false;
    guard.wake();
    guard.await_stopped(std::chrono::seconds(60));
    EXPECT_EQ(f.listings, 1);  // only the start-up pass listed
    EXPECT_EQ(f.lines.back(), "[Conflict Guard] Watchdog stopped.");
}

TEST(ConflictWatchdog, StartsOnceAndOnlyWhenTheFlagWasClear) {
    GuardFixture f;
    ConflictGuard guard(f.deps(std::chrono::milliseconds(5)));
    f.running = true;
    guard.start_conflict_watchdog();  // flag already set: nothing starts
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(f.listings, 0);

    f.running = false;
    guard.start_conflict_watchdog();
    EXPECT_TRUE(f.running);
    guard.start_conflict_watchdog();  // second call: nothing more
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 2;
    }));
    f.running = false;
    guard.wake();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return !f.lines.empty() && f.lines.back() == "[Conflict Guard] Watchdog stopped.";
    }));
    std::lock_guard lock(f.mutex);
    EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(),
                         "[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged."),
              1);
}

// A stop that clears the flag without waiting, then a start again: the watchdog of before is
// ended and waited for by the start, so that one watchdog looks, not two, and the old one's end
// does not mark the new one stopped.
TEST(ConflictWatchdog, AStartAgainEndsTheWatchdogAStopDidNotWaitFor) {
    GuardFixture f;
    std::set<std::thread::id> looking;
    auto deps = f.deps(std::chrono::milliseconds(5));
    deps.list_processes = [&f, &looking] {
        std::lock_guard lock(f.mutex);
        ++f.listings;
        looking.insert(std::this_thread::get_id());
        return f.processes;
    };
    ConflictGuard guard(std::move(deps));
    guard.start_conflict_watchdog();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 2;
    }));
    f.running = false;  // a stop that neither wakes nor waits for the watchdog
    guard.start_conflict_watchdog();
    {
        std::lock_guard lock(f.mutex);
        EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "[Conflict Guard] Watchdog stopped."), 1)
            << "the watchdog of before still ran when the new one started";
        looking.clear();
    }
    const int listed = f.listings;
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= listed + 10;
    }));
    {
        std::lock_guard lock(f.mutex);
        EXPECT_EQ(looking.size(), 1u) << "two watchdogs looked side by side";
    }
    // The new watchdog is the running one: a bounded stop waits for it and finds it ended.
    f.running = false;
    guard.wake();
    guard.await_stopped(std::chrono::seconds(60));
    std::lock_guard lock(f.mutex);
    EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "[Conflict Guard] Watchdog stopped."), 2);
    EXPECT_EQ(f.lines.back(), "[Conflict Guard] Watchdog stopped.");
}

namespace {

// The watchdog thread's very last step: an object of its own thread that is destroyed when
// the thread ends, a little after the thread's last line.
std::atomic<bool> watchdog_thread_ended{false};
struct EndOfWatchdogThread {
    ~EndOfWatchdogThread() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // holds the window open
        watchdog_thread_ended.store(true);
    }
};

}  // namespace

TEST(ConflictWatchdog, AStopWaitsForTheThreadToHaveEnded) {
    GuardFixture f;
    auto deps = f.deps(std::chrono::milliseconds(5));
    deps.out = [&f](std::string_view line) {
        thread_local EndOfWatchdogThread end_of_thread;
        (void)end_of_thread;
        std::lock_guard lock(f.mutex);
        f.lines.emplace_back(line);
    };
    auto guard = std::make_unique<ConflictGuard>(std::move(deps));
    guard->start_conflict_watchdog();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 2;
    }));
    f.running = false;
    guard->wake();
    guard->await_stopped(std::chrono::seconds(60));
    EXPECT_TRUE(watchdog_thread_ended.load()) << "the stop let go while the watchdog's thread still ran";
    guard.reset();  // nothing of the guard is used after this
    EXPECT_EQ(f.lines.back(), "[Conflict Guard] Watchdog stopped.");

    // A guard that goes while its watchdog runs ends it first.
    GuardFixture g;
    auto running = std::make_unique<ConflictGuard>(g.deps(std::chrono::milliseconds(5)));
    running->start_conflict_watchdog();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(g.mutex);
        return g.listings >= 2;
    }));
    running.reset();
    EXPECT_FALSE(g.running.load());
    EXPECT_EQ(g.lines.back(), "[Conflict Guard] Watchdog stopped.");
}

TEST(ConflictWatchdog, KeptNamesAreConfirmedBeforeTheyCount) {
    // The kept list still names a conflict that has since become something else (or is gone):
    // the reread decides, so nothing is reported; a confirmed one is.
    struct Case {
        std::vector<ProcessInfo> kept;
        std::vector<ProcessInfo> now;
        bool present;
    };
    const std::vector<Case> cases{
        {{{scripted_pid(100), "bash", 0, ""}}, {{scripted_pid(100), "bash", 0, ""}}, false},
        {{{scripted_pid(100), "OpenRGB", 0, ""}}, {{scripted_pid(100), "bash", 0, ""}}, false},
        {{{scripted_pid(100), "iCUE.exe", 0, ""}}, {}, false},
        {{{scripted_pid(100), "bash", 0, ""}, {scripted_pid(200), "iCUE.exe", 0, ""}},
         {{scripted_pid(200), "iCUE.exe", 0, ""}},
         true},
    };
    for (const auto& c : cases) {
        GuardFixture f;
        int rereads = 0;
        auto deps = f.deps();
        deps.watch_processes = [&] { return c.kept; };
        deps.reread_process = [&](pid_t pid) {
            ++rereads;
            for (auto& p : c.now)
                if (p.pid == pid) return p;
            return ProcessInfo{};
        };
        ConflictGuard guard(std::move(deps));
        EXPECT_EQ(guard.conflict_present(), c.present);
        EXPECT_EQ(f.listings, 0);  // the full listing is left for the closing pass
        EXPECT_LE(rereads, 1);
    }
}

TEST(ConflictWatchdog, KeptNamesOnAFixtureTreeFindWhatAFullListingFinds) {
    test::TempTree tree;
    auto add = [&](int pid, const std::string& comm, const std::string& cmdline) {
        tree.write("proc/" + std::to_string(pid) + "/comm", comm + "\n");
        tree.write("proc/" + std::to_string(pid) + "/cmdline", cmdline);
    };
    add(1, "systemd", "");
    add(scripted_pid(100), "bash", "");
    add(scripted_pid(200), "gcc", "");
    add(scripted_pid(300), "openrgb", "");  // the internal server
    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache names(root);
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> server{static_cast<std::uint32_t>(scripted_pid(300))};
    argb_hardware::ConflictGuardDeps deps;
    deps.list_processes = [&] { return platform::list_processes(root); };
    deps.watch_processes = [&] { return names.refresh(); };
    deps.reread_process = [&](pid_t pid) { return names.reread(pid); };
    deps.services_running = &running;
    deps.openrgb_server_pid = &server;
    deps.out = [](std::string_view) {};
    ConflictGuard guard(std::move(deps));
    for (int pass = 0; pass < 12; ++pass) EXPECT_FALSE(guard.conflict_present());
    // A Windows program under Wine appears: found on the next look, as by a full listing.
    add(scripted_pid(400), "wine64-preloade", std::string("C:\\windows\\system32\\ArmouryCrate.exe\0", 37));
    EXPECT_TRUE(guard.conflict_present());
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"ArmouryCrate.exe"});
}
