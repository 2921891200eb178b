// The graphics card: NVML through a stub libnvidia-ml.so.1 built with the tests, the sensor
// tree when NVML has no card, and the adapter's name last.
#include <cstdlib>

#include <gtest/gtest.h>

#include "telemetry/gpu_telemetry.hpp"
#include "temp_tree.hpp"

namespace halvex::telemetry {
namespace {

// The stub library is built with the tests and reads its answers from the file named by
// HALVEX_NVML_STUB_CONFIG.
const std::string kStub = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";

// The stub's answers for this test, written to a config file it reads on every call.
class StubNvml {
public:
    // Points the stub at this config through the environment. The destructor removes the variable
    // so later tests start without it. rewrite changes the answers without reloading the library,
    // since the stub rereads the file on every call.
    explicit StubNvml(const std::string& config) {
        tree_.write("nvml.conf", config);
        ::setenv("HALVEX_NVML_STUB_CONFIG", tree_.path("nvml.conf").c_str(), 1);
    }
    ~StubNvml() { ::unsetenv("HALVEX_NVML_STUB_CONFIG"); }
    void rewrite(const std::string& config) { tree_.write("nvml.conf", config); }

private:
    testing::TempTree tree_;
};

// Every field the stub can answer, with memory in bytes and power in milliwatts.
const std::string kFullCard =
    "name=NVIDIA GeForce RTX 4080\ntemp=63\nutil=47\nmem_total=17171480576\nmem_used=4297064447\n"
    "fan=40\npower_mw=65432\nlimit_mw=320000\nclock_graphics=2505\nclock_memory=11201\npstate=2\n"
    "vbios=95.03.1A.00.8B\ndriver=535.129.03\n";

// Returns the generic name that build_gpu_telemetry treats as no card detected (see
// AdapterNameLast).
std::string no_detect() { return "Graphics Processor"; }

TEST(GpuTelemetry, FromTheNvmlStub) {
    StubNvml stub(kFullCard);
    auto nvml = platform::NvmlLibrary::load(kStub);
    ASSERT_TRUE(nvml) << kStub;
    process_state::ProcessStatics statics;
    SidecarHttpSnapshot tree;
    // An empty tree card is present, but the NVML card is the one reported.
    tree.gpu = SidecarGpuReading{};
    auto r = build_gpu_telemetry(nvml.get(), tree, no_detect, statics);
    ASSERT_TRUE(r.gpu);
    const GpuTelemetry& g = *r.gpu;
    EXPECT_EQ(g.name, "NVIDIA GeForce RTX 4080");
    EXPECT_EQ(g.temp, 63u);
    EXPECT_EQ(g.utilization, 47u);
    // 17171480576 bytes divided by 2^20 is exactly 16376.
    EXPECT_EQ(g.memory_total_mb, 16376u);
    EXPECT_EQ(g.memory_used_mb, 4097u);  // 4297064447 / 2^20 = 4097.99..., rounded down
    EXPECT_EQ(g.fan_speed, 40u);
    // The fan reads 40 %, and the pairs 40 → 1300, 100 → 3250 and 1 → 32 fit 3250 × percent / 100
    // rounded down.
    EXPECT_EQ(g.fan_rpm, 1300u);
    // 65432 mW is shown as 65.4 W with one decimal. 65450 becomes 65.5 and 999 becomes 1.0.
    EXPECT_FLOAT_EQ(g.power_draw_w, 65.4f);
    EXPECT_FLOAT_EQ(g.power_limit_w, 320.0f);
    EXPECT_EQ(g.clock_graphics_mhz, 2505u);
    EXPECT_EQ(g.clock_memory_mhz, 11201u);
    EXPECT_EQ(g.pstate, "Two");
    EXPECT_EQ(g.vbios, "95.03.1A.00.8B");
    EXPECT_EQ(g.driver_version, "535.129.03");
    ASSERT_TRUE(r.gpu_fan);
    const FanTelemetry& f = *r.gpu_fan;
    EXPECT_EQ(f.id, "gpu-fan-1");
    EXPECT_EQ(f.name, "NVIDIA GeForce RTX 4080 — Fan");
    EXPECT_EQ(f.fan_type, "Dedicated GPU Hardware Fan");
    EXPECT_EQ(f.hardware_source, "NVIDIA NVML Kernel Driver");
    EXPECT_EQ(f.header_port, "Direct Bus Reading");
    EXPECT_EQ(f.pin_type, "Direct PWM Bus");
    EXPECT_EQ(f.max_power_w, 18.0f);
    EXPECT_EQ(f.percentage, 40u);
    EXPECT_EQ(f.rpm, 1300u);
    EXPECT_EQ(f.status, "1300 RPM Active");
    EXPECT_EQ(f.voltage_v, 12.0f);
    EXPECT_TRUE(f.is_connected);
    EXPECT_EQ(f.control_mode, "auto");
}

TEST(GpuTelemetry, NvmlConversionsAndFallbacks) {
    struct Case {
        std::string config;
        std::uint32_t fan_rpm;
        const char* status;
        float voltage;
        float power;
        const char* pstate;
    };
    // A fan at 0 % reads silent with 0 V. A missing power query gives 0 W. pstate 0, 15 and 32 map
    // to "Zero", "Fifteen" and "Unknown", while a missing pstate and 20 both give "P0".
    const Case cases[] = {
        {"fan=0\npower_mw=65432\npstate=0\n", 0, "0 RPM (Silent)", 0.0f, 65.4f, "Zero"},
        {"fan=40\npower_mw=65450\npstate=15\n", 1300, "1300 RPM Active", 12.0f, 65.5f, "Fifteen"},
        {"fan=100\npower_mw=999\npstate=32\n", 3250, "3250 RPM Active", 12.0f, 1.0f, "Unknown"},
        {"fan=1\n", 32, "32 RPM Active", 12.0f, 0.0f, "P0"},
        {"pstate=20\n", 0, "0 RPM (Silent)", 0.0f, 0.0f, "P0"},
    };
    StubNvml stub("");
    auto nvml = platform::NvmlLibrary::load(kStub);
    ASSERT_TRUE(nvml);
    process_state::ProcessStatics statics;
    for (const auto& c : cases) {
        stub.rewrite(c.config);
        auto r = build_gpu_telemetry(nvml.get(), SidecarHttpSnapshot{}, no_detect, statics);
        ASSERT_TRUE(r.gpu && r.gpu_fan) << c.config;
        EXPECT_EQ(r.gpu->fan_rpm, c.fan_rpm) << c.config;
        EXPECT_EQ(r.gpu_fan->status, c.status) << c.config;
        EXPECT_EQ(r.gpu_fan->voltage_v, c.voltage) << c.config;
        EXPECT_FLOAT_EQ(r.gpu->power_draw_w, c.power) << c.config;
        EXPECT_EQ(r.gpu->pstate, c.pstate) << c.config;
    }
    // Every query failing: the fallbacks.
    stub.rewrite("");
    auto r = build_gpu_telemetry(nvml.get(), SidecarHttpSnapshot{}, no_detect, statics);
    ASSERT_TRUE(r.gpu);
    EXPECT_EQ(r.gpu->name, "NVIDIA Graphics");
    EXPECT_EQ(r.gpu_fan->name, "NVIDIA Graphics — Fan");
    EXPECT_EQ(r.gpu->vbios, "N/A");
    EXPECT_EQ(r.gpu->driver_version, "N/A");
    EXPECT_EQ(r.gpu->memory_total_mb, 0u);
    EXPECT_EQ(r.gpu->temp, 0u);
}

TEST(GpuTelemetry, NvmlFanInManualModeKeepsItsDuty) {
    StubNvml stub("fan=30\n");
    auto nvml = platform::NvmlLibrary::load(kStub);
    ASSERT_TRUE(nvml);
    process_state::ProcessStatics statics;
    {
        auto lock = statics.FAN_CONTROL_MODES.lock();
        // The map starts empty, so it must be created before the entry is stored.
        lock->emplace();
        (**lock)["gpu-fan-1"] = process_state::FanControl{"gpu-fan-1", "manual", 80};
    }
    auto r = build_gpu_telemetry(nvml.get(), SidecarHttpSnapshot{}, no_detect, statics);
    // The duty stays the 30 % NVML read, and the setting of 80 appears only as the target.
    EXPECT_EQ(r.gpu_fan->percentage, 30u);
    EXPECT_EQ(r.gpu_fan->control_mode, "manual");
    EXPECT_EQ(r.gpu_fan->target_percentage, 80u);
}

TEST(GpuTelemetry, WithoutTheLibraryOrItsCard) {
    // load returns null both for a missing library and for a stub whose initialisation fails.
    EXPECT_FALSE(platform::NvmlLibrary::load("/nonexistent/libnvidia-ml.so.1"));
    {
        StubNvml stub("init=fail\nname=X\n");
        EXPECT_FALSE(platform::NvmlLibrary::load(kStub));
    }
    // Here the library loads but gives no card, so its name and fan answers are never used.
    StubNvml stub("device=fail\nname=X\nfan=50\n");
    auto nvml = platform::NvmlLibrary::load(kStub);
    ASSERT_TRUE(nvml);
    process_state::ProcessStatics statics;

    // No card from NVML: the sensor tree's card.
    SidecarHttpSnapshot tree;
    SidecarGpuReading reading;
    reading.name = "Radeon RX 7900";
    reading.temp = 55;
    reading.load = 12;
    reading.clock_core_mhz = 2400;
    reading.clock_memory_mhz = 1250;
    reading.power_w = 150.5f;
    reading.fan_percent = 38;
    reading.fan_rpm = 1240;
    reading.memory_used = 3866;
    reading.memory_total = 16376;
    tree.gpu = reading;
    auto r = build_gpu_telemetry(nvml.get(), tree, no_detect, statics);
    ASSERT_TRUE(r.gpu);
    EXPECT_EQ(r.gpu->name, "Radeon RX 7900");
    EXPECT_EQ(r.gpu->utilization, 12u);
    EXPECT_EQ(r.gpu->temp, 55u);
    EXPECT_EQ(r.gpu->memory_used_mb, 3866u);
    EXPECT_EQ(r.gpu->memory_total_mb, 16376u);
    EXPECT_EQ(r.gpu->fan_speed, 38u);
    EXPECT_EQ(r.gpu->fan_rpm, 1240u);
    EXPECT_FLOAT_EQ(r.gpu->power_draw_w, 150.5f);
    // A tree card has no power limit, pstate, vbios or driver version. These come out as 0, "P0",
    // "N/A" and the fixed "Active".
    EXPECT_EQ(r.gpu->power_limit_w, 0.0f);
    EXPECT_EQ(r.gpu->clock_graphics_mhz, 2400u);
    EXPECT_EQ(r.gpu->clock_memory_mhz, 1250u);
    EXPECT_EQ(r.gpu->pstate, "P0");
    EXPECT_EQ(r.gpu->vbios, "N/A");
    EXPECT_EQ(r.gpu->driver_version, "Active");
    ASSERT_TRUE(r.gpu_fan);
    EXPECT_EQ(r.gpu_fan->name, "Radeon RX 7900 — Fan");
    EXPECT_EQ(r.gpu_fan->hardware_source, "Hardware Sensor Monitor");
    EXPECT_EQ(r.gpu_fan->status, "1240 RPM Active");
    EXPECT_EQ(r.gpu_fan->voltage_v, 12.0f);

    tree.gpu->fan_rpm = 0;
    // With 0 rpm, the status falls back to the tree's 38 % duty.
    EXPECT_EQ(build_gpu_telemetry(nullptr, tree, no_detect, statics).gpu_fan->status, "38% Duty Cycle");

    // A tree card without fan readings has no fan entry; its name stays whatever it is.
    tree.gpu->fan_percent = 0;
    tree.gpu->name = "Graphics Processor";
    r = build_gpu_telemetry(nullptr, tree, no_detect, statics);
    ASSERT_TRUE(r.gpu);
    EXPECT_EQ(r.gpu->name, "Graphics Processor");
    EXPECT_FALSE(r.gpu_fan);
}

TEST(GpuTelemetry, AdapterNameLast) {
    process_state::ProcessStatics statics;
    // The adapter-name function is asked once when neither NVML nor the tree has a card. Its
    // generic answer means no card, so nothing is reported.
    int calls = 0;
    auto none = build_gpu_telemetry(nullptr, SidecarHttpSnapshot{}, [&] { ++calls; return std::string("Graphics Processor"); },
                                    statics);
    EXPECT_FALSE(none.gpu);
    EXPECT_FALSE(none.gpu_fan);
    EXPECT_EQ(calls, 1);
    // A real adapter name yields a card that has only that name and the fixed defaults, and no fan
    // entry.
    auto named = build_gpu_telemetry(nullptr, SidecarHttpSnapshot{},
                                     [] { return std::string("NVIDIA Corporation AD103 [GeForce RTX 4080]"); }, statics);
    ASSERT_TRUE(named.gpu);
    EXPECT_FALSE(named.gpu_fan);
    EXPECT_EQ(named.gpu->name, "NVIDIA Corporation AD103 [GeForce RTX 4080]");
    EXPECT_EQ(named.gpu->pstate, "P0");
    EXPECT_EQ(named.gpu->vbios, "N/A");
    EXPECT_EQ(named.gpu->driver_version, "WDDM Driver");
    EXPECT_EQ(named.gpu->temp, 0u);
    EXPECT_EQ(named.gpu->memory_total_mb, 0u);
    EXPECT_EQ(named.gpu->power_draw_w, 0.0f);
}

}  // namespace
}  // namespace halvex::telemetry
