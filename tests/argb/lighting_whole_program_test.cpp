// The lighting commands through the real program's browser host, on a fixture machine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "argb/argb_config_reader.hpp"
#include "fixture_machine.hpp"
#include "lighting_program.hpp"

namespace halvex::argb {
namespace {

using halvex::test::TempTree;
using nlohmann::json;
namespace fs = std::filesystem;

// The program is started on the "first" fixture and asked for its state over the dashboard. The
// reply must equal the golden file, with only the connection flag forced to false.
TEST(LightingWholeProgram, GetArgbStateAnswersTheFixtureMachine) {
    LightingProgram p;
    test::Dashboard dash;
    auto run = p.start("first", dash);
    // A port above zero shows the dashboard came up. Every later invoke needs it.
    ASSERT_GT(dash.port, 0);
    json reply = test::invoke(dash, "get_argb_state", json::object());
    json golden = json::parse(testing::read_file(testing::kGoldenDir + "/first_state.json"));
    // No OpenRGB server answers on this machine, and the state says so.
    golden["openrgb_connected"] = false;
    // This is an assertion, so a reply without "ok" stops the test and prints the reply and both
    // output streams of the program.
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << run->stdout_text() << run->stderr_text();
    EXPECT_EQ(reply["ok"], golden);
    // Reading the state writes no configuration anywhere.
    EXPECT_FALSE(fs::exists(p.tree.path("app/argb_config.json")));
    EXPECT_FALSE(fs::exists(p.tree.path("work/argb_config.json")));
    EXPECT_FALSE(fs::exists(p.tree.path("home/appdata/Brimsen/argb_config.json")));
    // The program is stopped through the dashboard, so it exits on its own path rather than being
    // killed.
    LightingProgram::exit_program(*run, dash);
}

// The setup is changed with a global command and a device command, the program exits, and the
// three saved files must match. A second run on the "after" fixture must then report the same
// settings.
TEST(LightingWholeProgram, ARestartRestoresTheSetup) {
    LightingProgram p;
    test::Dashboard dash;
    auto run = p.start("before", dash);
    ASSERT_GT(dash.port, 0);
    json reply = test::invoke(dash, "set_argb_global_config",
                              {{"syncAll", false}, {"mode", "static"}, {"color", "#FF0000"}, {"brightness", 0.5}, {"speed", 3}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["global_mode"], "static");
    // Only brightness is given for gpu-controller. After the restart the device and its first zone
    // both read 0.25.
    reply = test::invoke(dash, "set_argb_device_config", {{"deviceId", "gpu-controller"}, {"brightness", 0.25}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    LightingProgram::exit_program(*run, dash);  // right away: queued saves are written on the way out

    // The three places hold the same text.
    const std::string saved = testing::read_file(p.tree.path("app/argb_config.json"));
    EXPECT_EQ(testing::read_file(p.tree.path("home/appdata/Brimsen/argb_config.json")), saved);
    EXPECT_EQ(testing::read_file(p.tree.path("work/argb_config.json")), saved);

    run = p.start("after", dash);
    reply = test::invoke(dash, "get_argb_state", json::object());
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const json& state = reply["ok"];
    EXPECT_EQ(state["sync_all"], false);
    EXPECT_EQ(state["global_mode"], "static");
    EXPECT_EQ(state["global_color"], "#FF0000");
    EXPECT_EQ(state["global_brightness"], 0.5);
    EXPECT_EQ(state["global_speed"], 3);
    // In this fixture gpu-controller is the fourth device. This is an assertion so that the
    // indexing below is checked before it is used.
    ASSERT_EQ(state["devices"][3]["id"], "gpu-controller");
    EXPECT_EQ(state["devices"][3]["brightness"], 0.25);
    EXPECT_EQ(state["devices"][3]["zones"][0]["brightness"], 0.25);
    LightingProgram::exit_program(*run, dash);
}

// A separate reader process keeps reading the config file while 200 changes are saved, then prints
// its counts. Every read must parse, and the file must end in the last state.
TEST(LightingWholeProgram, SavesUnderLoadAlwaysParseAndEndWithTheLastState) {
    LightingProgram p;
    test::Dashboard dash;
    auto run = p.start("load", dash);
    ASSERT_GT(dash.port, 0);
    const fs::path file = p.tree.path("app/argb_config.json");
    auto reader = test::start_program(p.tree, fs::path(HALVEX_PEERS_DIR) / "argb_config_read_loop",
                                      {file.string(), p.tree.path("stop-reading").string()}, p.tree.path("work"),
                                      "reader");
    // Waiting for "reading" makes sure the reader is already looping before any write starts.
    ASSERT_TRUE(test::wait_until([&] { return reader.stdout_text().find("reading") != std::string::npos; }));

    // In global(i) the colour alternates between FF and EE, the brightness is i / 200 and the
    // speed is 1 + i % 10. The last change, i = 200, gives brightness 1.0 and speed 1, which is
    // the state the wait on the file looks for.
    auto global = [](int i) {
        return json{{"syncAll", true}, {"mode", "static"}, {"color", "#0000" + std::string(i % 2 ? "FF" : "EE")},
                    {"brightness", i / 200.0}, {"speed", 1 + i % 10}};
    };
    for (int i = 1; i <= 200; ++i) {
        json reply = test::invoke(dash, "set_argb_global_config", global(i));
        ASSERT_TRUE(reply.contains("ok")) << i << " " << reply.dump();
    }
    // The newest state is the one left on disk.
    ASSERT_TRUE(test::wait_until([&] {
        auto config = parse_argb_persistent_config(testing::read_file(file.string()));
        return config && config->global_brightness == 1.0f && config->global_speed == 1u;
    }));
    // Creating the stop-reading file ends the reader's loop.
    p.tree.write("stop-reading", "");
    reader.wait();
    const std::string counts = reader.stdout_text();
    // The reader must report no unparsable reads and at least one read.
    EXPECT_NE(counts.find(" unparsable=0\n"), std::string::npos) << counts;
    EXPECT_EQ(counts.find("reads=0 "), std::string::npos) << counts;

    // Killed in the middle of a run of changes: every place still holds a whole file.
    for (int i = 1; i <= 60; ++i) (void)test::invoke(dash, "set_argb_global_config", global(i));
    ::kill(run->pid, SIGKILL);
    run->wait();
    // After the kill, each of the three places must still hold a file that parses whole.
    for (const char* place : {"app/argb_config.json", "home/appdata/Brimsen/argb_config.json", "work/argb_config.json"})
        EXPECT_TRUE(parse_argb_persistent_config(testing::read_file(p.tree.path(place).string()))) << place;
}

}  // namespace
}  // namespace halvex::argb
