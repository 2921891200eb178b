// The real program whose lighting module's "openrgb" is a launcher script that starts the
// server as its child: the server serves the program, and nothing of it is left running, or on
// its port, once the program has exited.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/copied_program_run.hpp"
#include "fake_module_tree.hpp"
#include "lighting_state_json.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

// Starts the server beside it as its child, passing the program's arguments, and waits for it.
const char* LAUNCHER = "#!/bin/sh\n\"$(dirname \"$0\")/openrgb-server\" \"$@\" &\nwait\n";

// The fake server beside the launcher, as "openrgb-server".
struct LauncherRun : FakeModuleTree, CopiedProgramRun {
    LauncherRun()
        : FakeModuleTree("openrgb-server"),
          CopiedProgramRun(write_launcher(tree), {"HALVEX_OPENRGB_PORT=" + std::to_string(port),
                                                  "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"}) {}
    static const TempTree& write_launcher(const TempTree& tree) {
        tree.write("home/localappdata/Halvex/modules/argb/openrgb", LAUNCHER);
        fs::permissions(tree.path("home/localappdata/Halvex/modules/argb/openrgb"), fs::perms::owner_all);
        return tree;
    }
};

TEST(OpenRgbLauncherWholeProgram, ALauncherScriptsServerServesAndNothingIsLeftAfterTheExit) {
    LauncherRun app;
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    json state;
    ASSERT_TRUE(wait_until(
        [&] {
            state = invoke(app.dash, "get_argb_state", json::object(), 60);
            return state.contains("ok") && device_named(state["ok"], "Desk Strip").has_value();
        },
        std::chrono::seconds(60)))
        << state.dump() << app.run.stdout_text() << app.run.stderr_text();
    const pid_t server = recorded_pid(app.module_dir);
    ASSERT_TRUE(process_alive(server));
    // The launcher's child, not the process the program started.
    EXPECT_EQ(app.run.stdout_text().find("spawned with PID: " + std::to_string(server) + "\n"), std::string::npos);

    app.exit_cleanly();
    EXPECT_TRUE(wait_until([&] { return !process_alive(server); })) << server << " still runs";
    auto probe = platform::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(app.port), std::chrono::milliseconds(500));
    EXPECT_TRUE(std::holds_alternative<std::string>(probe)) << "something still answers on " << app.port;
}

}  // namespace
}  // namespace halvex::test
