#pragma once
// The real program on the fixture machine (board "P" by "M", graphics card "G" through the
// NVML stand-in), in a temporary tree of its own: program folder app/, current folder work/.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "fixture_machine.hpp"

namespace halvex::argb {

struct LightingProgram {
    test::TempTree tree;
    std::vector<std::string> env;

    LightingProgram() {
        std::filesystem::create_directories(tree.path("app"));
        std::filesystem::create_directories(tree.path("work"));
        std::filesystem::copy_file(std::filesystem::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        tree.write("sys/class/dmi/id/board_name", "P\n");
        tree.write("sys/class/dmi/id/board_vendor", "M\n");
        std::filesystem::create_directories(tree.path("sys/bus/pci/devices"));
        tree.write("nvml.conf", "name=G\n");
        env = {"HALVEX_SYS_ROOT=" + tree.path("sys").string(), "HALVEX_NVML_LIBRARY=" + testing::kNvmlStub,
               "HALVEX_NVML_STUB_CONFIG=" + tree.path("nvml.conf").string()};
    }

    // Starts the program (ended with the returned run) and waits for its dashboard address.
    std::unique_ptr<test::ProgramRun> start(const std::string& name, test::Dashboard& dash) {
        std::unique_ptr<test::ProgramRun> run(
            new test::ProgramRun(test::start_program(tree, tree.path("app/halvex"), {}, tree.path("work"), name, env)));
        std::optional<test::Dashboard> found;
        EXPECT_TRUE(test::wait_until([&] { return (found = test::dashboard_of(run->stdout_text())).has_value(); }))
            << run->stdout_text() << run->stderr_text();
        dash = found.value_or(test::Dashboard{});
        return run;
    }

    static void exit_program(test::ProgramRun& run, const test::Dashboard& dash) {
        (void)test::invoke(dash, "exit_application_and_services", nlohmann::json::object());
        int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

}  // namespace halvex::argb
