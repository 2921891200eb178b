// Chip discovery, fan roles and ids, processor topology and package power on small trees.
#include <gtest/gtest.h>

#include "cpu_topology.hpp"
#include "fan_channels.hpp"
#include "fixture_tree.hpp"
#include "hwmon_scan.hpp"
#include "nvml_gpu.hpp"
#include "sensor_sampler.hpp"

#include <cstdlib>
#include "rapl_power.hpp"

namespace tarnvel {
namespace {

using testing::TempDir;
using testing::write_file;

// Creates class/hwmon/hwmonN with a name file and the given attribute files, each written with a
// line end as the kernel gives them.
void make_chip(const std::filesystem::path& sys, int n, const std::string& name,
               std::initializer_list<std::pair<const char*, const char*>> files) {
    auto dir = sys / "class/hwmon" / ("hwmon" + std::to_string(n));
    std::filesystem::create_directories(dir);
    write_file(dir / "name", name + "\n");
    for (auto [file, text] : files) write_file(dir / file, std::string(text) + "\n");
}

TEST(HwmonScan, ClassifiesChipsAndFindsTheirInputs) {
    testing::FixtureTree tree("desktop");
    // The desktop fixture yields six chips; five are checked by name, and a repeated name would
    // keep only the last such chip in by_name.
    auto chips = scan_hwmon(tree.sys().string());
    ASSERT_EQ(chips.size(), 6u);
    std::map<std::string, const HwmonChip*> by_name;
    for (const auto& chip : chips) by_name[chip.name] = &chip;
    EXPECT_EQ(by_name.at("coretemp")->kind, ChipKind::Cpu);
    EXPECT_EQ(by_name.at("nct6798")->kind, ChipKind::Board);
    EXPECT_EQ(by_name.at("nvme")->kind, ChipKind::Drive);
    EXPECT_EQ(by_name.at("drivetemp")->kind, ChipKind::Drive);
    EXPECT_EQ(by_name.at("amdgpu")->kind, ChipKind::Gpu);
    EXPECT_EQ(by_name.at("coretemp")->temps.size(), 5u);
    EXPECT_EQ(by_name.at("coretemp")->temps[1].label, "Core 0");
    EXPECT_EQ(by_name.at("nct6798")->fans.size(), 4u);
    EXPECT_EQ(by_name.at("nct6798")->pwms.size(), 4u);
    // Each board pwm carries the path of its enable file, which fan control needs.
    EXPECT_FALSE(by_name.at("nct6798")->pwms[0].enable_path.empty());
    EXPECT_EQ(by_name.at("amdgpu")->powers.size(), 1u);
    EXPECT_EQ(by_name.at("amdgpu")->freqs.size(), 2u);
}

TEST(FanChannels, RolesFromLabelsElseFromTheChipsUsualWiring) {
    TempDir dir;
    auto sys = dir.path() / "sys";
    // it8688 has no labels, so its roles come from the chip's usual wiring, where fan1 is the
    // processor fan.
    make_chip(sys, 0, "it8688", {{"fan1_input", "900"}, {"fan2_input", "700"}});
    // Here labels decide: CPU_Opt becomes a pump and Chipset a chassis fan.
    make_chip(sys, 1, "asus_ec_sensors",
              {{"fan1_input", "1500"}, {"fan1_label", "CPU_Opt"}, {"fan2_input", "600"}, {"fan2_label", "Chipset"}});
    make_chip(sys, 2, "nct6687", {{"fan1_input", "1000"}, {"fan1_label", "CPU Fan"}, {"fan2_input", "800"}});
    auto channels = assign_fan_channels(scan_hwmon(sys.string()));
    ASSERT_EQ(channels.size(), 6u);
    // Chips without a device link keep their folder order.
    std::vector<std::pair<std::string, FanRole>> got;
    for (const auto& ch : channels) got.emplace_back(ch.raw_name + "=" + ch.id, ch.role);
    // Ids are numbered across chips, not per chip: the sys-fan numbers run from 1 to 4 over all
    // three chips.
    EXPECT_EQ(got[0], std::make_pair(std::string("asus_ec_sensors fan1=pump-fan-1"), FanRole::Pump));
    EXPECT_EQ(got[1], std::make_pair(std::string("asus_ec_sensors fan2=sys-fan-1"), FanRole::Chassis));
    EXPECT_EQ(got[2], std::make_pair(std::string("it8688 fan1=cpu-fan-header"), FanRole::Cpu));
    EXPECT_EQ(got[3], std::make_pair(std::string("it8688 fan2=sys-fan-2"), FanRole::Chassis));
    // A second processor fan is filed as a chassis fan: one cpu-fan-header only.
    EXPECT_EQ(got[4], std::make_pair(std::string("nct6687 fan1=sys-fan-3"), FanRole::Chassis));
    EXPECT_EQ(got[5], std::make_pair(std::string("nct6687 fan2=sys-fan-4"), FanRole::Chassis));
    // No chip here has pwm files, so none of the six channels is controllable.
    for (const auto& ch : channels) EXPECT_FALSE(ch.controllable) << "no pwm files: " << ch.id;
}

TEST(FanChannels, ControllableOnlyWithBothWritablePwmFiles) {
    testing::FixtureTree tree("desktop");
    auto chip = testing::desktop_board_chip(tree);
    // fan4 loses a writable duty file and fan3 its enable file; control needs both.
    std::filesystem::remove(chip / "pwm4");
    std::filesystem::create_directory(chip / "pwm4");  // cannot be opened for writing
    std::filesystem::remove(chip / "pwm3_enable");
    std::map<std::string, bool> controllable;
    for (const auto& ch : assign_fan_channels(scan_hwmon(tree.sys().string()))) controllable[ch.raw_name] = ch.controllable;
    EXPECT_TRUE(controllable.at("nct6798 fan1"));
    EXPECT_TRUE(controllable.at("nct6798 fan2"));
    EXPECT_FALSE(controllable.at("nct6798 fan3"));
    EXPECT_FALSE(controllable.at("nct6798 fan4"));
    // The amdgpu fan on the same tree is still controllable, so the check is made per channel.
    EXPECT_TRUE(controllable.at("amdgpu fan1"));
}

TEST(CpuTopology, CoresInOrderOfTheirFirstProcessorWithCpufreqClocks) {
    testing::FixtureTree tree("desktop");
    // Reads the brand from the proc tree's cpuinfo and groups processors into cores from the sys
    // tree.
    CpuTopology cpu(tree.sys().string(), tree.proc().string());
    EXPECT_EQ(cpu.brand(), "Intel(R) Core(TM) i3-10100 CPU @ 3.60GHz");
    EXPECT_EQ(cpu.core_count(), 4u);
    // One clock per core, taken from its first processor's cpufreq reading and given in GHz.
    EXPECT_EQ(cpu.read_core_clocks_ghz(), (std::vector<double>{4.3, 4.1, 3.6, 0.8}));
}

TEST(CpuTopology, OfflineProcessorsAreNotCores) {
    testing::FixtureTree tree("desktop");
    // With cpu3 and cpu7 offline, the fourth core and its 0.8 GHz clock are gone; cpu2, explicitly
    // online, still counts.
    for (int offline : {3, 7}) write_file(tree.sys() / ("devices/system/cpu/cpu" + std::to_string(offline)) / "online", "0\n");
    write_file(tree.sys() / "devices/system/cpu/cpu2/online", "1\n");
    CpuTopology cpu(tree.sys().string(), tree.proc().string());
    EXPECT_EQ(cpu.core_count(), 3u);
    EXPECT_EQ(cpu.read_core_clocks_ghz(), (std::vector<double>{4.3, 4.1, 3.6}));
}

TEST(CpuTopology, WithoutCpufreqTheClocksComeFromCpuinfo) {
    TempDir dir;
    auto cpu_dir = dir.path() / "sys/devices/system/cpu";
    for (int cpu = 0; cpu < 4; ++cpu) {
        // core_id is cpu / 2, so processors 0 and 1 form core 0 and processors 2 and 3 form core
        // 1; there is no cpufreq folder.
        std::filesystem::create_directories(cpu_dir / ("cpu" + std::to_string(cpu)) / "topology");
        write_file(cpu_dir / ("cpu" + std::to_string(cpu)) / "topology/core_id", std::to_string(cpu / 2) + "\n");
    }
    std::filesystem::create_directories(dir.path() / "proc");
    // Only processor 0 carries a model name, which becomes the brand.
    write_file(dir.path() / "proc/cpuinfo",
               "processor\t: 0\nmodel name\t: Virtual CPU\ncpu MHz\t\t: 2000.5\n\nprocessor\t: 1\ncpu MHz\t\t: 2100\n\n"
               "processor\t: 2\ncpu MHz\t\t: 2200\n\nprocessor\t: 3\ncpu MHz\t\t: 2300\n");
    CpuTopology cpu((dir.path() / "sys").string(), (dir.path() / "proc").string());
    EXPECT_EQ(cpu.brand(), "Virtual CPU");
    EXPECT_EQ(cpu.core_count(), 2u);
    // Each core takes its first processor's cpu MHz: 2000.5 for cpu0 and 2200 for cpu2, reported
    // as 2.0005 and 2.2 GHz.
    EXPECT_EQ(cpu.read_core_clocks_ghz(), (std::vector<double>{2.0005, 2.2}));
}

TEST(CpuTopology, CoresFromTheSiblingListsWhereverTheThreadsAreNumbered) {
    // Eight processors whose siblings are i and i + 4, told only by their sibling lists.
    TempDir dir;
    auto cpu_dir = dir.path() / "sys/devices/system/cpu";
    std::string cpuinfo;
    for (int cpu = 0; cpu < 8; ++cpu) {
        const auto base = cpu_dir / ("cpu" + std::to_string(cpu));
        std::filesystem::create_directories(base / "topology");
        std::filesystem::create_directories(base / "cpufreq");
        // cpu i lists i % 4 and i % 4 + 4, so cpu5 lists 1,5 and shares a core with cpu1; no
        // core_id file exists.
        write_file(base / "topology/thread_siblings_list", std::to_string(cpu % 4) + "," + std::to_string(cpu % 4 + 4) + "\n");
        // scaling_cur_freq is in kHz: cpu i reads (i + 1) * 1000000 kHz, which is i + 1 GHz.
        write_file(base / "cpufreq/scaling_cur_freq", std::to_string((cpu + 1) * 1000000) + "\n");
        cpuinfo += "processor\t: " + std::to_string(cpu) + "\nmodel name\t: Stand-in\n\n";
    }
    std::filesystem::create_directories(dir.path() / "proc");
    write_file(dir.path() / "proc/cpuinfo", cpuinfo);
    CpuTopology cpu((dir.path() / "sys").string(), (dir.path() / "proc").string());
    EXPECT_EQ(cpu.core_count(), 4u);
    // Cores follow their first processors, 0 to 3, so the clocks are 1 to 4 GHz and cpu4 to cpu7
    // add no cores.
    EXPECT_EQ(cpu.read_core_clocks_ghz(), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

TEST(RaplPowerMeter, WattsFromEnergyDeltasIncludingAWrap) {
    TempDir dir;
    auto zone = dir.path() / "sys/class/powercap/intel-rapl:0";
    std::filesystem::create_directories(zone);
    write_file(zone / "name", "package-0\n");
    // The counter wraps at max_energy_range_uj, here 1000 J.
    write_file(zone / "max_energy_range_uj", "1000000000\n");
    write_file(zone / "energy_uj", "999000000\n");
    auto sub = dir.path() / "sys/class/powercap/intel-rapl:0:0";
    std::filesystem::create_directories(sub);
    write_file(sub / "name", "core\n");
    // A core subzone is present as well; the expected wattages below show that its counter plays
    // no part.
    write_file(sub / "energy_uj", "5\n");
    RaplPowerMeter meter((dir.path() / "sys").string());
    // The first sample only records the counter and the time, because power needs a previous
    // reading.
    EXPECT_FALSE(meter.sample(10.0).has_value());
    write_file(zone / "energy_uj", "999500000\n");
    EXPECT_DOUBLE_EQ(meter.sample(10.5).value(), 1.0);  // 0.5 J in 0.5 s
    write_file(zone / "energy_uj", "20000000\n");        // wrapped: 0.5 J + 20 J
    // From 999500000 up to the wrap at 1000000000 is 500000 uJ, plus 20000000 after it: 20.5 J
    // over 1 s is 20.5 W.
    EXPECT_DOUBLE_EQ(meter.sample(11.5).value(), 20.5);
    EXPECT_FALSE(meter.sample(11.5).has_value());        // no time passed
}

TEST(RaplPowerMeter, AnUnreadableCounterGivesNoPower) {
    TempDir dir;
    auto zone = dir.path() / "sys/class/powercap/intel-rapl:0";
    std::filesystem::create_directories(zone);
    write_file(zone / "name", "package-0\n");
    // A folder in place of energy_uj makes every read fail.
    std::filesystem::create_directory(zone / "energy_uj");  // reads fail
    RaplPowerMeter meter((dir.path() / "sys").string());
    // The zone is still found through its name file, yet no sample yields power, the second
    // included.
    EXPECT_TRUE(meter.has_zones());
    EXPECT_FALSE(meter.sample(1.0).has_value());
    EXPECT_FALSE(meter.sample(2.0).has_value());
}

}  // namespace
}  // namespace tarnvel

namespace tarnvel {
namespace {

// The NVML stand-in of the test peers answers what a config file says.
TEST(NvmlGpus, AnNvidiaCardBecomesAGraphicsNodeOfTheTree) {
    // The library comes from the test peers build, and the test skips when it is absent.
    std::string library = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "NVML stand-in not built";
    testing::TempDir dir;
    auto config_file = dir.path() / "nvml.conf";
    write_file(config_file,
               "name=NVIDIA GeForce RTX 3070\ntemp=61\nutil=37\nfan=45\npower_mw=123456\nclock_graphics=1800\n"
               "clock_memory=7000\nmem_total=8589934592\nmem_used=2147483648\n");
    ::setenv("HALVEX_NVML_STUB_CONFIG", config_file.c_str(), 1);
    // The config variable is set before loading and cleared after read, so other tests see no
    // config.
    NvmlGpus gpus(library);
    ASSERT_TRUE(gpus.available());
    auto cards = gpus.read();
    ::unsetenv("HALVEX_NVML_STUB_CONFIG");
    ASSERT_EQ(cards.size(), 1u);
    const auto& card = cards[0];
    EXPECT_EQ(card.name, "NVIDIA GeForce RTX 3070");
    EXPECT_EQ(card.temp_c, 61.0);
    EXPECT_EQ(card.load_pct, 37.0);
    EXPECT_EQ(card.fan_pct, 45.0);
    // power_mw 123456 milliwatts becomes 123.456 W.
    EXPECT_DOUBLE_EQ(card.power_w.value(), 123.456);
    EXPECT_EQ(card.clock_core_mhz, 1800.0);
    EXPECT_EQ(card.clock_memory_mhz, 7000.0);
    // Memory arrives in bytes and is divided by 1024 * 1024: 2147483648 gives 2048 MB and
    // 8589934592 gives 8192 MB.
    EXPECT_EQ(card.memory_used_mb, 2048.0);
    EXPECT_EQ(card.memory_total_mb, 8192.0);
}

TEST(NvmlGpus, AMissingOrFailingLibraryMeansNoCard) {
    // These two checks run even when the peer library is not built.
    EXPECT_FALSE(NvmlGpus("").available());
    EXPECT_FALSE(NvmlGpus("/nonexistent/libnvidia-ml.so.1").available());
    std::string library = std::string(HALVEX_PEERS_DIR) + "/nvml/libnvidia-ml.so.1";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "NVML stand-in not built";
    testing::TempDir dir;
    write_file(dir.path() / "nvml.conf", "init=fail\n");
    ::setenv("HALVEX_NVML_STUB_CONFIG", (dir.path() / "nvml.conf").c_str(), 1);
    // A failing initialisation must also count as unavailable.
    EXPECT_FALSE(NvmlGpus(library).available());
    ::unsetenv("HALVEX_NVML_STUB_CONFIG");
}

TEST(CpuTemperatures, AmdPackageFromTdieElseTctlAndCcdsNamedApart) {
    TempDir dir;
    auto sys = dir.path() / "sys";
    // Readings are in millidegrees: Tctl 71250 is 71.25 C and Tccd1 64000 is 64 C.
    make_chip(sys, 0, "k10temp", {{"temp1_label", "Tctl"}, {"temp1_input", "71250"}, {"temp3_label", "Tccd1"},
                                  {"temp3_input", "64000"}});
    TarnvelConfig config;
    config.sysfs_root = sys.string();
    // The proc folder is never created, so the sampler runs without a cpuinfo file.
    config.proc_root = (dir.path() / "proc").string();
    config.nvml_library.clear();
    {
        SensorSampler sampler(config);
        auto sample = sampler.take_sample(1.0);
        // With only Tctl present, the package temperature comes from it.
        EXPECT_EQ(sample.output.cpu_temp, 71.25);
        std::vector<std::string> names;
        for (const auto& s : sample.hardware.at(0).sensors) names.push_back(s.name);
        // Tctl is named CPU Package and Tccd1 CPU CCD #1; the first hardware node holds the
        // processor sensors.
        EXPECT_EQ(names, (std::vector<std::string>{"CPU Package", "CPU CCD #1"}));
    }
    // Tdie at 51250 is added after the first sampler is gone; a sampler built afterwards prefers
    // it over Tctl and reports 51.25.
    write_file(sys / "class/hwmon/hwmon0/temp2_label", "Tdie\n");
    write_file(sys / "class/hwmon/hwmon0/temp2_input", "51250\n");
    SensorSampler sampler(config);
    EXPECT_EQ(sampler.take_sample(1.0).output.cpu_temp, 51.25);
}

}  // namespace
}  // namespace tarnvel
