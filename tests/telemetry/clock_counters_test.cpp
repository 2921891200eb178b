// Effective processor clocks from fixture cpufreq trees.
#include <gtest/gtest.h>

#include "telemetry/clock_counters.hpp"
#include "temp_tree.hpp"

namespace halvex::telemetry {
namespace {

using testing::TempTree;

// cpu folders with topology and, where given, a current frequency in kHz.
void add_cpu(const TempTree& t, unsigned cpu, const std::string& siblings, std::optional<unsigned> khz) {
    // Writes under the tree's `cpu` folder; with no kHz given the processor has a topology but no
    // `scaling_cur_freq` file.
    std::string base = "cpu/cpu" + std::to_string(cpu);
    t.write(base + "/topology/thread_siblings_list", siblings + "\n");
    if (khz) t.write(base + "/cpufreq/scaling_cur_freq", std::to_string(*khz) + "\n");
}

// One `statics` object is kept across calls; the tests below show it keeps the counter set opened
// on the first successful call.
struct Counters {
    TempTree tree;
    ClockCounterStatics statics;
    Counters() {
        statics.roots.cpu_sysfs = tree.path("cpu");
        statics.roots.proc_cpuinfo = tree.path("cpuinfo");
    }
};

TEST(ClockFromPerformance, FormulaAndStrictBounds) {
    struct Case {
        double percent;
        float base;
        std::optional<float> ghz;
    };
    // The clock is percent ÷ 100 × base, rounded to two decimals: 100 % of 3.456 gives 3.46, and
    // 10.01 % of 3.6 gives 0.36036, shown as 0.36. Only percentages strictly between 10 and 500
    // give a clock, and NaN gives none.
    const Case cases[] = {
        {150.0, 3.6f, 5.4f}, {100.0, 3.6f, 3.6f}, {100.0, 3.456f, 3.46f}, {10.0, 3.6f, std::nullopt},
        {9.99, 3.6f, std::nullopt}, {10.01, 3.6f, 0.36f}, {500.0, 3.6f, std::nullopt}, {499.0, 1.0f, 4.99f},
        {600.0, 3.6f, std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), 3.6f, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clock_from_performance(c.percent, c.base), c.ghz) << c.percent;
}

TEST(ReadEffectiveCpuClock, CoresPickTheirFirstThread) {
    Counters c;
    // Four cores with two threads each, numbered the kernel's way: cpuN and cpuN+4 share a core.
    const unsigned khz[] = {3600000, 4000000, 4400000, 2000000, 3000000, 3000000, 3000000, 3000000};
    for (unsigned cpu = 0; cpu < 8; ++cpu)
        add_cpu(c.tree, cpu, std::to_string(cpu % 4) + "," + std::to_string(cpu % 4 + 4), khz[cpu]);
    // Each core reports its first thread, cpu0 to cpu3. The total is the mean over all eight
    // processors, not the cores: (3.6 + 4.0 + 4.4 + 2.0 + 4 × 3.0) ÷ 8 = 3.25.
    auto clock = read_effective_cpu_clock(c.statics, 3.6f, 4);
    EXPECT_EQ(clock.per_core_ghz, (std::vector<float>{3.6f, 4.0f, 4.4f, 2.0f}));
    ASSERT_TRUE(clock.total_ghz);
    EXPECT_FLOAT_EQ(*clock.total_ghz, 3.25f);  // mean 3.25 GHz
}

TEST(ReadEffectiveCpuClock, EightCoresOfOneThreadEachGiveEachCoresOwnClock) {
    Counters c;
    for (unsigned cpu = 0; cpu < 8; ++cpu) add_cpu(c.tree, cpu, std::to_string(cpu), 3000000 + cpu * 100000);
    auto clock = read_effective_cpu_clock(c.statics, 3.0f, 8);
    EXPECT_EQ(clock.per_core_ghz, (std::vector<float>{3.0f, 3.1f, 3.2f, 3.3f, 3.4f, 3.5f, 3.6f, 3.7f}));
}

TEST(ReadEffectiveCpuClock, OutOfRangeValuesAreDroppedAndLaterOnesMoveUp) {
    Counters c;
    add_cpu(c.tree, 0, "0-1", 3000000);
    add_cpu(c.tree, 1, "0-1", 3000000);
    // 0.3 GHz is 10 % of the 3.0 GHz base, at the excluded lower bound, so that core yields
    // nothing.
    add_cpu(c.tree, 2, "2-3", 300000);  // 10 % of 3.0 GHz: dropped
    add_cpu(c.tree, 3, "2-3", 3000000);
    add_cpu(c.tree, 4, "4-5", std::nullopt);  // no counter: left out when opening
    add_cpu(c.tree, 5, "4-5", 3000000);
    add_cpu(c.tree, 6, "6-7", 2500000);
    add_cpu(c.tree, 7, "6-7", 2500000);
    auto clock = read_effective_cpu_clock(c.statics, 3.0f, 4);
    // Dropped cores leave no gap in the list.
    EXPECT_EQ(clock.per_core_ghz, (std::vector<float>{3.0f, 2.5f}));
}

TEST(ReadEffectiveCpuClock, CounterSetIsOpenedOnceAndReadFreshEachTime) {
    Counters c;
    add_cpu(c.tree, 0, "0", 2000000);
    add_cpu(c.tree, 1, "1", 2000000);
    EXPECT_EQ(read_effective_cpu_clock(c.statics, 2.0f, 1).per_core_ghz, (std::vector<float>{2.0f}));
    c.tree.write("cpu/cpu0/cpufreq/scaling_cur_freq", "3100000\n");
    // A different core count later changes nothing: the counters stay as first opened.
    auto clock = read_effective_cpu_clock(c.statics, 2.0f, 2);
    EXPECT_EQ(clock.per_core_ghz, (std::vector<float>{3.1f}));
    EXPECT_FLOAT_EQ(*clock.total_ghz, 2.55f);
}

TEST(ReadEffectiveCpuClock, TotalFromCpuinfoWhenThereIsNoCpufreq) {
    Counters c;
    add_cpu(c.tree, 0, "0", std::nullopt);
    add_cpu(c.tree, 1, "1", std::nullopt);
    c.tree.write("cpuinfo", "processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2596.142\n\n"
                            "processor\t: 1\nmodel name\t: X\ncpu MHz\t\t: 2603.858\n\n");
    // With no cpufreq files, the total is the mean of cpuinfo's "cpu MHz" values: (2596.142 +
    // 2603.858) ÷ 2 = 2600 MHz, or 2.6 GHz. There are no per-core values.
    auto clock = read_effective_cpu_clock(c.statics, 2.6f, 2);
    EXPECT_TRUE(clock.per_core_ghz.empty());
    EXPECT_EQ(clock.total_ghz, 2.6f);
    // A load percentage never stands in for a clock: without "cpu MHz" there is no total.
    Counters bare;
    add_cpu(bare.tree, 0, "0", std::nullopt);
    bare.tree.write("cpuinfo", "processor\t: 0\nmodel name\t: X\n");
    auto none = read_effective_cpu_clock(bare.statics, 2.6f, 1);
    EXPECT_FALSE(none.total_ghz);
    EXPECT_TRUE(none.per_core_ghz.empty());
}

TEST(ReadEffectiveCpuClock, FailedOpenIsRetriedAndPoisonedStateGivesNothing) {
    Counters c;
    // A failed open is not remembered: once the files exist, the next call opens them and
    // succeeds.
    auto missing = read_effective_cpu_clock(c.statics, 3.0f, 1);
    EXPECT_FALSE(missing.total_ghz);
    EXPECT_TRUE(missing.per_core_ghz.empty());
    add_cpu(c.tree, 0, "0", 3300000);
    EXPECT_EQ(read_effective_cpu_clock(c.statics, 3.0f, 1).per_core_ghz, (std::vector<float>{3.3f}));

    // After `poison_for_test`, reads give nothing even though the files are still there.
    c.statics.PDH_CLOCK_STATE.poison_for_test();
    auto poisoned = read_effective_cpu_clock(c.statics, 3.0f, 1);
    EXPECT_FALSE(poisoned.total_ghz);
    EXPECT_TRUE(poisoned.per_core_ghz.empty());
}

TEST(ReadEffectiveCpuClock, UnreadableSampleGivesNothing) {
    Counters c;
    add_cpu(c.tree, 0, "0", 3000000);
    ASSERT_EQ(read_effective_cpu_clock(c.statics, 3.0f, 1).per_core_ghz.size(), 1u);
    // An empty sample empties the whole reading, total included, not just that core.
    c.tree.write("cpu/cpu0/cpufreq/scaling_cur_freq", "");
    auto clock = read_effective_cpu_clock(c.statics, 3.0f, 1);
    EXPECT_FALSE(clock.total_ghz);
    EXPECT_TRUE(clock.per_core_ghz.empty());
}

}  // namespace
}  // namespace halvex::telemetry
