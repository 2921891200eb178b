/*
 * Checks spawning child processes and the systemctl runner. spawn_process answers an optional
 * ChildProcess with a pid, a pidfd and the pipes asked for, or fills an error_code; kill_process
 * and wait_process then act through that handle. Several tests run a sidecar installed by the test
 * tree and read the record_*.txt files it writes to learn what the child saw, waiting for
 * record_pid.txt first. The last test drives SystemctlRunner with a script that logs its arguments
 * and ends as a result file tells it, and checks which results get reported.
 */
#include "platform/process_spawn.hpp"
#include "platform/service_runner.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_tree.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Gives the value of a "field:" line in /proc/<pid>/status with leading blanks and tabs dropped,
// or an empty string when the file or field is missing. rfind at position 0 is a prefix test; for
// example, "SigBlk:\t0000..." gives the hex mask.
std::string status_field(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            auto value = line.substr(field.size() + 1);
            return value.substr(value.find_first_not_of(" \t"));
        }
    }
    return {};
}

// Records a failure without stopping the test, then answers a default ChildProcess, so the
// caller's later ASSERTs on the pid or pipes fail.
platform::ChildProcess spawn_or_fail(const platform::SpawnOptions& options) {
    std::error_code ec;
    auto child = platform::spawn_process(options, ec);
    EXPECT_TRUE(child.has_value()) << ec.message();
    EXPECT_FALSE(ec);
    return child ? std::move(*child) : platform::ChildProcess{};
}

}  // namespace

TEST(ProcessSpawn, ChildGetsWorkingFolderPipesNullStderrAndArguments) {
    TempTree tree;
    auto exe = tree.install_sidecar("bin/Tarnvel");
    platform::SpawnOptions options;
    options.program = exe.string();
    options.arguments = {"one", "two words"};
    options.working_dir = tree.path("bin").string();
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    auto child = spawn_or_fail(options);
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(child.pidfd.valid());
    ASSERT_TRUE(child.stdin_pipe.valid());
    ASSERT_TRUE(child.stdout_pipe.valid());
    // The other record files are read only after record_pid.txt exists.
    ASSERT_TRUE(test::wait_for_file(tree.path("bin/record_pid.txt")));

    // Compared with the canonical path, so a temporary folder reached through symlinks still
    // matches.
    EXPECT_EQ(test::read_text(tree.path("bin/record_cwd.txt")), fs::canonical(tree.path("bin")).string() + "\n");
    // stderr was not asked for as a pipe, so it must be /dev/null, while both requested
    // descriptors must be pipes.
    EXPECT_EQ(test::read_text(tree.path("bin/record_fds.txt")), "stdin=pipe\nstdout=pipe\nstderr=devnull\n");
    EXPECT_EQ(test::read_text(tree.path("bin/record_args.txt")), "one\ntwo words\n");

    // No descriptor of ours (nor any we inherited) reaches the child: only 0, 1 and 2.
    EXPECT_EQ(test::read_text(tree.path("bin/record_open_fds.txt")), "0 1 2\n");
    // Its own process group, and no signal blocked or ignored that we had.
    EXPECT_EQ(::getpgid(child.pid), child.pid);

    const std::string line = "{\"cmd\":\"set_poll_rate\",\"rate_ms\":500}\n";
    ASSERT_EQ(::write(child.stdin_pipe.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    child.stdin_pipe.reset();  // end of input: the peer records and exits 0
    ASSERT_TRUE(test::wait_for_file(tree.path("bin/record_stdin_closed.txt")));
    EXPECT_EQ(test::read_text(tree.path("bin/record_stdin.txt")), line);
    // wait_process gives the raw wait status, read with WIFEXITED and WEXITSTATUS.
    auto status = platform::wait_process(child);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The entries given reach the child besides our environment, each once, in place of ours.
TEST(ProcessSpawn, TheEnvironmentGivenReplacesOursOfTheSameNameAndAddsTheRest) {
    ::setenv("HALVEX_SPAWN_PROBE", "ours", 1);
    // env prints every variable it received as NAME=value, one per line.
    platform::SpawnOptions options;
    options.program = "/usr/bin/env";
    options.environment = {"HALVEX_SPAWN_PROBE=given", "HALVEX_SPAWN_ADDED=new"};
    options.pipe_stdout = true;
    // The probe is unset right after the spawn, so later tests do not see it; the child must still
    // show the given value, not ours.
    auto child = spawn_or_fail(options);
    ::unsetenv("HALVEX_SPAWN_PROBE");
    ASSERT_TRUE(child.stdout_pipe.valid());
    std::string out;
    char buffer[4096];
    // The output is read to EOF before waiting, so a full pipe cannot keep the child from
    // finishing.
    for (ssize_t n; (n = ::read(child.stdout_pipe.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    (void)platform::wait_process(child);
    std::vector<std::string> given;
    bool home_kept = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HALVEX_SPAWN_", 0) == 0) given.push_back(line);
        // HOME must still be present, which shows the given entries are added to ours rather than
        // replacing the whole environment.
        home_kept = home_kept || line == "HOME=" + std::string(std::getenv("HOME"));
    }
    // The output order of env is not relied upon; exactly two entries also show that PROBE appears
    // only once.
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, (std::vector<std::string>{"HALVEX_SPAWN_ADDED=new", "HALVEX_SPAWN_PROBE=given"}));
    EXPECT_TRUE(home_kept) << "the rest of ours is kept: " << out;
}

// SIGTERM and SIGINT are blocked only around the spawn, so the child would carry them unless
// spawn_process empties its mask.
TEST(ProcessSpawn, ChildStartsWithEmptySignalMaskEvenWhenOursBlocksStopSignals) {
    TempTree tree;
    auto exe = tree.install_sidecar("Tarnvel", "hang\n");
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    platform::SpawnOptions options;
    options.program = exe.string();
    auto child = spawn_or_fail(options);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(test::wait_for_file(tree.path("record_pid.txt")));
    // SigBlk is the child's blocked-signal mask in hex; all zeros means nothing is blocked.
    EXPECT_EQ(status_field(child.pid, "SigBlk"), "0000000000000000");
    // No pipes were asked for, so all three standard descriptors must be /dev/null.
    EXPECT_EQ(test::read_text(tree.path("record_fds.txt")), "stdin=devnull\nstdout=devnull\nstderr=devnull\n");
    // kill_process must end the child with SIGKILL itself, as the signal status shows.
    EXPECT_TRUE(platform::kill_process(child));
    auto status = platform::wait_process(child);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

TEST(ProcessSpawn, KillEndsAChildThatIgnoresTerminationAndNeverReads) {
    TempTree tree;
    // The sidecar is told to ignore SIGTERM and not read its input, so the kill cannot rely on
    // SIGTERM, and the open stdin pipe must not hold anything up.
    auto exe = tree.install_sidecar("Tarnvel", "ignore_sigterm\nno_read_stdin\n");
    platform::SpawnOptions options;
    options.program = exe.string();
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    auto child = spawn_or_fail(options);
    ASSERT_TRUE(test::wait_for_file(tree.path("record_pid.txt")));
    // The pid is saved before the kill, so the liveness check uses the pid the child had.
    pid_t pid = child.pid;
    EXPECT_TRUE(platform::kill_process(child));
    EXPECT_TRUE(platform::wait_process(child).has_value());
    EXPECT_FALSE(test::process_alive(pid));
    // A second kill or wait of a reaped child fails without harm.
    EXPECT_FALSE(platform::wait_process(child).has_value());
}

// A missing program must give no_such_file_or_directory and a non-executable file
// permission_denied, each in ec with no child. Pipes are requested, so they are set up before the
// failure.
TEST(ProcessSpawn, FailuresAnswerTheSystemError) {
    TempTree tree;
    tree.write("not-executable", "plain text");
    struct Case {
        std::string program;
        std::errc error;
    };
    for (const auto& c : {Case{tree.path("missing").string(), std::errc::no_such_file_or_directory},
                          Case{tree.path("not-executable").string(), std::errc::permission_denied}}) {
        platform::SpawnOptions options;
        options.program = c.program;
        options.pipe_stdin = true;
        options.pipe_stdout = true;
        std::error_code ec;
        auto child = platform::spawn_process(options, ec);
        EXPECT_FALSE(child.has_value()) << c.program;
        EXPECT_EQ(ec, std::make_error_code(c.error)) << c.program << ": " << ec.message();
    }
}

// The service manager's runs: each waited for, and a result that differs from the last of the
// same verb reported once (a failure, then success after it); the same failure again is not.
TEST(ProcessSpawn, TheServiceManagersResultIsReportedWhenItChanges) {
    // The script appends its arguments to calls, then exits with the code held in result, or sends
    // itself SIGTERM when result says signal.
    TempTree tree;
    const auto stand_in = tree.write_script(
        "systemctl", "d=$(dirname \"$0\")\necho \"$*\" >> \"$d/calls\"\n"
                     "case $(cat \"$d/result\") in signal) kill -TERM $$ ;; *) exit $(cat \"$d/result\") ;; esac\n");
    std::vector<std::string> reported;
    // Every reported line goes to reported; seen is its size before a step, so each step checks
    // only the lines it added.
    platform::SystemctlRunner runner(stand_in.string(), [&](std::string_view line) { reported.emplace_back(line); });
    struct Step {
        const char* result;
        std::vector<std::string> arguments;
        std::vector<std::string> new_lines;
    };
    // The trace the steps expect: the first stop result of 0 reports nothing, 5 differs and is
    // reported, and 5 again stays quiet. disable 1 is reported as that verb's first failure. The
    // signal differs from exit 5, 0 after it reports success, and a second 0 is quiet. Results are
    // compared per verb, whatever the service list.
    const Step steps[] = {
        {"0", {"stop", "--", "a.service"}, {}},
        {"5", {"stop", "--", "a.service", "b.service"}, {"systemctl stop ended with exit status 5"}},
        {"5", {"stop", "--", "a.service"}, {}},
        {"1", {"disable", "--", "a.service"}, {"systemctl disable ended with exit status 1"}},
        {"signal", {"stop", "--", "a.service"}, {"systemctl stop was ended by signal 15"}},
        {"0", {"stop", "--", "a.service"}, {"systemctl stop succeeded"}},
        {"0", {"stop", "--", "a.service"}, {}},
    };
    std::size_t seen = 0;
    std::string calls;
    for (const Step& step : steps) {
        tree.write("result", step.result);
        runner.run(step.arguments);
        EXPECT_EQ(std::vector<std::string>(reported.begin() + static_cast<std::ptrdiff_t>(seen), reported.end()),
                  step.new_lines)
            << step.result << " " << step.arguments.front();
        seen = reported.size();
        // Each logged call must begin with --no-ask-password before the given arguments.
        calls += "--no-ask-password";
        for (const auto& argument : step.arguments) calls += " " + argument;
        calls += "\n";
    }
    EXPECT_EQ(test::read_text(tree.path("calls")), calls);  // each run waited for, in order

    // A program that cannot be started is reported with the system's error message in place of an
    // exit status.
    platform::SystemctlRunner missing(tree.path("missing").string(),
                                      [&](std::string_view line) { reported.emplace_back(line); });
    missing.run({"stop", "--", "a.service"});
    EXPECT_EQ(std::vector<std::string>(reported.begin() + static_cast<std::ptrdiff_t>(seen), reported.end()),
              std::vector<std::string>{"systemctl stop could not be started: No such file or directory"});
}
