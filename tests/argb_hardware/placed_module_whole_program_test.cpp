// A lighting module the user already has, without the record the installer writes today: the
// OpenRGB program placed by hand a few folder levels below the module folder, as the README
// tells users to, and a module folder an earlier installer filled (its flags set, no record).
// Both count as installed and the program starts the server from them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "lighting_state_json.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

const json PLACED_STRIP = {{"controllers",
                         {{{"type", 4},
                           {"name", "Placed Strip"},
                           {"vendor", "Acme"},
                           {"zones", {{{"name", "Strip"}, {"min", 1}, {"max", 60}, {"count", 4}}}}}}}};

struct PlacedModule {
    const char* what;
    const char* below;            // where in the module folder the program lies
    bool earlier_installer_flags;  // settings.json and the registry say installed, as that installer left them
};

TEST(PlacedModuleWholeProgram, AModuleWithoutTheInstallRecordStartsTheServer) {
    const PlacedModule cases[] = {
        {"placed by hand three levels down", "OpenRGB/release/bin", false},
        {"left by an earlier installer", "", true},
    };
    for (const PlacedModule& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        const fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
        const fs::path program_folder = *c.below ? module_dir / c.below : module_dir;
        fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", program_folder, PLACED_STRIP);
        fs::remove(program_folder / ".install-complete");
        if (c.earlier_installer_flags) {
            tree.write("home/appdata/Halvex/settings.json", R"({"argb_module_installed": true})");
            tree.write("home/appdata/Halvex/registry.json",
                       json{{"Software\\Halvex", {{"ARGB_MODULE_INSTALLED", "true"}, {"INSTALL_TYPE", "InAppDownload"}}}}
                           .dump());
            tree.write("home/localappdata/Halvex/modules/argb/OpenRGB/plugins/readme.txt", "left by the package\n");
        }

        fs::create_directories(tree.path("app"));
        fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        const int port = free_loopback_port();
        ProgramRun run = start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), "halvex",
                                       {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_RETRIES=30",
                                        "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
        std::optional<Dashboard> dash;
        ASSERT_TRUE(wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); }))
            << run.stdout_text() << run.stderr_text();

        json status = invoke(*dash, "get_argb_module_status", json::object());
        ASSERT_TRUE(status.contains("ok")) << status.dump();
        json state = invoke(*dash, "get_argb_state", json::object(), 60);
        ASSERT_TRUE(state.contains("ok")) << state.dump();
        EXPECT_EQ(status["ok"]["installed"], true) << status.dump();
        EXPECT_EQ(status["ok"]["module_path"], (program_folder / "openrgb").string());
        // The server was started from there and its controller became the lighting state.
        EXPECT_TRUE(device_named(state["ok"], "Placed Strip")) << state.dump() << run.stderr_text();
        ASSERT_TRUE(wait_for_file(program_folder / "record_pid.txt"));
        EXPECT_EQ(read_text(program_folder / "record_args.txt"),
                  "--server\n--server-port\n" + std::to_string(port) + "\n--server-host\n127.0.0.1\n--noautoconnect\n");
        (void)invoke(*dash, "exit_application_and_services", json::object());
        const int exit_status = run.wait();
        EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
    }
}

}  // namespace
}  // namespace halvex::test
