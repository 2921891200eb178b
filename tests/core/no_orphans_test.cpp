// The whole program ended while the Conflict Guard's service-manager run is still going: no
// process it started may outlive it, whether it is asked to stop or killed outright.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "../platform/program_run.hpp"

using namespace halvex;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

const fs::path kHalvexProgram = fs::path(HALVEX_BUILD_DIR) / "halvex";

}  // namespace

TEST(NoOrphans, StopOrKillDuringASlowServiceManagerRunLeavesNothingOfOursBehind) {
    struct Case {
        int signal;
        // A stop signal reaches the tool's whole group, helpers included; after a SIGKILL of
        // the program only the kernel acts, on the program's own children.
        const char* systemctl;
    };
    for (const Case& c : {Case{SIGTERM, "\"$(dirname \"$0\")/slow-sleep\" 60\n"},
                          Case{SIGINT, "trap '' TERM\n\"$(dirname \"$0\")/slow-sleep\" 61 &\nwait\n"},
                          Case{SIGKILL, "exec \"$(dirname \"$0\")/slow-sleep\" 62\n"}}) {
        SCOPED_TRACE(c.signal);
        TempTree tree;
        fs::create_symlink("/bin/sleep", tree.path("slow-sleep"));
        auto systemctl = tree.write_script("systemctl", c.systemctl);
        tree.install_sidecar("work/bin/Tarnvel");
        auto run = test::start_program(tree, kHalvexProgram, {}, tree.path("work"), "run",
                                       {"HALVEX_SYSTEMCTL=" + systemctl.string()});
        ASSERT_GT(run.pid, 0);
        // The watchdog's first service-manager run is under way, and the sidecar runs.
        const std::string sleeper = tree.path("slow-sleep").string();
        ASSERT_TRUE(test::wait_until([&] { return !test::processes_marked(sleeper).empty(); }));
        ASSERT_TRUE(test::wait_for_file(tree.path("work/bin/record_pid.txt")));
        const pid_t sidecar = test::recorded_pid(tree.path("work/bin"));
        EXPECT_TRUE(test::process_alive(sidecar));

        ::kill(run.pid, c.signal);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        // Long before the tool would end by itself, nothing started under the test's folder
        // (tool, its helpers, sidecar) is left.
        EXPECT_TRUE(test::wait_until([&] { return test::processes_marked(tree.root().string()).empty(); }))
            << test::processes_marked(tree.root().string()).size() << " left";
        if (c.signal != SIGKILL) {
            const std::string out = run.stdout_text();
            EXPECT_EQ(test::count_of(out, "[Conflict Guard] Watchdog stopped.\n"), 1u) << out;
            EXPECT_EQ(test::count_of(out, "[Tarnvel Sidecar] Terminating helper child process (PID: " +
                                              std::to_string(sidecar) + ")...\n"),
                      1u)
                << out;
        }
    }
}
