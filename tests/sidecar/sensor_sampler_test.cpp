// The desktop fixture read end to end: its output line and its sensor tree are compared with
// golden files, and the readings the application relies on are checked one by one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "fixture_tree.hpp"
#include "output_line.hpp"
#include "platform/ascii_case.hpp"
#include "sensor_sampler.hpp"
#include "sensor_tree.hpp"

namespace tarnvel {
namespace {

using testing::FixtureTree;
using testing::golden;
using Json = nlohmann::json;

// Takes one sample at time 100.0 from a fresh copy of the desktop fixture and serialises its
// output part, the line the sidecar writes for the application.
TEST(SensorSampler, DesktopFixtureOutputLineMatchesGolden) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    std::string line = output_line_json(sampler.take_sample(100.0).output);
    EXPECT_EQ(line, golden("desktop_line.json", line));
    // Each sample goes out as one line of standard output, so the JSON must hold no newline of its
    // own; a reader splitting on '\n' would cut it in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The same sample rendered as the sensor tree. The process tests fetch this text as /data.json and
// compare it with the same golden file.
TEST(SensorSampler, DesktopFixtureSensorTreeMatchesGolden) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    std::string text = sensor_tree_json(sampler.take_sample(100.0));
    EXPECT_EQ(text, golden("desktop_data.json", text));
}

// Parses the line back and checks single readings against the fixture's values rather than the
// whole text, so a failure names the field.
TEST(SensorSampler, OutputLineCarriesTheReadingsInTheirRanges) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    Json line = Json::parse(output_line_json(sampler.take_sample(100.0).output));
    EXPECT_EQ(line["driver_loaded"], true);
    EXPECT_DOUBLE_EQ(line["cpu_temp"].get<double>(), 52.0);          // "Package id 0"
    EXPECT_DOUBLE_EQ(line["cpu_voltage_v"].get<double>(), 1.112);     // in0 of the monitor chip
    EXPECT_EQ(line["cpu_fan_rpm"], 1104);                             // fan2 of an nct chip
    // A percent is pwm over 255: 153 / 255 = 0.6, written as 60.0.
    EXPECT_DOUBLE_EQ(line["cpu_fan_percent"].get<double>(), 60.0);    // pwm2 = 153
    EXPECT_EQ(line["aio_pump_rpm"], 2400);                            // labelled "Pump speed"
    // 180 / 255 = 0.70588..., written with one decimal as 70.6.
    EXPECT_DOUBLE_EQ(line["aio_pump_percent"].get<double>(), 70.6);   // 180 / 255
    EXPECT_EQ(line["core_frequencies_ghz"], Json::parse("[4.3,4.1,3.6,0.8]"));  // one per physical core
    EXPECT_DOUBLE_EQ(line["cpu_frequency_ghz"].get<double>(), 3.2);
    EXPECT_FALSE(line.contains("cpu_power_w"));  // needs two energy readings
    // Chassis fans: stopped unlabelled inputs stay out; ids count every chassis input.
    ASSERT_EQ(line["fans"].size(), 3u);
    EXPECT_EQ(line["fans"][0]["id"], "sys-fan-1");
    EXPECT_EQ(line["fans"][1]["id"], "sys-fan-2");
    EXPECT_EQ(line["fans"][1]["rpm"], 812);
    EXPECT_EQ(line["fans"][2]["id"], "sys-fan-4");
    for (const auto& fan : line["fans"]) {
        EXPECT_FALSE(fan["name"].get<std::string>().empty());
        // The processor header and the pump have fields of their own above, so neither may appear
        // again among the chassis fans.
        EXPECT_NE(fan["id"], "cpu-fan-header");
        EXPECT_NE(fan["id"], "pump-fan-1");
    }
    ASSERT_EQ(line["disks"].size(), 2u);
    EXPECT_EQ(line["disks"][0]["name"], "Samsung SSD 980 PRO 1TB");
    EXPECT_EQ(line["disks"][0]["identifier"], "nvme0");
    EXPECT_DOUBLE_EQ(line["disks"][0]["temp_c"].get<double>(), 38.9);
    EXPECT_EQ(line["disks"][1]["identifier"], "sda");
}

// Several samples at increasing times on one sampler. fan3 starts stopped and unlisted, is listed
// once its input reads 700, and stays listed after the input drops back to 0.
TEST(SensorSampler, ChassisFanStaysListedOnceItHasTurned) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    auto chip = testing::desktop_board_chip(tree);
    auto ids = [&](double now) {
        std::vector<std::string> out;
        for (const auto& fan : sampler.take_sample(now).output.fans) out.push_back(fan.id);
        return out;
    };
    EXPECT_EQ(ids(1.0), (std::vector<std::string>{"sys-fan-1", "sys-fan-2", "sys-fan-4"}));
    // The next sample reads the changed fixture file as the fan turning.
    testing::write_file(chip / "fan3_input", "700\n");
    EXPECT_EQ(ids(2.0), (std::vector<std::string>{"sys-fan-1", "sys-fan-2", "sys-fan-3", "sys-fan-4"}));
    testing::write_file(chip / "fan3_input", "0\n");
    EXPECT_EQ(ids(3.0), (std::vector<std::string>{"sys-fan-1", "sys-fan-2", "sys-fan-3", "sys-fan-4"}));
    // The lookup by id still finds the fan after it has stopped again.
    EXPECT_NE(sampler.find_reported_fan("sys-fan-3"), nullptr);
}

// disks[0] is the NVMe drive and disks[1] the SATA one, as in the order checked above. The SATA
// reading is refreshed only 60 s after its last read, while the NVMe reading is refreshed on every
// sample.
TEST(SensorSampler, SataDriveTemperaturesAreReadOncePerMinuteNvmeEverySample) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    auto sata = tree.sys() / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/hwmon/hwmon3/temp1_input";
    auto nvme = tree.sys() / "devices/pci0000:00/0000:00:01.1/0000:01:00.0/nvme/nvme0/hwmon/hwmon2/temp1_input";
    auto temps = [&](double now) {
        auto disks = sampler.take_sample(now).output.disks;
        return std::make_pair(disks.at(0).temp_c.value(), disks.at(1).temp_c.value());
    };
    // 38.85 °C is kept unrounded in the sample; the output line shows it as 38.9, as checked
    // earlier.
    EXPECT_EQ(temps(100.0), std::make_pair(38.85, 34.0));  // rounded only when written
    testing::write_file(sata, "41000\n");
    testing::write_file(nvme, "40000\n");
    // At 101 s only the NVMe reading moves to 40.0; the SATA drive keeps the 34.0 read at 100 s.
    EXPECT_EQ(temps(101.0), std::make_pair(40.0, 34.0));   // the SATA drive is left alone
    EXPECT_EQ(temps(159.0), std::make_pair(40.0, 34.0));
    // 160 s is 60 s after the SATA read at 100 s, so the new 41.0 appears; 159 s was still inside
    // the minute.
    EXPECT_EQ(temps(160.0), std::make_pair(40.0, 41.0));
}

// The first sample at 10 s only records the counter. The second, at 11 s, turns the counter's
// growth over the elapsed time into watts.
TEST(SensorSampler, PackagePowerFollowsTheEnergyCounter) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    auto energy = tree.sys() / "devices/virtual/powercap/intel-rapl/intel-rapl:0/energy_uj";
    sampler.take_sample(10.0);
    // The counter is in microjoules: 45,500,000 µJ more is 45.5 J over 11 - 10 = 1 s, giving 45.5
    // W.
    testing::write_file(energy, std::to_string(123456789LL + 45500000LL) + "\n");  // 45.5 J in 1 s
    Json line = Json::parse(output_line_json(sampler.take_sample(11.0).output));
    EXPECT_DOUBLE_EQ(line["cpu_power_w"].get<double>(), 45.5);
}

// Walks the tree the way a reader does: every node, depth first.
void walk(const Json& node, const std::function<void(const Json&, const Json*)>& visit, const Json* hardware = nullptr) {
    // hardware follows the nearest node, itself included, that carries a HardwareId, so each node
    // is visited with the hardware node above it.
    if (node.contains("HardwareId")) hardware = &node;
    visit(node, hardware);
    // A parent is visited before its children, in order, so the collected lists keep the tree's
    // order (Core #1 before Core #2).
    for (const auto& child : node["Children"]) walk(child, visit, hardware);
}

// Checks every node's shape and a few naming rules the tree reader depends on. It collects core
// temperatures, CPU fans and graphics nodes to compare after the walk.
TEST(SensorSampler, SensorTreeNodesAreShapedForTheTreeReader) {
    FixtureTree tree("desktop");
    SensorSampler sampler(tree.config());
    Json root = Json::parse(sensor_tree_json(sampler.take_sample(100.0)));
    std::vector<std::string> core_temps, cpu_fans, gpu_nodes;
    int nodes = 0;
    walk(root, [&](const Json& node, const Json* hardware) {
        ++nodes;
        // An ASSERT inside the lambda returns only from the lambda, so a bad node stops its own
        // checks but not the walk.
        for (const char* key : {"Text", "Type", "Value", "ImageURL"}) ASSERT_TRUE(node[key].is_string()) << node.dump();
        ASSERT_TRUE(node["Children"].is_array());
        std::string image = node["ImageURL"].get<std::string>();
        std::string hw_id = hardware ? (*hardware)["HardwareId"].get<std::string>() : "";
        // Only graphics nodes may carry a maker's name in their image path.
        bool looks_graphics = image.find("amd") != std::string::npos || image.find("nvidia") != std::string::npos ||
                              image.find("ati") != std::string::npos;
        if (looks_graphics) gpu_nodes.push_back(node["Text"]);
        std::string type = node["Type"], text = node["Text"];
        // Nodes with no Type are grouping nodes; they must carry an empty Value and are not
        // checked as sensors.
        if (type.empty()) {
            EXPECT_EQ(node["Value"], "");
            return;
        }
        EXPECT_FALSE(node.contains("HardwareId")) << "a sensor must not look like a drive: " << text;
        // Core temperatures are counted only under the /cpu/0 hardware node.
        if (type == "Temperature" && hw_id == "/cpu/0" && text.find("Core #") != std::string::npos) core_temps.push_back(text);
        if (type == "Fan" && text == "CPU Fan") cpu_fans.push_back(text);
        // Every other fan names itself so that it is never taken for the processor fan.
        if (type == "Fan" && text != "CPU Fan") {
            using halvex::platform::ascii_icontains;
            bool excluded = ascii_icontains(text, "sys") || ascii_icontains(text, "pump") || ascii_icontains(text, "gpu");
            EXPECT_TRUE(excluded) << text;
        }
    });
    // Only a lower bound, so added fixture sensors do not break it, while an empty or cut-short
    // tree does.
    EXPECT_GT(nodes, 40);
    // Cores are numbered from 1, as the reader maps "Core #1" to the first core.
    EXPECT_EQ(core_temps, (std::vector<std::string>{"CPU Core #1", "CPU Core #2", "CPU Core #3", "CPU Core #4"}));
    // Exactly one fan may carry the plain name CPU Fan.
    EXPECT_EQ(cpu_fans.size(), 1u);
    EXPECT_EQ(gpu_nodes, (std::vector<std::string>{"AMD Radeon RX 6600 XT"}));
}

// A machine with only /proc/cpuinfo and no sysfs at all. The sample still has a processor named
// from the model name, one frequency per listed processor, and empty fan and disk lists.
TEST(SensorSampler, EmptyMachineStillAnswersAProcessorNode) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "proc");
    testing::write_file(dir.path() / "proc/cpuinfo",
                        "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t\t: 2596.142\n\n"
                        "processor\t: 1\nmodel name\t: Test CPU\ncpu MHz\t\t: 2596.142\n");
    TarnvelConfig config;
    // The sys folder is never created, so every sysfs lookup under this root finds nothing.
    config.sysfs_root = (dir.path() / "sys").string();
    config.proc_root = (dir.path() / "proc").string();
    config.nvml_library.clear();
    SensorSampler sampler(config);
    auto sample = sampler.take_sample(1.0);
    // 2596.142 MHz becomes 2.596 GHz. Readings that are missing are left out of the line rather
    // than written as null.
    EXPECT_EQ(output_line_json(sample.output),
              R"({"driver_loaded":false,"cpu_frequency_ghz":2.596,"core_frequencies_ghz":[2.596,2.596],"fans":[],"disks":[]})");
    ASSERT_EQ(sample.hardware.size(), 1u);
    EXPECT_EQ(sample.hardware[0].name, "Test CPU");
    // With nothing under the roots, the machine is named Computer.
    EXPECT_EQ(sample.machine_name, "Computer");
}

// Each kind has its own precision: one decimal for temperature, control, power and clock; three
// for voltage; none for fan and SmallData. So 45.04 gives 45.0 and 1203.6 gives 1204.
TEST(SensorTree, ValueTextsAreANumberAndAUnit) {
    EXPECT_EQ(sensor_value_text(SensorKind::Temperature, 45.04), "45.0 \u00b0C");
    EXPECT_EQ(sensor_value_text(SensorKind::Fan, 1203.6), "1204 RPM");
    EXPECT_EQ(sensor_value_text(SensorKind::Voltage, 1.2), "1.200 V");
    EXPECT_EQ(sensor_value_text(SensorKind::Control, 40.0), "40.0 %");
    EXPECT_EQ(sensor_value_text(SensorKind::Power, 65.06), "65.1 W");
    EXPECT_EQ(sensor_value_text(SensorKind::Clock, 4300.0), "4300.0 MHz");
    EXPECT_EQ(sensor_value_text(SensorKind::SmallData, 1536.0), "1536 MB");
}

}  // namespace
}  // namespace tarnvel
