// The probes of the race check's self-test (scripts/check-races.sh --self-test). Each runs only
// when HALVEX_RACE_PROBE names its probe and asserts nothing of the race itself: the self-test
// runs them in the race build and requires the check to fail the racing ones and pass the quiet
// ones. Elsewhere they are skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "program_run.hpp"

namespace halvex::test {
namespace {

std::string probe_asked() {
    const char* probe = std::getenv("HALVEX_RACE_PROBE");
    return probe ? probe : "";
}

long racing_counter = 0;

TEST(RaceCheckProbe, ProbeOfTheRaceCheck) {
    const std::string probe = probe_asked();
    if (probe.empty()) GTEST_SKIP() << "run by the race check's self-test only";
    if (probe == "in-test") {
        std::thread a([] { for (int i = 0; i < 1000; ++i) ++racing_counter; });
        std::thread b([] { for (int i = 0; i < 1000; ++i) ++racing_counter; });
        a.join();
        b.join();
        return;
    }
    TempTree tree;
    ProgramRun run = start_program(tree, fs::path(HALVEX_PEERS_DIR) / "race_probe", {probe}, tree.root(), "probe");
    ASSERT_GT(run.pid, 0);
    const int status = run.wait();
    // A program halted at its race ends with the sanitizer's exit code; the report is what counts.
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
}  // namespace halvex::test
