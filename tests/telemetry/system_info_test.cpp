/*
 * Tests the platform collectors against a FixtureTree whose files stand in for /proc and /sys.
 * Each collector reads its files on refresh. Some tests rewrite a file between two refreshes, so
 * the readings that depend on the previous sample can be checked against known deltas.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

using namespace halvex::platform;
using halvex::test::FixtureTree;

// The fixture has four processors and reports memory in kB, so both totals are the kB counts times
// 1024. cpu0 takes its clock from cpufreq (4700), while cpu1 reports 0 there and falls back to the
// "cpu MHz" line.
TEST(SystemCollector, ProcessorsMemoryAndUptimeFromFixture) {
    FixtureTree tree;
    SystemCollector c(tree.roots());
    c.refresh_all();
    ASSERT_EQ(c.processors().size(), 4u);
    EXPECT_EQ(c.processors()[0].brand, "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
    EXPECT_EQ(c.processors()[0].frequency_mhz, 4700u);  // cpufreq wins
    EXPECT_EQ(c.processors()[1].frequency_mhz, 3601u);  // cpufreq 0: "cpu MHz"
    EXPECT_EQ(c.processors()[3].frequency_mhz, 3603u);
    EXPECT_EQ(c.physical_core_count(), 2u);
    EXPECT_EQ(c.total_memory(), 16318464ull * 1024);
    EXPECT_EQ(c.available_memory(), 8159232ull * 1024);
    EXPECT_EQ(c.uptime_seconds(), 93784u);
}

// The first refresh has no earlier sample, so usage starts at 0. The second refresh compares
// against the first, which is why cpu2, with no change in its counters, reads 0 rather than
// failing on a zero interval.
TEST(SystemCollector, UsageIsTheBusyShareSinceThePreviousRefresh) {
    FixtureTree tree;
    SystemCollector c(tree.roots());
    c.refresh_all();
    EXPECT_EQ(c.processors()[0].usage, 0.0f);
    // cpu0: +300 busy, +150 idle and +50 iowait (counted as idle) -> 300/500 = 60 %; cpu1 idle only.
    tree.write("proc/stat",
               "cpu  4300 0 2000 14150 50 0 0 0 0 0\n"
               "cpu0 1200 0 600 3650 50 0 0 0 0 0\n"
               "cpu1 1000 0 500 3600 0 0 0 0 0 0\n"
               "cpu2 1000 0 500 3500 0 0 0 0 0 0\n"
               "cpu3 1000 0 500 3500 0 0 0 0 0 0\n");
    c.refresh_cpu_usage();
    EXPECT_FLOAT_EQ(c.processors()[0].usage, 60.0f);
    EXPECT_FLOAT_EQ(c.processors()[1].usage, 0.0f);
    EXPECT_FLOAT_EQ(c.processors()[2].usage, 0.0f);  // no time passed
    EXPECT_FLOAT_EQ(c.global_cpu_usage(), 60.0f);
}

// Both roots point to an empty directory, so every file is missing. Each reading must then fall
// back to empty, zero or nullopt, and no refresh may throw.
TEST(SystemCollector, MissingFilesGiveZeroesNotFailures) {
    halvex::test::TempDir empty;
    SystemInfoRoots roots;
    roots.proc = empty.path().string();
    roots.sys = empty.path().string();
    SystemCollector c(roots);
    c.refresh_all();
    EXPECT_TRUE(c.processors().empty());
    EXPECT_FALSE(c.physical_core_count().has_value());
    EXPECT_EQ(c.total_memory(), 0u);
    EXPECT_EQ(c.uptime_seconds(), 0u);
    NetworkCollector n(roots);
    n.refresh();
    EXPECT_TRUE(n.interfaces().empty());
}

// The entries follow the order of the dev file, and lo never appears. On the first refresh,
// previous equals current, so a rate worked out from them starts at 0.
TEST(NetworkCollector, LoopbackLeftOutAndPreviousCountersKept) {
    FixtureTree tree;
    NetworkCollector n(tree.roots());
    n.refresh();
    ASSERT_EQ(n.interfaces().size(), 2u);
    EXPECT_EQ(n.interfaces()[0].name, "wlan0");
    EXPECT_EQ(n.interfaces()[1].name, "enp3s0");
    EXPECT_EQ(n.interfaces()[1].received, n.interfaces()[1].previous_received);
    tree.write("proc/net/dev",
               "Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n"
               "enp3s0: 6000000 1 0 0 0 0 0 0 300000 1 0 0 0 0 0 0\n"
               "   wg0: 10 1 0 0 0 0 0 0 20 1 0 0 0 0 0 0\n");
    n.refresh();
    // After the rewrite, enp3s0 keeps its earlier counters as previous_*. Its transmit count fell
    // from 400000 to 300000 and is stored as read, not adjusted. wg0 has no earlier sample, so it
    // starts with previous equal to current, and the vanished wlan0 is dropped.
    ASSERT_EQ(n.interfaces().size(), 2u);  // wlan0 vanished, wg0 is new
    EXPECT_EQ(n.interfaces()[0].name, "enp3s0");
    EXPECT_EQ(n.interfaces()[0].previous_received, 5000000u);
    EXPECT_EQ(n.interfaces()[0].received, 6000000u);
    EXPECT_EQ(n.interfaces()[0].previous_transmitted, 400000u);
    EXPECT_EQ(n.interfaces()[0].transmitted, 300000u);
    EXPECT_EQ(n.interfaces()[1].name, "wg0");
    EXPECT_EQ(n.interfaces()[1].previous_received, 10u);
}

// Only the three block-device mounts in the fixture are listed, each once, with space from the
// fixture (100 GiB total, 25 GiB free for "/").
TEST(VolumeCollector, BlockDeviceMountsOnceEachWithSpace) {
    FixtureTree tree;
    VolumeCollector v(tree.roots());
    v.refresh();
    ASSERT_EQ(v.volumes().size(), 3u);
    EXPECT_EQ(v.volumes()[0].mount_point, "/");
    EXPECT_EQ(v.volumes()[0].name, "/dev/nvme0n1p2");
    EXPECT_EQ(v.volumes()[0].total_bytes, 100ull << 30);
    EXPECT_EQ(v.volumes()[0].available_bytes, 25ull << 30);
    EXPECT_EQ(v.volumes()[1].mount_point, "/boot/efi");
    EXPECT_EQ(v.volumes()[2].mount_point, "/mnt/Data Disk");  // "\040" decoded
    EXPECT_EQ(v.volumes()[2].name, "/dev/sda1");
}

TEST(SensorCollector, TakesTheInjectedSource) {
    FixtureTree tree;
    SensorCollector s(tree.roots());
    s.refresh();
    ASSERT_EQ(s.sensors().size(), 3u);
    EXPECT_EQ(s.sensors()[0].label, "coretemp Package id 0");
    EXPECT_FLOAT_EQ(s.sensors()[0].temperature_c, 51.0f);
}

// Values are trimmed. A blank or missing DMI file reads as the empty string.
TEST(Dmi, TrimmedTextOrEmpty) {
    FixtureTree tree;
    EXPECT_EQ(read_dmi_text(tree.roots().sys, "bios_version"), "F12e");
    EXPECT_EQ(read_dmi_text(tree.roots().sys, "bios_vendor"), "American Megatrends Inc.");
    EXPECT_EQ(read_dmi_text(tree.roots().sys, "board_serial"), "");
}
