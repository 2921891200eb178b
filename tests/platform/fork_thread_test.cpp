// The program's fork thread: one thread starts every child, however many threads ask at once,
// and a program that ends while its threads are starting children ends as it meant to and
// takes its children along (their death signal follows the program).
#include "platform/fork_thread.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process_spawn.hpp"
#include "program_run.hpp"
#include "thread_test_support.hpp"

namespace halvex::test {
using platform::ChildProcess;

namespace {

// How many threads of this process carry the name.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (read_text(task.path() / "comm") == name + "\n") ++count;
    }
    return count;
}

}  // namespace

TEST(ForkThread, ThreadsStartingChildrenAtOnceAllGetTheirsFromTheOneForkThread) {
    // The children outlive the threads that asked for them (ChildRegistry's tests show it); here
    // many ask at once, the first of them perhaps the fork thread's first use.
    std::mutex mutex;
    std::vector<ChildProcess> children;
    std::vector<std::thread> threads;
    Gate start;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            start.pass();
            platform::SpawnOptions options;
            options.program = "/bin/cat";
            options.pipe_stdin = true;
            std::error_code ec;
            auto child = platform::spawn_process(options, ec);
            std::lock_guard lock(mutex);
            EXPECT_TRUE(child.has_value()) << ec.message();
            if (child) children.push_back(std::move(*child));
        });
    }
    ASSERT_TRUE(start.wait_reached());
    start.open();
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(children.size(), 8u);
    EXPECT_EQ(threads_named("forker"), 1);
    std::set<pid_t> pids;
    for (auto& child : children) {
        pids.insert(child.pid);
        child.stdin_pipe.reset();
        const auto status = platform::wait_process(child);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    EXPECT_EQ(pids.size(), 8u);
}

TEST(ForkThread, AProgramEndingWhileItsThreadsStartChildrenEndsAndTakesThemAlong) {
    TempTree tree;
    ProgramRun run = start_program(tree, fs::path(HALVEX_PEERS_DIR) / "fork_thread_run", {}, tree.root(), "forks");
    ASSERT_GT(run.pid, 0);
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; })) << "the program did not end";
    run.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.stderr_text();
    std::istringstream pids(run.stdout_text());
    int count = 0;
    for (pid_t pid = 0; pids >> pid; ++count)
        EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << "child " << pid << " outlived the program";
    EXPECT_GE(count, 6);
}

}  // namespace halvex::test
