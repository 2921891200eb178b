// The processor temperature from the system's hardware-monitoring library, through the real
// program: without the sidecar's readings the snapshot shows the first processor sensor the
// library can read. The library is a stand-in (tests/peers/sensors_stub) with a fan, a sensor
// without an input and one whose read fails ahead of the one readable processor sensor, which
// only its chip's name marks as the processor's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"

namespace halvex::telemetry {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(SensorLibraryWholeProgram, WithoutTheSidecarTheProcessorTemperatureIsTheLibrarysFirstReadableOne) {
    test::TempTree tree;
    // Alone in its folder: no sidecar is found beside it.
    fs::create_directories(tree.path("app"));
    fs::create_directories(tree.path("work"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    test::ProgramRun run = test::start_program(tree, tree.path("app/halvex"), {}, tree.path("work"), "sensors",
                                               {"LD_LIBRARY_PATH=" + std::string(HALVEX_PEERS_DIR) + "/sensors"});
    std::optional<test::Dashboard> dash;
    ASSERT_TRUE(test::wait_until([&] { return (dash = test::dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();

    json cpu;
    ASSERT_TRUE(test::wait_until([&] {
        const json r = test::invoke(*dash, "get_latest_telemetry", json::object());
        if (!r.contains("ok") || !r["ok"].is_object()) return false;
        cpu = r["ok"]["cpu"];
        return true;
    })) << run.stderr_text();
    EXPECT_EQ(cpu["temperature_c"], 61.5) << cpu.dump();
    EXPECT_EQ(cpu["package_temp_c"], 61.5) << cpu.dump();

    (void)test::invoke(*dash, "exit_application_and_services", json::object());
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.stderr_text();
}

}  // namespace
}  // namespace halvex::telemetry
