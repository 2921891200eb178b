// The real bin/Tarnvel serving its sensor tree on a free loopback port, read through the
// reader's cache exactly as the telemetry loop reads it.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../sidecar/tarnvel_process.hpp"
#include "telemetry/sensor_tree_reader.hpp"
#include "temp_tree.hpp"

namespace halvex::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(SensorTreeFromSidecar, TheReaderReadsWhatTarnvelServes) {
    if (!std::filesystem::exists(tarnvel::testing::tarnvel_executable())) GTEST_SKIP() << "no bin/Tarnvel in this build";
    testing::TempTree tree;
    std::filesystem::copy(std::filesystem::path(HALVEX_FIXTURES_DIR) / "sidecar/desktop", tree.root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    tarnvel::testing::TarnvelProcess sidecar({{"TARNVEL_SYSFS_ROOT", tree.path("sys")},
                                              {"TARNVEL_PROC_ROOT", tree.path("proc")},
                                              {"TARNVEL_NVML_LIBRARY", "none"},
                                              {"HALVEX_SIDECAR_PORT", "0"}});
    const int port = sidecar.tree_port();
    ASSERT_GT(port, 0);

    SensorTreeStatics statics;
    statics.endpoint.port = static_cast<std::uint16_t>(port);
    statics.endpoint.timeout = 5000ms;  // the limit is not under test; a loaded machine must not fail it
    SidecarHttpSnapshot snap = sidecar_http_snapshot(statics);  // empty; starts the first fetch
    EXPECT_FALSE(snap.connected);
    for (int i = 0; i < 20'000 && statics.SIDECAR_HTTP_FETCH_BUSY.load(); ++i) std::this_thread::sleep_for(1ms);
    snap = sidecar_http_snapshot(statics);
    ASSERT_TRUE(snap.connected);
    EXPECT_TRUE(snap.cpu_temp.has_value());
    EXPECT_FALSE(snap.core_temps.empty());
    ASSERT_TRUE(snap.gpu);
    EXPECT_FALSE(snap.gpu->name.empty());
    for (int i = 0; i < 20'000 && statics.SIDECAR_HTTP_FETCH_BUSY.load(); ++i) std::this_thread::sleep_for(1ms);
    sidecar.close_stdin();
    EXPECT_EQ(sidecar.wait_exit(), 0);
}

}  // namespace
}  // namespace halvex::telemetry
