// Per-core loads and clocks on stand-in machines whose threads share cores in the ways Linux
// numbers them, and volume use on a file system with an area reserved for the administrator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/system_info.hpp"
#include "telemetry/disk_inventory.hpp"
#include "telemetry/telemetry_cycle_readings.hpp"
#include "telemetry/telemetry_loop.hpp"

namespace halvex::telemetry {
namespace {

using platform::PhysicalCore;
using test::TempDir;

constexpr unsigned kLogical = 8;

// How the eight logical processors of a stand-in machine share cores.
struct Layout {
    const char* name;
    unsigned cores;
    unsigned (*core_of)(unsigned cpu);
    const char* (*siblings_of)(unsigned cpu);  // thread_siblings_list text
};

const Layout kOneThreadPerCore{"one thread per core", 8, [](unsigned cpu) { return cpu; },
                               [](unsigned cpu) -> const char* {
                                   static const char* lists[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
                                   return lists[cpu];
                               }};
const Layout kSiblingsApart{"siblings i and i + 4", 4, [](unsigned cpu) { return cpu % 4; },
                            [](unsigned cpu) -> const char* {
                                static const char* lists[] = {"0,4", "1,5", "2,6", "3,7"};
                                return lists[cpu % 4];
                            }};
const Layout kSideBySide{"siblings side by side", 4, [](unsigned cpu) { return cpu / 2; },
                         [](unsigned cpu) -> const char* {
                             static const char* lists[] = {"0-1", "2-3", "4-5", "6-7"};
                             return lists[cpu / 2];
                         }};

// /proc/stat after `ticks` ticks per processor, of which processor k spent busy[k] busy.
std::string stat_text(const std::vector<unsigned>& busy, unsigned ticks) {
    std::string cpus;
    unsigned busy_sum = 0;
    for (unsigned k = 0; k < busy.size(); ++k) {
        busy_sum += busy[k];
        cpus += "cpu" + std::to_string(k) + " " + std::to_string(busy[k]) + " 0 0 " + std::to_string(ticks - busy[k]) +
                " 0 0 0 0 0 0\n";
    }
    const unsigned n = static_cast<unsigned>(busy.size());
    return "cpu  " + std::to_string(busy_sum) + " 0 0 " + std::to_string(n * ticks - busy_sum) + " 0 0 0 0 0 0\n" + cpus;
}

// A machine of eight logical processors laid out as `layout`: cpuinfo with its core ids,
// sysfs with sibling lists and each processor's clock (processor k at k + 1 GHz).
struct StandInMachine : TempDir {
    explicit StandInMachine(const Layout& layout, bool with_sysfs_topology = true) {
        std::string cpuinfo;
        for (unsigned cpu = 0; cpu < kLogical; ++cpu) {
            cpuinfo += "processor\t: " + std::to_string(cpu) + "\nmodel name\t: Stand-in Processor\ncpu MHz\t\t: 2000.000\n"
                       "physical id\t: 0\ncore id\t\t: " + std::to_string(layout.core_of(cpu)) + "\n\n";
            const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu);
            if (with_sysfs_topology) write(dir + "/topology/thread_siblings_list", std::string(layout.siblings_of(cpu)) + "\n");
            write(dir + "/cpufreq/scaling_cur_freq", std::to_string((cpu + 1) * 1000000) + "\n");
        }
        write("proc/cpuinfo", cpuinfo);
        write("proc/stat", stat_text(std::vector<unsigned>(kLogical, 0), 0));
    }
    platform::SystemInfoRoots roots() const {
        platform::SystemInfoRoots r;
        r.proc = (path() / "proc").string();
        r.sys = (path() / "sys").string();
        r.temperatures = [] { return std::vector<platform::TemperatureSensor>{}; };
        return r;
    }
    platform::CpuInfoRoots cpu_roots() const {
        return {(path() / "sys/devices/system/cpu").string(), (path() / "proc/cpuinfo").string()};
    }
};

std::vector<std::vector<unsigned>> threads_of(const std::vector<PhysicalCore>& cores) {
    std::vector<std::vector<unsigned>> out;
    for (const auto& c : cores) out.push_back(c.threads);
    return out;
}

TEST(PhysicalCores, ReadFromTheSiblingListsInOrderOfTheirFirstThread) {
    const std::pair<const Layout*, std::vector<std::vector<unsigned>>> cases[] = {
        {&kOneThreadPerCore, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
        {&kSiblingsApart, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
        {&kSideBySide, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
    };
    for (const auto& [layout, expected] : cases) {
        SCOPED_TRACE(layout->name);
        StandInMachine sysfs(*layout);
        sysfs.write("proc/cpuinfo", "");  // only sysfs tells
        EXPECT_EQ(threads_of(platform::read_physical_cores(sysfs.cpu_roots())), expected);
        StandInMachine cpuinfo(*layout, false);  // no sysfs topology: cpuinfo's core ids tell
        EXPECT_EQ(threads_of(platform::read_physical_cores(cpuinfo.cpu_roots())), expected);
    }
}

TEST(PhysicalCores, PackageAndCoreIdsOfflineProcessorsAndSilence) {
    StandInMachine machine(kSiblingsApart, false);
    for (unsigned cpu = 0; cpu < kLogical; ++cpu) {
        const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        machine.write(dir + "core_id", std::to_string(cpu % 2) + "\n");  // two packages of two cores
        machine.write(dir + "physical_package_id", std::to_string(cpu % 4 / 2) + "\n");
    }
    machine.write("sys/devices/system/cpu/cpu7/online", "0\n");
    EXPECT_EQ(threads_of(platform::read_physical_cores(machine.cpu_roots())),
              (std::vector<std::vector<unsigned>>{{0, 4}, {1, 5}, {2, 6}, {3}}));

    // Neither sysfs nor cpuinfo tells the cores: nothing, and the caller pairs by position.
    StandInMachine silent(kSideBySide, false);
    silent.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: A\n\nprocessor\t: 1\nmodel name\t: A\n");
    EXPECT_TRUE(platform::read_physical_cores(silent.cpu_roots()).empty());
}

TEST(PhysicalCores, KernelCpuLists) {
    const std::pair<const char*, std::optional<std::vector<unsigned>>> cases[] = {
        {"0-3,8,10-11\n", std::vector<unsigned>{0, 1, 2, 3, 8, 10, 11}},
        {"5,1", std::vector<unsigned>{1, 5}},
        {"", std::vector<unsigned>{}},
        {"3-1", std::nullopt},
        {"a", std::nullopt},
        {"1,,2", std::nullopt},
        {"0-4294967295", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::parse_cpu_list(text), expected) << text;
}

// One telemetry cycle's processor record on the stand-in machine, with processor k busy
// 10 × (k + 1) % of the time since the start (its first refresh).
CpuTelemetry cycle_on(const StandInMachine& machine) {
    const auto roots = machine.roots();
    platform::SystemCollector system(roots);
    platform::SensorCollector sensors(roots);
    system.refresh_all();
    sensors.refresh();
    std::vector<unsigned> busy;
    for (unsigned k = 0; k < kLogical; ++k) busy.push_back(10 * (k + 1));
    machine.write("proc/stat", stat_text(busy, 100));
    system.refresh_cpu_usage();
    const CycleReadingsContext context = start_cycle_readings(roots);
    return cycle_cpu_telemetry(context, system, sensors, {}, {}, false, "BIOS", "Vendor").cpu;
}

TEST(PerCoreLoads, FollowWhichThreadsShareACore) {
    struct Case {
        const Layout* layout;
        std::vector<float> loads;      // core i's load: the mean of its threads
        std::vector<float> clocks_ghz; // core i's clock: its first thread's
    };
    const Case cases[] = {
        {&kOneThreadPerCore, {10, 20, 30, 40, 50, 60, 70, 80}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {&kSiblingsApart, {30, 40, 50, 60}, {1, 2, 3, 4}},
        {&kSideBySide, {15, 35, 55, 75}, {1, 3, 5, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout->name);
        for (bool sysfs : {true, false}) {
            SCOPED_TRACE(sysfs ? "cores from sysfs" : "cores from cpuinfo");
            StandInMachine machine(*c.layout, sysfs);
            const CpuTelemetry cpu = cycle_on(machine);
            EXPECT_EQ(cpu.physical_cores, c.loads.size());
            EXPECT_EQ(cpu.logical_threads, kLogical);
            ASSERT_EQ(cpu.physical_cores_data.size(), c.loads.size());
            for (std::size_t i = 0; i < c.loads.size(); ++i) {
                EXPECT_EQ(cpu.physical_cores_data[i].load, c.loads[i]) << "Core #" << i;
                EXPECT_EQ(cpu.physical_cores_data[i].clock_ghz, c.clocks_ghz[i]) << "Core #" << i;
            }
        }
    }
}

TEST(PerCoreLoads, WithoutTopologyProcessorsPairByPosition) {
    StandInMachine machine(kOneThreadPerCore, false);
    machine.write("proc/cpuinfo", [] {
        std::string text;
        for (unsigned cpu = 0; cpu < kLogical; ++cpu) text += "processor\t: " + std::to_string(cpu) + "\nmodel name\t: A\n\n";
        return text;
    }());
    const CpuTelemetry cpu = cycle_on(machine);
    EXPECT_EQ(cpu.physical_cores, 4u);  // the system does not say: half the logical count
    ASSERT_EQ(cpu.physical_cores_data.size(), 4u);
    const float expected[] = {15, 35, 55, 75};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cpu.physical_cores_data[i].load, expected[i]) << "Core #" << i;
}

// A root file system of 252 GiB with 224 GiB free, 13 GiB of them reserved for the
// administrator: df reads 28 GiB used, 211 GiB available and 12 % in use.
constexpr std::uint64_t kGiB = 1ull << 30;
platform::FsSpace reserved_root() { return {252 * kGiB, 211 * kGiB, 224 * kGiB}; }

TEST(VolumeUse, UsedIsTotalMinusFreeAsDfCountsIt) {
    TempDir dir;
    dir.write("proc/self/mounts", "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n");
    platform::SystemInfoRoots roots;
    roots.proc = (dir.path() / "proc").string();
    roots.fs_space = [](const std::string& mount) -> std::optional<platform::FsSpace> {
        if (mount == "/") return reserved_root();
        return std::nullopt;
    };
    platform::VolumeCollector volumes(roots);
    volumes.refresh();
    ASSERT_EQ(volumes.volumes().size(), 1u);
    const platform::VolumeInfo& root = volumes.volumes()[0];
    EXPECT_EQ(root.used_bytes(), 28 * kGiB);

    // The share as df shows it: used ÷ (used + available) = 28 ÷ 239, not 28 ÷ 252.
    const PartitionTelemetry entry = partition_entry(root, {});
    EXPECT_EQ(entry.used_gb, 28.0);
    EXPECT_EQ(entry.total_gb, 252.0);
    EXPECT_EQ(entry.use_pct, 11.7f);

    const PhysicalDiskTelemetry placeholder = placeholder_physical_disk(root, 0);
    EXPECT_EQ(placeholder.size_gb, 252.0);
    EXPECT_EQ(placeholder.used_gb, 28.0);
    EXPECT_EQ(placeholder.free_gb, 211.0);  // what a user may still write
    EXPECT_NEAR(placeholder.use_pct, 11.715f, 0.001f);

    // The disk that holds the volume says the same: free is the available space, not the
    // free blocks with the administrator's reserve in them.
    std::vector<PhysicalDiskTelemetry> disks(1);
    disks[0].partitions = {"/"};
    const auto merged = merge_physical_disks(disks, volumes.volumes(), {}, {});
    EXPECT_EQ(merged[0].size_gb, 252.0);
    EXPECT_EQ(merged[0].used_gb, 28.0);
    EXPECT_EQ(merged[0].free_gb, 211.0);
    EXPECT_EQ(merged[0].use_pct, 11.7f);
}

TEST(VolumeUse, TheShareOfAFullVolumeAndOfAnEmptyOne) {
    struct Case { double used, available, share; };
    const Case cases[] = {{0, 0, 0.0}, {0, 10, 0.0}, {10, 0, 100.0}, {28.4, 67.3, 29.676}, {1, 3, 25.0}};
    for (const Case& c : cases) EXPECT_NEAR(used_share_pct(c.used, c.available), c.share, 0.001) << c.used << " " << c.available;
}

TEST(VolumeUse, FreeIsHeldBetweenAvailableAndTotalAndUnknownFreeIsAvailable) {
    TempDir dir;
    dir.write("proc/self/mounts", "/dev/sda1 /a ext4 rw 0 0\n/dev/sda2 /b ext4 rw 0 0\n/dev/sda3 /c vfat rw 0 0\n");
    platform::SystemInfoRoots roots;
    roots.proc = (dir.path() / "proc").string();
    roots.fs_space = [](const std::string& mount) -> std::optional<platform::FsSpace> {
        if (mount == "/a") return platform::FsSpace{100 * kGiB, 40 * kGiB, 30 * kGiB};   // free below available
        if (mount == "/b") return platform::FsSpace{100 * kGiB, 40 * kGiB, 300 * kGiB};  // free above the total
        return platform::FsSpace{100 * kGiB, 40 * kGiB, std::nullopt};
    };
    platform::VolumeCollector volumes(roots);
    volumes.refresh();
    ASSERT_EQ(volumes.volumes().size(), 3u);
    EXPECT_EQ(volumes.volumes()[0].used_bytes(), 60 * kGiB);
    EXPECT_EQ(volumes.volumes()[1].used_bytes(), 0u);
    EXPECT_EQ(volumes.volumes()[2].used_bytes(), 60 * kGiB);
}

}  // namespace
}  // namespace halvex::telemetry
