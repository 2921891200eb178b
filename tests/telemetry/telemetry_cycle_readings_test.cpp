// The processor, graphics-card and fan parts inside real telemetry cycles on the fixture
// tree: NVML through the stub libnvidia-ml.so.1, or its fallbacks without it.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "process_state/process_statics.hpp"
#include "telemetry/sensor_tree_reader.hpp"
#include "telemetry/telemetry_cycle_readings.hpp"
#include "telemetry/telemetry_loop.hpp"

using namespace halvex::telemetry;
using namespace halvex::sidecar_channel;
using halvex::test::FixtureTree;

namespace {

const std::string kStub = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";

struct Cycle {
    FixtureTree tree;
    halvex::process_state::ProcessStatics statics;
    LatestTelemetrySlot latest;
    SensorTreeStatics sensor_tree;
    TelemetryLoopConfig config;

    explicit Cycle(SidecarHttpSnapshot cached = {}) {
        const auto now = std::chrono::steady_clock::now();
        sensor_tree.now = [now] { return now; };
        *sensor_tree.SIDECAR_HTTP_CACHE.lock() = CachedSidecarHttpSnapshot{std::move(cached), now};
        config.roots = tree.roots();
        config.statics = &statics;
        config.latest = &latest;
        config.sensor_tree = &sensor_tree;
        config.start_worker = [](std::function<void()>) {};
    }

    TelemetryPayload run() {
        TelemetryCollector collector(config, make_sidecar_snapshot());
        return collector.collect_cycle();
    }

    void add_display_adapter(const std::string& slot, const std::string& vendor, const std::string& device) {
        const std::string base = "sys/bus/pci/devices/" + slot;
        tree.write(base + "/class", "0x030000\n");
        tree.write(base + "/vendor", vendor + "\n");
        tree.write(base + "/device", device + "\n");
    }
};

TEST(TelemetryCycleReadings, GpuFromTheNvmlStub) {
    FixtureTree conf_dir;
    conf_dir.write("nvml.conf", "name=NVIDIA GeForce RTX 4090\ntemp=61\nutil=88\nfan=40\npower_mw=312345\n"
                                "limit_mw=450000\nclock_graphics=2730\nclock_memory=10501\npstate=0\n"
                                "mem_total=25757220864\nmem_used=8589934592\nvbios=95.02.18.80.5F\ndriver=545.29.06\n");
    ::setenv("HALVEX_NVML_STUB_CONFIG", (conf_dir.path() / "nvml.conf").c_str(), 1);
    SidecarHttpSnapshot tree_with_card;
    tree_with_card.gpu = halvex::telemetry::SidecarGpuReading{};
    tree_with_card.connected = true;
    Cycle c(tree_with_card);
    c.config.roots.nvml_library = kStub;
    auto p = c.run();
    ::unsetenv("HALVEX_NVML_STUB_CONFIG");
    ASSERT_TRUE(p.gpu);
    EXPECT_EQ(p.gpu->name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(p.gpu->temp, 61u);
    EXPECT_EQ(p.gpu->utilization, 88u);
    EXPECT_EQ(p.gpu->memory_used_mb, 8192u);
    EXPECT_EQ(p.gpu->memory_total_mb, 24564u);
    EXPECT_EQ(p.gpu->fan_rpm, 1300u);
    EXPECT_FLOAT_EQ(p.gpu->power_draw_w, 312.3f);
    EXPECT_FLOAT_EQ(p.gpu->power_limit_w, 450.0f);
    EXPECT_EQ(p.gpu->pstate, "Zero");
    EXPECT_EQ(p.gpu->driver_version, "545.29.06");
    ASSERT_FALSE(p.fans.empty());
    EXPECT_EQ(p.fans[0].id, "gpu-fan-1");
    EXPECT_EQ(p.fans[0].name, "NVIDIA GeForce RTX 4090 — Fan");
    EXPECT_EQ(p.fans[0].hardware_source, "NVIDIA NVML Kernel Driver");
    EXPECT_EQ(p.fans[0].status, "1300 RPM Active");
}

TEST(TelemetryCycleReadings, GpuFallbacksWithoutTheLibrary) {
    {
        // Sensor tree card.
        SidecarHttpSnapshot tree;
        halvex::telemetry::SidecarGpuReading card;
        card.name = "Radeon RX 6800";
        card.fan_rpm = 900;
        tree.gpu = card;
        tree.connected = true;
        Cycle c(tree);
        c.config.roots.nvml_library = "/nonexistent/libnvidia-ml.so.1";
        c.add_display_adapter("0000:01:00.0", "0x10de", "0x2704");
        auto p = c.run();
        ASSERT_TRUE(p.gpu);
        EXPECT_EQ(p.gpu->name, "Radeon RX 6800");
        EXPECT_EQ(p.gpu->driver_version, "Active");
        EXPECT_EQ(p.fans[0].hardware_source, "Hardware Sensor Monitor");
    }
    {
        // The display adapter's name from the PCI tree under the fixture's /sys.
        Cycle c;
        c.config.roots.nvml_library = "/nonexistent/libnvidia-ml.so.1";
        c.add_display_adapter("0000:00:02.0", "0x8086", "0x3e92");
        auto p = c.run();
        ASSERT_TRUE(p.gpu);
        EXPECT_FALSE(p.gpu->name.empty());
        EXPECT_NE(p.gpu->name, "Graphics Processor");
        EXPECT_EQ(p.gpu->driver_version, "WDDM Driver");
        EXPECT_EQ(p.gpu->temp, 0u);
        EXPECT_EQ(p.fans[0].id, "cpu-fan-header");
    }
    {
        // Nothing at all: null, and the fan list still has the processor and chassis fans.
        Cycle c;
        auto p = c.run();
        EXPECT_FALSE(p.gpu);
        ASSERT_EQ(p.fans.size(), 3u);
        EXPECT_EQ(p.fans[0].id, "cpu-fan-header");
        EXPECT_EQ(p.fans[0].status, "0% (Daemon Disconnected)");
        EXPECT_EQ(p.fans[1].id, "sys-fan-1");
        EXPECT_EQ(p.fans[2].id, "sys-fan-2");
        const std::string json = telemetry_payload_to_json(p);
        EXPECT_NE(json.find("\"gpu\":null"), std::string::npos);
    }
}

// Without the NVML library the adapter's name is looked up once and kept for
// kAdapterNameCycles cycles: a card that shows up meanwhile is named at the next lookup.
TEST(TelemetryCycleReadings, AdapterNameKeptBetweenLookupsWithoutTheLibrary) {
    Cycle c;
    c.config.roots.nvml_library = "/nonexistent/libnvidia-ml.so.1";
    TelemetryCollector collector(c.config, make_sidecar_snapshot());
    EXPECT_FALSE(collector.collect_cycle().gpu);  // no adapter: null

    c.add_display_adapter("0000:00:02.0", "0x8086", "0x3e92");
    for (std::uint32_t k = 1; k < kAdapterNameCycles; ++k)
        EXPECT_FALSE(collector.collect_cycle().gpu) << "cycle " << k;  // the kept answer
    const auto named = collector.collect_cycle().gpu;  // looked up again
    ASSERT_TRUE(named);
    EXPECT_NE(named->name, "Graphics Processor");
    EXPECT_EQ(named->driver_version, "WDDM Driver");

    // Gone again: still named from the kept lookup until the next one.
    std::filesystem::remove_all(c.tree.path() / "sys/bus/pci/devices/0000:00:02.0");
    auto kept = collector.collect_cycle().gpu;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, named->name);
}

TEST(TelemetryCycleReadings, ProcessorBaseClockAndCountersFromTheFixture) {
    Cycle c;
    auto p = c.run();
    // cpu0 reads 4.7 GHz through cpufreq; the rated base clock comes from the brand's "@ 3.60GHz".
    EXPECT_FLOAT_EQ(p.cpu.frequency_ghz, 4.7f);
    ASSERT_FALSE(p.cpu.physical_cores_data.empty());
    EXPECT_EQ(p.cpu.physical_cores_data[0].clock_mhz, 4700u);
    ASSERT_TRUE(p.cpu.voltage_v);
    // No sidecar: voltage and power are estimated, r = 4.7 / 3.6.
    EXPECT_GT(*p.cpu.voltage_v, 0.87f);
    EXPECT_GT(p.cpu.power_w, 18.0f);
}

}  // namespace
