// The signal thread, in a program of its own (build/peers/signal_thread_run): a stop signal
// sent to the program, which has other threads, runs the handler once on the signal thread and
// then ends the program by that signal; a signal sent from inside the handler, or arriving
// while the handler runs, neither runs it again nor changes how the program ends.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "program_run.hpp"

namespace halvex::test {

namespace {

ProgramRun start_signal_program(const TempTree& tree, const std::string& mode) {
    ProgramRun run = start_program(tree, fs::path(HALVEX_PEERS_DIR) / "signal_thread_run", {mode}, tree.root(), "signals");
    EXPECT_GT(run.pid, 0);
    EXPECT_TRUE(wait_until([&] { return run.stdout_text().find("ready\n") != std::string::npos; })) << run.stderr_text();
    return run;
}

// The program's end, waited for generously; -1 when it did not end.
int wait_end(ProgramRun& run) {
    int status = -1;
    const bool ended = wait_until([&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; });
    if (!ended) return -1;
    run.pid = -1;
    return status;
}

// The program ended by sig, with the handler run once on the signal thread.
void expect_handled_once_and_ended_by(ProgramRun& run, int sig) {
    const int status = wait_end(run);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << run.stderr_text();
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(run.stdout_text(), "ready\nhandler on signals\n");
}

// Whether sig is pending for the whole process (sent to it, not yet taken by any thread).
bool pending_for_process(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

}  // namespace

TEST(SignalThread, EachStopSignalRunsTheHandlerOnceOnTheSignalThreadThenEndsTheProgramByIt) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        TempTree tree;
        ProgramRun run = start_signal_program(tree, "wait");
        ASSERT_EQ(::kill(run.pid, sig), 0);
        expect_handled_once_and_ended_by(run, sig);
    }
}

TEST(SignalThread, AStopSentFromTheHandlerItselfRunsItNoSecondTime) {
    TempTree tree;
    ProgramRun run = start_signal_program(tree, "self");
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    expect_handled_once_and_ended_by(run, SIGTERM);
}

TEST(SignalThread, AStopArrivingWhileTheHandlerRunsRunsItNoSecondTime) {
    TempTree tree;
    ProgramRun run = start_signal_program(tree, "held");
    ASSERT_EQ(::kill(run.pid, SIGHUP), 0);
    ASSERT_TRUE(wait_until([&] { return run.stdout_text().find("handler on") != std::string::npos; }));
    // A second stop while the handler is held: it waits, taken by no thread of the program.
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return pending_for_process(run.pid, SIGTERM); }));
    tree.write("release", "");
    expect_handled_once_and_ended_by(run, SIGHUP);
}

}  // namespace halvex::test
