#include "argb_hardware/conflict_guard.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../platform/test_tree.hpp"
#include "argb_hardware/conflict_tables.hpp"
#include "platform/process_name_cache.hpp"

using namespace halvex;
using argb_hardware::ConflictGuard;
using platform::ProcessInfo;

namespace {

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
    f.server_pid = 4000;
    f.processes = {
        {1, "iCUE.exe", 0, ""},             // pid 1 is never closed
        {self, "iCUE.exe", 0, ""},          // nor this process
        {::getppid(), "gcc.exe", 0, ""},    // nor its parent
        {1200, "iCUE.exe", 0, ""},
        {1300, "gcc", 0, ""},               // a native compiler: not a Windows program
        {1400, "icue", 0, ""},              // matches the name table, but is no ".exe"
        {1500, "ICUE.EXE", 0, ""},
        {1600, "iCUE.exe", 0, ""},          // same name again: closed, listed once
        {4000, "openrgb", 0, ""},           // our internal server
        {4100, "OpenRGB.exe", 0, ""},       // a foreign OpenRGB
        {4200, "openrgb", 0, ""},
        {4300, "bash", 0, ""},
        {4400, "RGBFusion.exe", 0, ""},
    };
    ConflictGuard guard(f.deps());
    auto closed = guard.kill_conflicting_processes();
    EXPECT_EQ(closed, (std::vector<std::string>{"iCUE.exe", "ICUE.EXE", "OpenRGB.exe", "openrgb", "RGBFusion.exe"}));
    EXPECT_EQ(f.closer.closed, (std::vector<pid_t>{1200, 1500, 1600, 4100, 4200, 4400}));
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "[Conflict Guard] Closing conflicting RGB process: iCUE.exe (PID: 1200)",
                           "[Conflict Guard] Closing conflicting RGB process: ICUE.EXE (PID: 1500)",
                           "[Conflict Guard] Closing conflicting RGB process: iCUE.exe (PID: 1600)",
                           "[Conflict Guard] Closing conflicting RGB process: OpenRGB.exe (PID: 4100)",
                           "[Conflict Guard] Closing conflicting RGB process: openrgb (PID: 4200)",
                           "[Conflict Guard] Closing conflicting RGB process: RGBFusion.exe (PID: 4400)",
                       }));
    EXPECT_TRUE(f.services.runs.empty());

    // With no internal server recorded, every OpenRGB is foreign.
    f.server_pid = 0;
    f.processes = {{4000, "openrgb", 0, ""}};
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"openrgb"});
}

TEST(ConflictGuard, InvalidNameBytesAreReplacedBeforeMatchingAndPrinting) {
    GuardFixture f;
    f.processes = {{2100, "bad\xFFname.exe", 0, ""}, {2200, "cam.exe", 0, ""}};
    ConflictGuard guard(f.deps());
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"cam.exe"});
    EXPECT_EQ(argb_hardware::format_name_list({"a\"b", "c\\d", "bad\xEF\xBF\xBD"}),
              "[\"a\\\"b\", \"c\\\\d\", \"bad\xEF\xBF\xBD\"]");
    EXPECT_EQ(argb_hardware::format_name_list({}), "[]");
}

TEST(ConflictWatchdog, StartupPassWithoutConflictsPrintsOnlyTheBanner) {
    GuardFixture f;
    f.running = true;
    f.processes = {{100, "bash", 0, ""}};
    ConflictGuard guard(f.deps(std::chrono::milliseconds(10)));
    std::thread watchdog([&] { guard.conflict_watchdog_thread(); });
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 3;
    }));
    f.running = false;
    guard.wake();
    watchdog.join();
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged.",
                           "[Conflict Guard] Watchdog stopped.",
                       }));
    EXPECT_EQ(f.services.runs.size(), 2u);  // the start-up pass stops the services all the same
    EXPECT_TRUE(f.closer.closed.empty());
}

TEST(ConflictWatchdog, StartupPassAndDetectionPassPrintTheirLists) {
    GuardFixture f;
    f.running = true;
    f.processes = {{1200, "iCUE.exe", 0, ""}, {1300, "OpenRGB.exe", 0, ""}};
    ConflictGuard guard(f.deps(std::chrono::milliseconds(10)));
    std::thread watchdog([&] { guard.conflict_watchdog_thread(); });
    // Once the start-up pass is done, a new conflicting program appears.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 1;
    }));
    {
        std::lock_guard lock(f.mutex);
        f.processes = {{100, "bash", 0, ""}};
    }
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 3;
    }));
    {
        std::lock_guard lock(f.mutex);
        f.processes = {{100, "bash", 0, ""}, {2100, "SignalRgb.exe", 0, ""}};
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
    watchdog.join();
    EXPECT_EQ(f.lines, (std::vector<std::string>{
                           "[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged.",
                           "[Conflict Guard] Closing conflicting RGB process: iCUE.exe (PID: 1200)",
                           "[Conflict Guard] Closing conflicting RGB process: OpenRGB.exe (PID: 1300)",
                           "[Conflict Guard] Suppressed conflicting RGB applications: [\"iCUE.exe\", \"OpenRGB.exe\"]",
                           "[Conflict Guard] Startup cleanup terminated: [\"iCUE.exe\", \"OpenRGB.exe\"]",
                           "[Conflict Guard] Conflicting RGB software detected in background! Closing...",
                           "[Conflict Guard] Closing conflicting RGB process: SignalRgb.exe (PID: 2100)",
                           "[Conflict Guard] Watchdog auto-closed: [\"SignalRgb.exe\"]",
                           "[Conflict Guard] Watchdog stopped.",
                       }));
    EXPECT_EQ(f.closer.closed, (std::vector<pid_t>{1200, 1300, 2100}));
    // Start-up: services before processes (1 pair); detection: processes, then services.
    EXPECT_EQ(f.services.runs.size(), 4u);
}

// A check that fails (the process listing throws) is logged; the watchdog goes on and the
// next check still finds and closes a conflicting program.
TEST(ConflictWatchdog, AFailedCheckIsFollowedByTheNext) {
    GuardFixture f;
    f.running = true;
    auto deps = f.deps(std::chrono::milliseconds(5));
    auto list = deps.list_processes;
    std::atomic<int> calls{0};
    deps.list_processes = [&calls, list]() -> std::vector<ProcessInfo> {
        if (++calls == 2) throw std::bad_alloc();  // the first check after the start-up pass
        return list();
    };
    ConflictGuard guard(deps);
    testing::internal::CaptureStderr();
    std::thread watchdog([&] { guard.conflict_watchdog_thread(); });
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
    watchdog.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Conflict Guard] A watchdog check failed: std::bad_alloc"), std::string::npos) << err;
    EXPECT_EQ(f.closer.closed, std::vector<pid_t>{2100});
    EXPECT_EQ(f.lines.back(), "[Conflict Guard] Watchdog stopped.");
}

TEST(ConflictWatchdog, InternalServerNeverTriggersADetection) {
    GuardFixture f;
    f.running = true;
    f.server_pid = 900;
    f.processes = {{900, "openrgb", 0, ""}};
    ConflictGuard guard(f.deps(std::chrono::milliseconds(5)));
    std::thread watchdog([&] { guard.conflict_watchdog_thread(); });
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.listings >= 5;
    }));
    f.running = false;
    watchdog.join();  // no wake: the cleared flag alone ends it at its next check
    EXPECT_EQ(f.lines.size(), 2u);
    EXPECT_TRUE(f.closer.closed.empty());
}

TEST(ConflictWatchdog, FlagClearedDuringTheSleepEndsItWithoutAnotherListing) {
    GuardFixture f;
    f.running = true;
    ConflictGuard guard(f.deps());  // the real 1.5 s interval
    std::thread watchdog([&] { guard.conflict_watchdog_thread(); });
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(f.mutex);
        return f.lines.size() >= 1 && f.listings >= 1;
    }));
    f.running = false;
    guard.wake();
    watchdog.join();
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

TEST(ConflictWatchdog, KeptNamesAreConfirmedBeforeTheyCount) {
    // The kept list still names a conflict that has since become something else (or is gone):
    // the reread decides, so nothing is reported; a confirmed one is.
    struct Case {
        std::vector<ProcessInfo> kept;
        std::vector<ProcessInfo> now;
        bool present;
    };
    const std::vector<Case> cases{
        {{{100, "bash", 0, ""}}, {{100, "bash", 0, ""}}, false},
        {{{100, "OpenRGB", 0, ""}}, {{100, "bash", 0, ""}}, false},
        {{{100, "iCUE.exe", 0, ""}}, {}, false},
        {{{100, "bash", 0, ""}, {200, "iCUE.exe", 0, ""}}, {{200, "iCUE.exe", 0, ""}}, true},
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
    add(100, "bash", "");
    add(200, "gcc", "");
    add(300, "openrgb", "");  // the internal server
    const std::string root = tree.path("proc").string();
    platform::ProcessNameCache names(root);
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> server{300};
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
    add(400, "wine64-preloade", std::string("C:\\windows\\system32\\ArmouryCrate.exe\0", 37));
    EXPECT_TRUE(guard.conflict_present());
    EXPECT_EQ(guard.kill_conflicting_processes(), std::vector<std::string>{"ArmouryCrate.exe"});
}
