// The whole program and the start-up probe, started for real with a scripted sidecar.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "../platform/program_run.hpp"
#include "platform/process_list.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

const fs::path kHalvex = fs::path(HALVEX_BUILD_DIR) / "halvex";
const fs::path kProbe = fs::path(HALVEX_PEERS_DIR) / "startup_probe";

std::string terminate_line(pid_t pid) {
    return "[Tarnvel Sidecar] Terminating helper child process (PID: " + std::to_string(pid) + ")...";
}

// The sidecar may be ended before it came far enough to record itself: its pid is taken from
// the terminate line (0 when there is none).
pid_t pid_from_terminate_line(const std::string& out) {
    const std::string prefix = "[Tarnvel Sidecar] Terminating helper child process (PID: ";
    auto at = out.find(prefix);
    if (at == std::string::npos) return 0;
    return static_cast<pid_t>(std::stol(out.substr(at + prefix.size())));
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& p : platform::list_processes("/proc", platform::ProcessDetails::with_exe))
        if (p.parent_pid == parent) children.push_back(p.pid);
    return children;
}

// The symbolizer a sanitizer's runtime starts to name the frames of a report it weighs against
// its suppressions is the runtime's, not ours, and ends on its own once the program has gone.
// It is told apart only once the program has ended, and by its name, which it keeps to the end:
// listed while the runtime was starting it, between its fork and its exec, it was still a copy
// of the program, and while it ends its executable can no longer be read.
bool is_sanitizer_symbolizer(pid_t pid) {
    return test::read_text("/proc/" + std::to_string(pid) + "/comm") == "llvm-symbolizer\n";
}

}  // namespace

TEST(StartupProcess, StopSignalsEndTheSidecarOnceAndThenTheProgram) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempTree tree;
        // A copy of the program with a sidecar beside it; a second sidecar in bin under the
        // working folder, which is the one to be launched.
        fs::create_directories(tree.path("app"));
        fs::copy_file(kHalvex, tree.path("app/halvex"));
        tree.install_sidecar("app/bin/Tarnvel");
        tree.install_sidecar("work/bin/Tarnvel", "print {\"cpu_temp\":40.5}\nignore_sigterm\n");

        auto run = test::start_program(tree, tree.path("app/halvex"), {}, tree.path("work"));
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(test::wait_for_file(tree.path("work/bin/record_pid.txt")));
        ASSERT_TRUE(test::wait_until([&] { return run.stdout_text().find("Launching") != std::string::npos; }));
        const pid_t sidecar = test::recorded_pid(tree.path("work/bin"));

        EXPECT_EQ(test::read_text(tree.path("work/bin/record_cwd.txt")), tree.path("work/bin").string() + "\n");
        EXPECT_EQ(test::read_text(tree.path("work/bin/record_fds.txt")), "stdin=pipe\nstdout=pipe\nstderr=devnull\n");
        EXPECT_EQ(test::read_text(tree.path("work/bin/record_args.txt")), "");
        EXPECT_FALSE(fs::exists(tree.path("app/bin/record_pid.txt")));

        const std::vector<pid_t> children = children_of(run.pid);
        EXPECT_NE(std::find(children.begin(), children.end(), sidecar), children.end());
        ::kill(run.pid, sig);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        for (pid_t child : children)  // nothing of ours is left
            if (!is_sanitizer_symbolizer(child)) EXPECT_FALSE(test::process_alive(child)) << child;

        const std::string out = run.stdout_text();
        EXPECT_EQ(test::count_of(out, "[Tarnvel Sidecar] Launching embedded helper (hidden): \"bin/Tarnvel\"\n"), 1u)
            << out;
        EXPECT_EQ(test::count_of(out, terminate_line(sidecar) + "\n"), 1u) << out;
        EXPECT_EQ(test::count_of(out, "Terminating"), 1u) << out;
        EXPECT_LT(out.find("Launching"), out.find(terminate_line(sidecar)));
        // The sidecar was reaped, even though it ignores SIGTERM; nothing of ours is left.
        EXPECT_FALSE(test::process_alive(sidecar));
        EXPECT_EQ(test::count_of(run.stderr_text(), "not found in candidate paths"), 0u);
    }
}

TEST(StartupProcess, WithoutASidecarOneLineOnStderrAndStartUpGoesOn) {
    TempTree tree;
    fs::create_directories(tree.path("app"));
    fs::create_directories(tree.path("work"));
    fs::copy_file(kHalvex, tree.path("app/halvex"));
    auto run = test::start_program(tree, tree.path("app/halvex"), {}, tree.path("work"));
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(test::wait_until([&] { return run.stderr_text().find("not found") != std::string::npos; }));
    // Start-up went on: the program is still there until it is asked to end.
    EXPECT_TRUE(test::process_alive(run.pid));
    ::kill(run.pid, SIGTERM);
    int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string err = run.stderr_text();
    EXPECT_EQ(test::count_of(err, "[Tarnvel Sidecar] bin/Tarnvel not found in candidate paths\n"), 1u) << err;
    EXPECT_EQ(test::count_of(err, "[Tarnvel Sidecar]"), 1u) << err;
    EXPECT_EQ(test::count_of(run.stdout_text(), "[Tarnvel Sidecar]"), 0u);
}

// The program starts itself again at once with the web engine's heap chosen (the engine reads
// the choice while its libraries load); a choice the user made stays.
TEST(StartupProcess, TheProgramRunsWithTheWebEngineOnTheSystemHeapUnlessTheUserChose) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {{nullptr, "1"}, {"0", "0"}, {"1", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(not set)");
        TempTree tree;
        fs::create_directories(tree.path("app"));
        fs::create_directories(tree.path("work"));
        fs::copy_file(kHalvex, tree.path("app/halvex"));
        std::vector<std::string> extra;
        if (c.given) extra.push_back(std::string("Malloc=") + c.given);
        auto run = test::start_program(tree, tree.path("app/halvex"), {}, tree.path("work"), "run", extra);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(test::wait_until([&] { return run.stderr_text().find("not found") != std::string::npos; }));
        std::istringstream environment(test::read_text("/proc/" + std::to_string(run.pid) + "/environ"));
        std::vector<std::string> heap;
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable.rfind("Malloc=", 0) == 0) heap.push_back(variable.substr(7));
        EXPECT_EQ(heap, std::vector<std::string>{c.expected});
        EXPECT_EQ(test::read_text("/proc/" + std::to_string(run.pid) + "/cmdline"),
                  tree.path("app/halvex").string() + std::string(1, '\0'));
        EXPECT_EQ(test::read_text("/proc/" + std::to_string(run.pid) + "/comm"), "halvex\n");
        ::kill(run.pid, SIGTERM);
        run.wait();
        EXPECT_EQ(test::count_of(run.stderr_text(), "[Tarnvel Sidecar] bin/Tarnvel not found in candidate paths\n"), 1u)
            << run.stderr_text();
    }
}

TEST(StartupProcess, SidecarThatCannotStartGivesTheFailureLine) {
    TempTree tree;
    tree.write("work/bin/Tarnvel", "not a program");  // exists, but is not executable
    auto run = test::start_program(tree, kProbe, {"wait"}, tree.path("work"));
    ASSERT_TRUE(test::wait_until([&] { return run.stdout_text().find("[Probe] started") != std::string::npos; }));
    ::kill(run.pid, SIGTERM);
    run.wait();
    EXPECT_EQ(test::count_of(run.stderr_text(),
                             "[Tarnvel Sidecar] Failed to spawn child process \"bin/Tarnvel\": Permission denied\n"),
              1u)
        << run.stderr_text();
    EXPECT_EQ(test::count_of(run.stdout_text(), "Terminating"), 0u);
}

TEST(StartupProcess, MainThreadFailureRunsTheStopThenReportsAndExitsWith101) {
    TempTree tree;
    tree.install_sidecar("work/bin/Tarnvel", "no_read_stdin\n");
    auto run = test::start_program(tree, kProbe, {"panic-main"}, tree.path("work"));
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 101);
    const std::string out = run.stdout_text();
    const pid_t sidecar = pid_from_terminate_line(out);
    ASSERT_GT(sidecar, 0) << out;
    EXPECT_EQ(test::count_of(out, terminate_line(sidecar) + "\n"), 1u) << out;
    EXPECT_EQ(test::count_of(run.stderr_text(), "[Halvex] Fatal error on thread 'main': probe failure on the main thread\n"), 1u)
        << run.stderr_text();
    EXPECT_FALSE(test::process_alive(sidecar));
}

TEST(StartupProcess, WorkerThreadFailureStopsServicesOnceAndTheProcessSurvives) {
    TempTree tree;
    tree.install_sidecar("work/bin/Tarnvel");
    auto run = test::start_program(tree, kProbe, {"panic-worker"}, tree.path("work"));
    ASSERT_TRUE(test::wait_until([&] { return run.stdout_text().find("[Probe] survived") != std::string::npos; }));
    const pid_t sidecar = pid_from_terminate_line(run.stdout_text());
    ASSERT_GT(sidecar, 0) << run.stdout_text();
    EXPECT_FALSE(test::process_alive(sidecar));
    EXPECT_TRUE(test::process_alive(run.pid));
    EXPECT_EQ(test::count_of(run.stderr_text(), "[Halvex] Fatal error on thread 'probe-worker': probe failure on a worker thread\n"),
              1u);
    // The watchdog saw the cleared flag and ended.
    ASSERT_TRUE(test::wait_until(
        [&] { return run.stdout_text().find("[Conflict Guard] Watchdog stopped.") != std::string::npos; }));

    // A later stop signal finds every slot empty: no second line.
    ::kill(run.pid, SIGTERM);
    run.wait();
    const std::string out = run.stdout_text();
    EXPECT_EQ(test::count_of(out, "Terminating"), 1u) << out;
    EXPECT_LT(out.find(terminate_line(sidecar)), out.find("[Probe] survived"));
}

TEST(StartupProcess, FullExitEndsOurSidecarAndLeftoversFromOurFoldersThenExitsZero) {
    TempTree tree;
    fs::create_directories(tree.path("app"));
    fs::copy_file(kProbe, tree.path("app/startup_probe"));
    tree.install_sidecar("work/bin/Tarnvel", "ignore_sigterm\nno_read_stdin\n");
    // A leftover sidecar of "an earlier run" inside the program's folder, and a program of the
    // same name elsewhere; this test started both.
    auto leftover_exe = tree.install_sidecar("app/bin/Tarnvel", "hang\n");
    auto elsewhere_exe = tree.install_sidecar("elsewhere/Tarnvel", "hang\n");
    auto leftover = test::start_program(tree, leftover_exe, {}, tree.root(), "leftover");
    auto elsewhere = test::start_program(tree, elsewhere_exe, {}, tree.root(), "elsewhere");
    // And an OpenRGB server left running from the lighting module folder of the probe's data folders.
    const std::string module_dir = "home/localappdata/Halvex/modules/argb";
    auto module_server = test::start_program(tree, tree.install_sidecar(module_dir + "/openrgb", "hang\n"), {},
                                             tree.root(), "module-server");
    ASSERT_TRUE(test::wait_for_file(tree.path("app/bin/record_pid.txt")));
    ASSERT_TRUE(test::wait_for_file(tree.path("elsewhere/record_pid.txt")));
    ASSERT_TRUE(test::wait_for_file(tree.path(module_dir + "/record_pid.txt")));
    // The probe's process tree holds these three and nothing else of the machine.
    test::expose_process(tree, leftover.pid);
    test::expose_process(tree, elsewhere.pid);
    test::expose_process(tree, module_server.pid);

    auto run = test::start_program(tree, tree.path("app/startup_probe"), {"exit-all"}, tree.path("work"));
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = run.stdout_text();
    const pid_t sidecar = pid_from_terminate_line(out);
    ASSERT_GT(sidecar, 0) << out;
    EXPECT_EQ(test::count_of(out, "Terminating"), 1u) << out;
    EXPECT_FALSE(test::process_alive(sidecar));

    int leftover_status = leftover.wait();
    EXPECT_TRUE(WIFSIGNALED(leftover_status) && WTERMSIG(leftover_status) == SIGKILL);
    int module_server_status = module_server.wait();
    EXPECT_TRUE(WIFSIGNALED(module_server_status) && WTERMSIG(module_server_status) == SIGKILL);
    EXPECT_TRUE(test::process_alive(elsewhere.pid));  // same name, not ours: untouched
}

TEST(StartupProcess, MisbehavingSidecarsNeverBlockStartUpOrStop) {
    for (const char* script : {"exit 0\n", "close_stdout\nno_read_stdin\n", "print {\"cpu_temp\":\n",
                               "ignore_sigterm\nno_read_stdin\n", "print_every 1 {\"cpu_temp\":50.0}\nno_read_stdin\n"}) {
        SCOPED_TRACE(script);
        TempTree tree;
        tree.install_sidecar("work/bin/Tarnvel", script);
        auto run = test::start_program(tree, kProbe, {"wait"}, tree.path("work"));
        ASSERT_TRUE(test::wait_until([&] { return run.stdout_text().find("[Probe] started") != std::string::npos; }));
        ASSERT_TRUE(test::wait_for_file(tree.path("work/bin/record_pid.txt")));
        const pid_t sidecar = test::recorded_pid(tree.path("work/bin"));
        ::kill(run.pid, SIGTERM);
        int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // A sidecar that ended by itself was reaped when it ended; the stop ends it only when it
        // came first.
        const std::size_t terminated = test::count_of(run.stdout_text(), terminate_line(sidecar) + "\n");
        if (std::string(script) == "exit 0\n") {
            EXPECT_LE(terminated, 1u) << run.stdout_text();
        } else {
            EXPECT_EQ(terminated, 1u) << run.stdout_text();
        }
        EXPECT_FALSE(test::process_alive(sidecar));
    }
}

TEST(StartupProcess, RealSidecarBesideTheProgramIsLaunchedAndEnded) {
    const fs::path sidecar_exe = fs::path(HALVEX_BUILD_DIR) / "bin" / "Tarnvel";
    if (!fs::exists(sidecar_exe)) GTEST_SKIP() << "no sidecar built";
    TempTree tree;
    fs::create_directories(tree.path("work"));
    // The program itself from the build folder: its bin/ holds the sidecar (candidate 3).
    auto run = test::start_program(tree, kHalvex, {}, tree.path("work"));
    const std::string launch =
        "[Tarnvel Sidecar] Launching embedded helper (hidden): \"" + sidecar_exe.string() + "\"\n";
    ASSERT_TRUE(test::wait_until([&] { return run.stdout_text().find(launch) != std::string::npos; }))
        << run.stdout_text();
    ::kill(run.pid, SIGTERM);
    run.wait();
    const std::string out = run.stdout_text();
    const pid_t sidecar = pid_from_terminate_line(out);
    ASSERT_GT(sidecar, 0) << out;
    EXPECT_EQ(test::count_of(out, "Terminating"), 1u) << out;
    EXPECT_FALSE(test::process_alive(sidecar));
}
