// The lighting commands through the real program's browser host, on a fixture machine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "fixture_machine.hpp"

namespace halvex::argb {
namespace {

using halvex::test::TempTree;
using nlohmann::json;
namespace fs = std::filesystem;

struct LightingProgram {
    TempTree tree;
    std::vector<std::string> env;

    LightingProgram() {
        fs::create_directories(tree.path("app"));
        fs::create_directories(tree.path("work"));
        fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        tree.write("sys/class/dmi/id/board_name", "P\n");
        tree.write("sys/class/dmi/id/board_vendor", "M\n");
        fs::create_directories(tree.path("sys/bus/pci/devices"));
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
        (void)test::invoke(dash, "exit_application_and_services", json::object());
        int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

TEST(LightingWholeProgram, GetArgbStateAnswersTheFixtureMachine) {
    LightingProgram p;
    test::Dashboard dash;
    auto run = p.start("first", dash);
    ASSERT_GT(dash.port, 0);
    json reply = test::invoke(dash, "get_argb_state", json::object());
    const json golden = json::parse(testing::read_file(testing::kGoldenDir + "/first_state.json"));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << run->stdout_text() << run->stderr_text();
    EXPECT_EQ(reply["ok"], golden);
    // Reading the state writes no configuration anywhere.
    EXPECT_FALSE(fs::exists(p.tree.path("app/argb_config.json")));
    EXPECT_FALSE(fs::exists(p.tree.path("work/argb_config.json")));
    EXPECT_FALSE(fs::exists(p.tree.path("home/appdata/Brimsen/argb_config.json")));
    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
