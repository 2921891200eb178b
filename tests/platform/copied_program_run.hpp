#pragma once
// The real program copied into a test's tree ("app", also its working folder) and started
// there, its data memory limited so that a bound that fails runs it out of memory rather than
// the machine; with its dashboard, the clean exit, and its peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser_host_client.hpp"
#include "platform/sanitizer_build.hpp"
#include "program_run.hpp"
#include "race_reports.hpp"

namespace halvex::test {

// A process's peak resident memory in KiB (VmHWM), or -1.
inline long peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A peak resident memory bound of a plain build, widened for a sanitizer build: that holds freed
// blocks in its quarantine (up to 256 MB) and adds its shadow memory.
inline long peak_rss_bound_kib(long plain_kib) {
#if HALVEX_ADDRESS_SANITIZER
    return plain_kib + 320 * 1024;
#else
    return built_with_thread_sanitizer() ? plain_kib + 320 * 1024 : plain_kib;
#endif
}

struct CopiedProgramRun {
    ProgramRun run;
    Dashboard dash;

    // extra_env as start_program takes it; name names the output files (a second start in the
    // same tree takes another).
    CopiedProgramRun(const TempTree& tree, const std::vector<std::string>& extra_env, const std::string& name = "halvex")
        : run(launch(tree, extra_env, name)) {
        // A sanitizer's own shadow memory would not fit under the limit.
#if !HALVEX_ADDRESS_SANITIZER
        if (!built_with_thread_sanitizer()) {
            const rlimit data{2048ul << 20, 2048ul << 20};
            (void)::prlimit(run.pid, RLIMIT_DATA, &data, nullptr);
        }
#endif
    }
    static ProgramRun launch(const TempTree& tree, const std::vector<std::string>& extra_env, const std::string& name) {
        fs::create_directories(tree.path("app"));
        if (!fs::exists(tree.path("app/halvex"))) fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        return start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), name, extra_env);
    }
    bool started() {
        std::optional<Dashboard> d;
        if (!wait_until([&] { return (d = dashboard_of(run.stdout_text())).has_value(); })) return false;
        dash = *d;
        return true;
    }
    void exit_cleanly() {
        (void)invoke(dash, "exit_application_and_services", nlohmann::json::object());
        const int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

}  // namespace halvex::test
