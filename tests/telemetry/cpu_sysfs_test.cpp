// Processor facts from fixture sysfs and /proc/cpuinfo trees.
#include <gtest/gtest.h>

#include "platform/cpu_sysfs.hpp"
#include "temp_tree.hpp"

namespace halvex::platform {
namespace {

using SysfsTree = telemetry::testing::TempTree;

// The "@ <number>GHz" part of a brand string gives MHz, so 3.70 GHz reads as 3700. A space before
// GHz is accepted. A brand with no "@", a word in place of the number, or a MHz unit gives no
// value.
TEST(BrandRatedClock, ReadsTheAtGhzPart) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", 3700.0}, {"X @3.2 GHz", 3200.0}, {"AMD Ryzen 9 7950X", std::nullopt},
        {"Odd @ fast", std::nullopt}, {"Odd @ 3.5 MHz", std::nullopt}};
    for (auto [brand, mhz] : cases) {
        auto got = brand_rated_clock_mhz(brand);
        // Presence is asserted first so that a case expecting no value never reaches the
        // dereference in EXPECT_NEAR.
        ASSERT_EQ(got.has_value(), mhz.has_value()) << brand;
        if (got) {
            EXPECT_NEAR(*got, *mhz, 1e-6) << brand;
        }
    }
}

// Sources are added one at a time, and each new one outranks the last. With nothing present there
// is no value. The cpuinfo "cpu MHz" line answers next. cpuinfo_max_freq, in kHz (4700000 gives
// 4700), outranks it. For a brand with an @GHz part, the brand's 3700 outranks max_freq.
// base_frequency's 3600 outranks even the brand.
TEST(ProcessorBaseClock, FirstSourceThatAnswers) {
    SysfsTree t;
    CpuInfoRoots roots{t.path("cpu"), t.path("cpuinfo")};
    const std::string brand = "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz";
    EXPECT_FALSE(processor_base_clock_mhz(roots, "AMD Ryzen"));
    t.write("cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2596.142\n");
    EXPECT_NEAR(*processor_base_clock_mhz(roots, "AMD Ryzen"), 2596.142, 1e-6);
    t.write("cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
    EXPECT_EQ(processor_base_clock_mhz(roots, "AMD Ryzen"), 4700.0);
    EXPECT_EQ(processor_base_clock_mhz(roots, brand), 3700.0);
    t.write("cpu/cpu0/cpufreq/base_frequency", "3600000\n");
    EXPECT_EQ(processor_base_clock_mhz(roots, brand), 3600.0);
}

// Only the cpuN folders count, and their numbers come back sorted numerically, so 10 sorts after
// 2. A missing root gives no list at all, which differs from an empty one.
TEST(ListLogicalCpus, NumberedProcessorFoldersOnly) {
    SysfsTree t;
    for (unsigned cpu : {10u, 2u, 0u, 1u}) t.write("cpu/cpu" + std::to_string(cpu) + "/online", "1\n");
    t.mkdir("cpu/cpufreq");  // not a processor
    t.mkdir("cpu/cpuidle");
    auto cpus = list_logical_cpus(t.path("cpu"));
    ASSERT_TRUE(cpus);
    EXPECT_EQ(*cpus, (std::vector<unsigned>{0, 1, 2, 10}));
    EXPECT_FALSE(list_logical_cpus(t.path("nothing")));
}

}  // namespace
}  // namespace halvex::platform
