// The processor record: merge order of the sources, the estimates and the power profile,
// with the numbers the behaviour is specified by.
#include <gtest/gtest.h>

#include "telemetry/cpu_telemetry.hpp"

using namespace halvex::sidecar_channel;

namespace halvex::telemetry {
namespace {

// One cycle's inputs with everything absent unless a test sets it.
struct Cycle {
    // This holds the logical processors, the physical core count, the base clock, the temperature
    // sensors and the global usage, all read by cpu_first_half.
    CpuSystemReadings system;
    SidecarSensorSnapshot output;
    SidecarHttpSnapshot tree;
    EffectiveCpuClock clocks;
    // The BIOS fields pass through to the record unchanged, as EmptyProcessorList checks.
    std::string bios_version = "F12", bios_vendor = "American Megatrends";
    bool daemon_connected = false;
    // The reader appends one (base GHz, physical core count) pair here for each call, so tests can
    // check what build_cpu_telemetry asked for.
    std::vector<std::pair<float, std::uint32_t>> clock_calls;

    // Each usage adds one logical processor, and all of them share the brand and MHz.
    void processors(std::initializer_list<float> usages, const std::string& brand = "Some CPU",
                    std::uint64_t mhz = 3000) {
        for (float u : usages) system.processors.push_back({brand, mhz, u});
    }

    // The first half is computed from the system readings alone, then handed to
    // build_cpu_telemetry with the other inputs. The reader captures this, so clocks set before
    // run are what it returns.
    CpuCycleResult run() {
        CpuFirstHalf first = cpu_first_half(system);
        CpuClockReader reader = [this](float base, std::uint32_t n) {
            clock_calls.emplace_back(base, n);
            return clocks;
        };
        return build_cpu_telemetry(
            {system, first, output, tree, daemon_connected, bios_version, bios_vendor, reader});
    }
};

// This helper and the next two collect one field per physical core, in core order.
std::vector<std::uint32_t> mhz_of(const CpuTelemetry& cpu) {
    std::vector<std::uint32_t> out;
    for (const auto& c : cpu.physical_cores_data) out.push_back(c.clock_mhz);
    return out;
}
std::vector<float> ghz_of(const CpuTelemetry& cpu) {
    std::vector<float> out;
    for (const auto& c : cpu.physical_cores_data) out.push_back(c.clock_ghz);
    return out;
}
std::vector<float> temps_of(const CpuTelemetry& cpu) {
    std::vector<float> out;
    for (const auto& c : cpu.physical_cores_data) out.push_back(c.temp_c);
    return out;
}

// An empty list still yields one placeholder physical core, "Core #0", with zero load. The reader
// is called once with the default base of 3.5 GHz and a core count of 1, never 0.
TEST(CpuTelemetry, EmptyProcessorList) {
    Cycle c;
    auto r = c.run();
    EXPECT_EQ(r.cpu.brand, "Processor");
    EXPECT_EQ(r.cpu.logical_threads, 0u);
    EXPECT_EQ(r.cpu.physical_cores, 0u);
    EXPECT_TRUE(r.cpu.cores.empty());
    ASSERT_EQ(r.cpu.physical_cores_data.size(), 1u);
    EXPECT_EQ(r.cpu.physical_cores_data[0].name, "Core #0");
    EXPECT_EQ(r.cpu.physical_cores_data[0].load, 0.0f);
    ASSERT_EQ(c.clock_calls.size(), 1u);
    EXPECT_EQ(c.clock_calls[0], (std::pair<float, std::uint32_t>{3.5f, 1}));
    EXPECT_EQ(r.cpu.bios_version, "F12");
    EXPECT_EQ(r.cpu.bios_vendor, "American Megatrends");
}

// A base clock is used only when strictly between 400 and 8000 MHz: 401 and 7999 pass, while 0,
// 400 and 8000 fall back to 3.5 GHz. With no base clock, the processors' own 3000 MHz gives 3.0.
TEST(CpuTelemetry, BaseClockRange) {
    const std::pair<std::optional<double>, float> cases[] = {
        {3600.0, 3.6f}, {0.0, 3.5f}, {400.0, 3.5f}, {401.0, 0.401f}, {8000.0, 3.5f}, {7999.0, 7.999f}, {std::nullopt, 3.0f}};
    for (auto [mhz, ghz] : cases) {
        Cycle c;
        c.processors({10.0f}, "X", 3000);
        c.system.base_clock_mhz = mhz;
        EXPECT_FLOAT_EQ(cpu_first_half(c.system).base_ghz, ghz) << mhz.value_or(-1);
    }
}

// With no physical count set, 8 logical processors make 4 cores. Each core averages its pair, e.g.
// (30 + 41) / 2 = 35.5. A logical load is rounded to one decimal, so 80.04 becomes 80.0.
TEST(CpuTelemetry, LoadsPairLogicalProcessorsByPosition) {
    Cycle c;
    c.processors({10.0f, 20.0f, 30.0f, 41.0f, 50.0f, 60.0f, 70.0f, 80.04f});
    auto r = c.run();
    EXPECT_EQ(r.cpu.physical_cores, 4u);
    EXPECT_EQ(r.cpu.logical_threads, 8u);
    ASSERT_EQ(r.cpu.cores.size(), 8u);
    EXPECT_EQ(r.cpu.cores[7].index, 7u);
    EXPECT_FLOAT_EQ(r.cpu.cores[7].load, 80.0f);
    const float loads[] = {15.0f, 35.5f, 55.0f, 75.0f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r.cpu.physical_cores_data[i].load, loads[i]) << i;

    // With two physical cores and three logical processors, core 1 is left with only the third
    // processor and takes its 33 alone.
    Cycle odd;
    odd.processors({10.0f, 20.0f, 33.0f});
    odd.system.physical_core_count = 2;
    auto o = odd.run();
    EXPECT_FLOAT_EQ(o.cpu.physical_cores_data[1].load, 33.0f);
}

// Six processors make three cores. With no clock source, the estimates step by 19 MHz from 3270.
// GHz is rounded to two decimals, and frequency_ghz is their mean: (3.27 + 3.29 + 3.31) / 3 =
// 3.29.
TEST(CpuTelemetry, ClockEstimateWithoutAnySource) {
    Cycle c;
    c.processors({0, 0, 0, 0, 0, 0});
    auto r = c.run();
    EXPECT_EQ(mhz_of(r.cpu), (std::vector<std::uint32_t>{3270, 3289, 3308}));
    EXPECT_EQ(ghz_of(r.cpu), (std::vector<float>{3.27f, 3.29f, 3.31f}));
    EXPECT_FLOAT_EQ(r.cpu.frequency_ghz, 3.29f);
}

// A known total of 4.0 GHz, from either the reader or the sidecar, is spread with offsets -0.06,
// -0.02 and +0.02. The offsets repeat every three cores, so core 3 is back at 3.94, while
// frequency_ghz keeps the total.
TEST(CpuTelemetry, ClockSpreadAroundAKnownTotal) {
    for (int source = 0; source < 2; ++source) {
        Cycle c;
        c.processors({0, 0, 0, 0, 0, 0, 0, 0});
        if (source == 0) c.clocks.total_ghz = 4.0f;
        else c.output.cpu_frequency_ghz = 4.0f;
        auto r = c.run();
        EXPECT_EQ(ghz_of(r.cpu), (std::vector<float>{3.94f, 3.98f, 4.02f, 3.94f})) << source;
        EXPECT_EQ(mhz_of(r.cpu), (std::vector<std::uint32_t>{3940, 3980, 4020, 3940})) << source;
        EXPECT_FLOAT_EQ(r.cpu.frequency_ghz, 4.0f);
    }
}

// Core 0 takes the reader's 4.213 over the sidecar's 9.0. Core 1 has no reader value and takes the
// sidecar's 3.9. Core 2 has neither and gets the spread around 4.1: 4.1 + 0.02 = 4.12.
TEST(CpuTelemetry, MeasuredPerCoreClocksComeFirst) {
    Cycle c;
    c.processors({0, 0, 0, 0, 0, 0});
    c.clocks.per_core_ghz = {4.213f};
    c.output.core_frequencies_ghz = std::vector<float>{9.0f, 3.9f};
    c.output.cpu_frequency_ghz = 4.1f;
    auto r = c.run();
    EXPECT_EQ(ghz_of(r.cpu), (std::vector<float>{4.213f, 3.9f, 4.12f}));
    EXPECT_EQ(mhz_of(r.cpu), (std::vector<std::uint32_t>{4213, 3900, 4120}));
    EXPECT_FLOAT_EQ(r.cpu.frequency_ghz, 4.1f);
}

// Estimates start at 42 when idle and drop 0.1 per core, repeating after five cores; full load
// adds 3. A package reading of 20 still yields 25. A tree reading for core 1 is rounded to one
// decimal (61.25 to 61.3), while core 0 sits 3 below the tree's package value of 60.
TEST(CpuTelemetry, CoreTemperatureEstimates) {
    Cycle idle;
    idle.processors({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto r = idle.run();
    EXPECT_EQ(temps_of(r.cpu), (std::vector<float>{42.0f, 41.9f, 41.8f, 41.7f, 41.6f, 42.0f}));
    EXPECT_FALSE(r.cpu.temperature_c);
    EXPECT_FALSE(r.cpu.cpu_temp);
    EXPECT_EQ(r.cpu.package_temp_c, 0.0f);

    Cycle busy;
    busy.processors({100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
    EXPECT_EQ(temps_of(busy.run().cpu), (std::vector<float>{45.0f, 44.9f, 44.8f, 44.7f, 44.6f, 45.0f}));

    Cycle cold;
    cold.processors({0, 0});
    cold.output.cpu_temp = 20.0f;
    EXPECT_EQ(temps_of(cold.run().cpu), (std::vector<float>{25.0f}));

    Cycle from_tree;
    from_tree.processors({0, 0, 0, 0});
    from_tree.tree.core_temps = {{1, 61.25f}};
    from_tree.tree.cpu_temp = 60.0f;
    EXPECT_EQ(temps_of(from_tree.run().cpu), (std::vector<float>{57.0f, 61.3f}));
}

// Only CPU sensor names count. 130 and 125 are passed over, and so is the 0 from cpu_thermal.
// 55.56 rounds to 55.6. With only disk and GPU sensors there is no value, and merged_temp then
// equals the first-half value.
TEST(CpuTelemetry, SystemSensorTemperature) {
    using S = platform::TemperatureSensor;
    struct Case {
        std::vector<S> sensors;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {{{"coretemp Package id 0", 130.0f}, {"k10temp Tctl", 55.56f}}, 55.6f},
        {{{"acpitz temp1", 125.0f}, {"nvme Composite", 40.0f}, {"cpu_thermal", 0.0f}, {"x Tdie", 48.0f}}, 48.0f},
        {{{"nvme Composite", 40.0f}, {"amdgpu edge", 50.0f}}, std::nullopt},
    };
    for (const auto& c : cases) {
        Cycle cycle;
        cycle.processors({0});
        cycle.system.temperatures = c.sensors;
        auto first = cpu_first_half(cycle.system);
        EXPECT_EQ(first.system_sensor_temp, c.expected);
        EXPECT_EQ(cycle.run().merged_temp, c.expected);
    }
}

// The system sensor is overridden by the tree, which the sidecar output overrides in turn. The
// tree's fan and pump values appear on the result itself, while the sidecar's fill the cpu record.
TEST(CpuTelemetry, MergeOrderOfTheSources) {
    Cycle c;
    c.processors({0, 0});
    c.system.temperatures = {{"coretemp Package id 0", 40.0f}};
    EXPECT_EQ(c.run().cpu.temperature_c, 40.0f);
    c.tree.cpu_temp = 50.0f;
    c.tree.cpu_fan_rpm = 900.0f;
    c.tree.aio_pump_rpm = 2000.0f;
    auto from_tree = c.run();
    EXPECT_EQ(from_tree.cpu.temperature_c, 50.0f);
    EXPECT_EQ(from_tree.cpu_fan_rpm, 900.0f);
    EXPECT_EQ(from_tree.aio_pump_rpm, 2000.0f);
    c.output.cpu_temp = 61.234f;  // sidecar values pass unrounded
    c.output.cpu_fan_rpm = 1000.5f;
    c.output.aio_pump_rpm = 2100.0f;
    auto from_output = c.run();
    EXPECT_EQ(from_output.cpu.temperature_c, 61.234f);
    EXPECT_EQ(from_output.cpu.cpu_temp, 61.234f);
    EXPECT_EQ(from_output.cpu.package_temp_c, 61.234f);
    EXPECT_EQ(from_output.cpu.cpu_fan_rpm, 1000.5f);
    EXPECT_EQ(from_output.cpu.aio_pump_rpm, 2100.0f);
    EXPECT_EQ(from_output.merged_temp, 61.234f);
}

// Family names fix the watts whatever the core count, e.g. a 2-core Xeon still gets 45/280. "U" or
// "g7" as a mark, in either case, or a "Laptop" brand gives 4/28. An unknown brand scales at 2.5 W
// idle and 14 W rated per core (5 cores give 12.5/70, 6 give 15/84). Up to 4 cores it gets 4/28,
// and 16 cores give 25/180.
TEST(CpuPowerProfile, Table) {
    struct Case {
        const char* brand;
        std::uint64_t cores;
        float idle, rated;
    };
    const Case cases[] = {
        {"AMD EPYC 7763", 64, 45, 280},           {"Intel(R) Xeon(R) Gold", 2, 45, 280},
        {"AMD Ryzen 9 7950X", 16, 22, 220},        {"Intel(R) Core(TM) i9-13900K", 24, 22, 220},
        {"Intel(R) Core(TM) i7-1185G7U", 4, 18, 150}, {"AMD Ryzen 7 5800U", 8, 18, 150},
        {"AMD Ryzen 5 5600X", 6, 12, 95},          {"Intel Core i3-10100", 4, 8, 60},
        {"AMD Athlon Silver 3050U", 2, 5, 35},     {"Intel Pentium Gold", 2, 5, 35},
        {"Mystery Chip 9000U", 16, 4, 28},         {"Some Laptop Chip", 12, 4, 28},
        {"X g7 thing", 12, 4, 28},                 {"A u b", 12, 4, 28},
        {"Unknown Brand", 16, 25, 180},            {"Unknown Brand", 4, 4, 28},
        {"Unknown Brand", 0, 4, 28},               {"Unknown Brand", 5, 12.5, 70},
        {"Unknown Brand", 3, 4, 28},               {"", 6, 15, 84},
    };
    for (const auto& c : cases) {
        auto [idle, rated] = cpu_power_profile(c.brand, c.cores);
        EXPECT_FLOAT_EQ(idle, c.idle) << c.brand << " " << c.cores;
        EXPECT_FLOAT_EQ(rated, c.rated) << c.brand << " " << c.cores;
    }
}

TEST(CpuTelemetry, PowerAndVoltageEstimatesOfAnUnknownProcessor) {
    // At a clock ratio of 1, voltage is (1 - 0.7) x 0.4 + 0.75 = 0.87, and full load adds 0.15 to
    // reach 1.02. Power runs from idle 4 W at 0% to rated 28 W at 100%.
    for (float g : {100.0f, 0.0f}) {
        Cycle c;
        c.processors({g, g, g, g, g, g, g, g}, "Unknown Brand");
        c.system.physical_core_count = 4;
        c.system.base_clock_mhz = 3000.0;
        c.system.global_usage = g;
        c.clocks.total_ghz = 3.0f;  // F equal to the base clock
        auto r = c.run();
        EXPECT_FLOAT_EQ(r.cpu.power_w, g == 100.0f ? 28.0f : 4.0f);
        ASSERT_TRUE(r.cpu.voltage_v);
        EXPECT_FLOAT_EQ(*r.cpu.voltage_v, g == 100.0f ? 1.02f : 0.87f);
        EXPECT_FLOAT_EQ(r.cpu.total_load, g);
    }
}

TEST(CpuTelemetry, PowerAndVoltageLimits) {
    Cycle boost;  // far above base: power clamped to 1.35 x rated, the clock ratio to 2.0
    boost.processors({100, 100}, "AMD Ryzen 5 5600X");
    boost.system.physical_core_count = 1;
    boost.system.base_clock_mhz = 2000.0;
    boost.system.global_usage = 100.0f;
    // 5.0 / 2.0 = 2.5, which is above the 2.0 clamp on the clock ratio.
    boost.clocks.total_ghz = 5.0f;
    auto r = boost.run();
    EXPECT_FLOAT_EQ(r.cpu.power_w, 128.3f);  // 95 x 1.35 = 128.25
    EXPECT_FLOAT_EQ(*r.cpu.voltage_v, 1.42f);  // (2.0 - 0.7) x 0.4 + 0.75 + 0.15
    EXPECT_FLOAT_EQ(r.cpu.total_load, 100.0f);
}

// Tree values are taken when present, and the sidecar's outrank them. Voltage keeps three decimals
// (1.23456 becomes 1.235) and power one (65.06 becomes 65.1).
TEST(CpuTelemetry, MeasuredVoltageAndPowerAreRounded) {
    Cycle c;
    c.processors({0, 0});
    c.tree.cpu_voltage = 1.1f;
    c.tree.cpu_power = 40.0f;
    auto from_tree = c.run();
    EXPECT_FLOAT_EQ(*from_tree.cpu.voltage_v, 1.1f);
    EXPECT_FLOAT_EQ(from_tree.cpu.power_w, 40.0f);
    c.output.cpu_voltage = 1.23456f;
    c.output.cpu_power = 65.06f;
    auto from_output = c.run();
    EXPECT_FLOAT_EQ(*from_output.cpu.voltage_v, 1.235f);
    EXPECT_FLOAT_EQ(from_output.cpu.power_w, 65.1f);
}

}  // namespace
}  // namespace halvex::telemetry
