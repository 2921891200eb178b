// Reading the sidecar's sensor tree: value texts, each selection rule and the walk order.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "telemetry/sensor_tree_walk.hpp"

namespace halvex::telemetry {
namespace {

using nlohmann::json;

// Builds a leaf node: Text, Type and Value are all strings, and Children is an empty array so the
// walk stops there.
json sensor(const std::string& text, const std::string& type, const std::string& value) {
    return json{{"Text", text}, {"Type", type}, {"Value", value}, {"Children", json::array()}};
}

// A node's children. A braced list of one json given for a json means that json itself to
// clang and an array of it to GCC; a list of nodes means one thing to both.
using Nodes = std::vector<json>;

// Builds a grouping node. HardwareId and ImageURL are what the tests below vary to mark a
// processor, graphics or drive node. The image defaults to empty, so only an explicit URL takes
// part.
json hardware(const std::string& text, const std::string& hardware_id, Nodes children,
              const std::string& image = "") {
    return json{{"Text", text}, {"HardwareId", hardware_id}, {"ImageURL", image}, {"Children", json(std::move(children))}};
}

// Every tree in these tests hangs under a root named "Sensor", which the walk starts from.
json root_of(Nodes children) { return json{{"Text", "Sensor"}, {"Children", json(std::move(children))}}; }

// The "/amdcpu/0" id makes the node a processor part, so sensors anywhere below it, even under an
// unmarked group, count as in_cpu.
json cpu_node(Nodes children) { return hardware("AMD Ryzen 7 5800X", "/amdcpu/0", std::move(children)); }

// The cases show a comma read as the decimal point, spaces trimmed, only the first word used and
// unit letters after the digits ignored. A lone sign or point, a second point, a minus after a
// digit, or a comma combined with a point gives nullopt.
TEST(ParseSensorValue, ReadsTheLeadingNumberOfTheFirstWord) {
    struct Case {
        const char* text;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"45.5 °C", 45.5f},  {"45,5 °C", 45.5f},  {"  1,194 V ", 1.194f}, {"1200 RPM", 1200.0f},
        {"-5.0 °C", -5.0f},  {".5 V", 0.5f},      {"5. V", 5.0f},         {"12.3MHz", 12.3f},
        {"3866", 3866.0f},   {"", std::nullopt},  {"   ", std::nullopt},  {"-", std::nullopt},
        {"- °C", std::nullopt}, {"abc", std::nullopt}, {"°C 45", std::nullopt}, {"1.2.3 V", std::nullopt},
        {"1-2 V", std::nullopt}, {". V", std::nullopt}, {"-. V", std::nullopt}, {"1,234.5 MB", std::nullopt},
    };
    // has_value is asserted first, so both optionals are dereferenced only when both hold a value.
    // The text is printed in quotes so that blank cases show.
    for (const auto& c : cases) {
        auto got = parse_sensor_value(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.expected) << "'" << c.text << "'";
        }
    }
}

// Entries come out in depth-first document order with lowercased names. "Broken" (value "n/a") and
// "Untyped" (empty type) give no entry, which leaves six. The processor part is marked by the
// "/amdcpu" id, by the cpu image on "Chip", or by an "Intel" name, but the name counts only
// together with a HardwareId key.
TEST(FlattenSensorTree, KeepsWalkOrderAndMarksTheProcessorPart) {
    json tree = root_of({
        sensor("Outer", "Temperature", "20 °C"),
        hardware("Board", "/lpc/x/0", {sensor("CPU", "Temperature", "40 °C")}),
        cpu_node({json{{"Text", "Temps"}, {"Children", json::array({sensor("Tctl", "Temperature", "61 °C")})}},
                  sensor("Broken", "Temperature", "n/a"), sensor("Untyped", "", "5 V")}),
        json{{"Text", "Chip"}, {"ImageURL", "images/cpu.png"}, {"Children", json::array({sensor("X", "Power", "3 W")})}},
        // Only a node with a HardwareId key (of any type) is named into the processor part.
        json{{"Text", "Intel thing"}, {"HardwareId", 7}, {"Children", json::array({sensor("Y", "Load", "1 %")})}},
        json{{"Text", "Intel thing"}, {"Children", json::array({sensor("Z", "Load", "2 %")})}},
    });
    auto entries = flatten_sensor_tree(tree);
    // Asserted rather than expected, so that the loop's expected[i] stays in bounds.
    ASSERT_EQ(entries.size(), 6u);
    const std::pair<const char*, bool> expected[] = {{"outer", false}, {"cpu", false}, {"tctl", true},
                                                    {"x", true},       {"y", true},    {"z", false}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(entries[i].in_cpu, expected[i].second) << entries[i].name;
    }
    // The type keeps its original case, unlike the name.
    EXPECT_EQ(entries[2].sensor_type, "Temperature");
}

// Each case shows one rule. A package sensor outranks the core average; a reading out of range,
// such as 130, or 0, is skipped; Tctl and a trimmed "CPU" tie with the package, and the earlier
// one wins; "temperature" in lower case still matches the type; "Temperatures" does not; and "Die
// Temperature" counts only inside a processor node.
TEST(ReadSensorTree, ProcessorTemperaturePriorities) {
    struct Case {
        json tree;
        std::optional<float> expected;
    };
    const Case cases[] = {
        // "core average" at 55, later "cpu package" at 60: the higher priority wins.
        {root_of({sensor("Core Average", "Temperature", "55"), sensor("CPU Package", "Temperature", "60")}), 60.0f},
        // A package sensor out of range is no candidate.
        {root_of({sensor("Core Average", "Temperature", "55"), sensor("CPU Package", "Temperature", "130")}), 55.0f},
        // Equal priority: the first one stays.
        {root_of({sensor("Tctl", "temperature", "50"), sensor("CPU Package", "Temperature", "70")}), 50.0f},
        {root_of({sensor(" CPU ", "Temperature", "44"), sensor("Core Average", "Temperature", "70")}), 44.0f},
        {root_of({cpu_node({sensor("Die Temperature", "Temperature", "47")})}), 47.0f},
        {root_of({sensor("Die Temperature", "Temperature", "47")}), std::nullopt},
        {root_of({sensor("CPU Package", "Temperatures", "47"), sensor("CPU Package", "Temperature", "0")}), std::nullopt},
    };
    // Every tree the parser accepts reads as connected, whether or not it yields a temperature.
    for (const auto& c : cases) {
        auto snap = read_sensor_tree(c.tree);
        EXPECT_TRUE(snap.connected);
        EXPECT_EQ(snap.cpu_temp, c.expected) << c.tree.dump();
    }
}

// A fan reading of 0 is kept ("CPU Fan" 0 gives 0), but a pump at 0 is skipped in favour of "Pump
// #2". In the last case, only "cpu_fan" among the named fans gives the processor fan, and "AIO"
// gives the pump, while "CPU" and "My CPU Fan 2" are passed over.
TEST(ReadSensorTree, ProcessorFanAndPump) {
    struct Case {
        json tree;
        std::optional<float> fan, pump;
    };
    const Case cases[] = {
        {root_of({sensor("CPU Fan", "Fan", "0"), sensor("Fan #2", "Fan", "900")}), 0.0f, std::nullopt},
        {root_of({sensor("Pump", "Fan", "0"), sensor("Pump #2", "Fan", "2100")}), std::nullopt, 2100.0f},
        {root_of({sensor("System Fan", "Fan", "700"), sensor("GPU Fan", "Fan", "800"), sensor("Fan #3", "Fan", "0")}),
         std::nullopt, std::nullopt},
        {root_of({sensor("Fan #1", "Fan", "600"), sensor("CPU", "Fan", "650"), sensor("My CPU Fan 2", "Fan", "700"),
                  sensor("AIO", "Fan", "1900"), sensor("cpu_fan", "Fan", "750")}),
         750.0f, 1900.0f},
    };
    for (const auto& c : cases) {
        auto snap = read_sensor_tree(c.tree);
        EXPECT_EQ(snap.cpu_fan_rpm, c.fan) << c.tree.dump();
        EXPECT_EQ(snap.aio_pump_rpm, c.pump) << c.tree.dump();
    }
}

TEST(ReadSensorTree, CoreTemperatureKeys) {
    auto from_one = read_sensor_tree(root_of({cpu_node({
        sensor("CPU Core #1", "Temperature", "50"), sensor("CPU Core #2", "Temperature", "51"),
        sensor("CPU Core #3", "Temperature", "52"), sensor("CPU Core #x", "Temperature", "53"),
        sensor("CPU Core #4", "Temperature", "125"), sensor("CPU Core #5", "Load", "40")})}));
    // "#1" to "#3" map to keys 0 to 2. "#x" has no number, 125 is out of range and the Load sensor
    // is not a temperature, so each of those is left out.
    EXPECT_EQ(from_one.core_temps, (std::map<std::uint64_t, float>{{0, 50.0f}, {1, 51.0f}, {2, 52.0f}}));

    auto from_zero = read_sensor_tree(root_of({
        sensor("Core #0", "Temperature", "40"), sensor("Core #1", "Temperature", "41"),
        sensor("Core #2", "Temperature", "42"), sensor("Core #3", "Temperature", "43")}));
    // Sensors 0 and 1 share key 0 (the later one kept), sensor k goes to k - 1.
    EXPECT_EQ(from_zero.core_temps, (std::map<std::uint64_t, float>{{0, 41.0f}, {1, 42.0f}, {2, 43.0f}}));

    // Outside the processor part only names with "cpu" or "core" count; the number ends at the next "core #".
    auto mixed = read_sensor_tree(root_of({sensor("GPU Core #7", "Temperature", "60"),
                                           sensor("core #12core #3", "Temperature", "61")}));
    EXPECT_EQ(mixed.core_temps, (std::map<std::uint64_t, float>{{6, 60.0f}, {11, 61.0f}}));
}

TEST(ReadSensorTree, PackagePower) {
    struct Case {
        json tree;
        std::optional<float> expected;
    };
    // Package outranks "CPU Total" and "PPT". "CPU Cores" outranks both the total and the summed
    // per-core powers. Sensors named for the GPU or board give nothing, and 1000 W is out of
    // range, so "Processor Power" (48) is taken.
    const Case cases[] = {
        // Two per-core powers and no package sensor: 22 x 1.18 = 25.96, kept as 26.0.
        {root_of({cpu_node({sensor("Core #1", "Power", "10"), sensor("Core #2", "Power", "12")})}), 26.0f},
        {root_of({cpu_node({sensor("CPU Total", "Power", "50"), sensor("Package", "Power", "65")})}), 65.0f},
        {root_of({cpu_node({sensor("Package", "Power", "65"), sensor("PPT", "Power", "70")})}), 65.0f},
        {root_of({cpu_node({sensor("CPU Cores", "Power", "30"), sensor("CPU Total", "Power", "40"),
                            sensor("Core #1", "Power", "10")})}),
         30.0f},
        {root_of({sensor("GPU Package", "Power", "200"), sensor("Board", "Power", "20")}), std::nullopt},
        {root_of({sensor("CPU", "Power", "1000"), sensor("Processor Power", "Power", "48")}), 48.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(read_sensor_tree(c.tree).cpu_power, c.expected) << c.tree.dump();
}

TEST(ReadSensorTree, CoreVoltage) {
    struct Case {
        json tree;
        std::optional<float> expected;
    };
    // The SVI2 core sensor inside the processor node beats both "Vcore" and "CPU Core" outside it.
    // VID is taken while VDDIO, +12V and DRAM are not core voltages. 0.39 V is too low to count,
    // but 2.5 V still does.
    const Case cases[] = {
        {root_of({sensor("Vcore", "Voltage", "1.21"), cpu_node({sensor("Core (SVI2 TFN)", "Voltage", "1.19")}),
                  sensor("CPU Core", "Voltage", "1.3")}),
         1.19f},
        {root_of({sensor("CPU VID", "Voltage", "1.3"), sensor("CPU VDDIO", "Voltage", "1.1")}), 1.3f},
        {root_of({sensor("+12V", "Voltage", "12.1"), sensor("DRAM", "Voltage", "1.35")}), std::nullopt},
        {root_of({sensor("Vcore", "Voltage", "0.39"), sensor("Vcore #2", "Voltage", "2.5")}), 2.5f},
    };
    for (const auto& c : cases) EXPECT_EQ(read_sensor_tree(c.tree).cpu_voltage, c.expected) << c.tree.dump();
}

TEST(ReadSensorTree, GraphicsNodeAndItsSensors) {
    // Only the first graphics node is read; the second card's 80 never shows. In this tree, the
    // first temperature, the first memory clock and the first "used" memory value that is not D3D
    // each stay, and later sensors of the same kind do not replace them. Fan control 44.5 rounds
    // to 45.
    json tree = root_of({
        sensor("GPU Core", "Temperature", "99"),  // before the graphics node: not its sensor
        hardware("Radeon RX 7900", "/gpu-amd/0",
                 {sensor("GPU Hot Spot", "Temperature", "71.5"), sensor("GPU Core", "Temperature", "60"),
                  sensor("GPU Memory", "Clock", "1250"), sensor("GPU Core", "Clock", "2400.4"),
                  sensor("GPU Memory", "Clock", "999"), sensor("GPU", "Load", "-3"), sensor("GPU Core", "Load", "33"),
                  sensor("GPU Package", "Power", "250.25"), sensor("GPU Fan", "Control", "44.5"),
                  sensor("Fan #1", "Fan", "1500"), sensor("D3D Dedicated Memory Used", "SmallData", "100"),
                  sensor("GPU Memory Used Total", "SmallData", "2048"), sensor("GPU Memory Used", "SmallData", "4096"),
                  sensor("GPU Memory Total", "Data", "1e9")}),
        hardware("Second", "/gpu-nvidia/1", {sensor("GPU Core", "Temperature", "80")}),
    });
    auto snap = read_sensor_tree(tree);
    ASSERT_TRUE(snap.gpu);
    const auto& g = *snap.gpu;
    EXPECT_EQ(g.name, "Radeon RX 7900");
    EXPECT_EQ(g.temp, 72u);             // 71.5 rounds away from zero
    EXPECT_EQ(g.clock_core_mhz, 2400u);
    EXPECT_EQ(g.clock_memory_mhz, 1250u);
    EXPECT_EQ(g.load, 33u);             // -3 gives 0, which leaves it open
    EXPECT_FLOAT_EQ(g.power_w, 250.25f);
    EXPECT_EQ(g.fan_percent, 45u);
    EXPECT_EQ(g.fan_rpm, 1500u);
    EXPECT_EQ(g.memory_used, 2048u);    // "d3d ... used" is passed over, then tested for total (no)
    EXPECT_EQ(g.memory_total, 1u);      // "1e9" reads as 1
}

// A node with no Text but a vendor image still counts as a graphics card and gets the default
// name. A graphics id with empty Text keeps the empty name, and a board id gives no card.
TEST(ReadSensorTree, GraphicsNameRules) {
    auto by_image = read_sensor_tree(root_of({json{{"ImageURL", "images_icon/nvidia.png"}, {"Children", json::array()}}}));
    ASSERT_TRUE(by_image.gpu);
    EXPECT_EQ(by_image.gpu->name, "Graphics Processor");
    auto empty_text = read_sensor_tree(root_of({hardware("", "/gpu-intel/0", {})}));
    ASSERT_TRUE(empty_text.gpu);
    EXPECT_EQ(empty_text.gpu->name, "");
    auto none = read_sensor_tree(root_of({hardware("Board", "/mainboard", {})}));
    EXPECT_FALSE(none.gpu);
}

// Each drive appears twice, under its trimmed, lowercased name and under its id. "Percentage Used"
// 3 gives 100 - 3 = 97, and 150 clamps to 0, as does the later 100. Old Disk's "Life" 100 replaces
// the 97. Threshold sensors and threshold subtrees are skipped. Health found on an inner drive
// node is also given to the drive that contains it.
TEST(ReadSensorTree, DriveHealth) {
    json tree = root_of({
        hardware("Fast Disk  ", "/nvme/0",
                 {sensor("Available Spare Threshold", "Level", "10"), sensor("Percentage Used", "Level", "3")}),
        hardware("Old Disk", "/hdd/1", {sensor("Percentage Used", "Level", "3"), sensor("Life", "Level", "100")}),
        hardware("Worn", "/ssd/2", {sensor("Percentage Used", "Level", "150"), sensor("Percentage Used", "Level", "100")}),
        // A threshold node hides its whole subtree.
        hardware("Hidden", "/ssd/3", {json{{"Text", "Thresholds"}, {"Children", json::array({sensor("Health", "Level", "50")})}}}),
        hardware("Cpu", "/intelcpu/0", {sensor("Remaining Life", "Level", "80")}),   // "/intelcpu" is not "/cpu"
        hardware("Board", "/motherboard", {sensor("Remaining Life", "Level", "70")}),  // never a drive
        json{{"Text", "No id"}, {"Children", json::array({sensor("Remaining Life", "Level", "60")})}},
        hardware("Outer", "/storage/9", {hardware("Inner", "/disk/10", {sensor("Health", "Level", "88")})}),
    });
    auto snap = read_sensor_tree(tree);
    const std::map<std::string, std::uint32_t> expected = {
        {"fast disk", 97}, {"/nvme/0", 97}, {"old disk", 100}, {"/hdd/1", 100}, {"worn", 0},  {"/ssd/2", 0},
        {"cpu", 80},       {"/intelcpu/0", 80}, {"outer", 88}, {"/storage/9", 88}, {"inner", 88}, {"/disk/10", 88},
    };
    EXPECT_EQ(snap.storage_health, expected);
}

TEST(ReadSensorTree, RealisticTreeFixture) {
    // The fixture directory comes from the build as HALVEX_FIXTURES_DIR, and a file that cannot be
    // opened stops the test here.
    std::ifstream in(std::string(HALVEX_FIXTURES_DIR) + "/sensor_tree/realistic_tree.json");
    ASSERT_TRUE(in);
    auto snap = read_sensor_tree(json::parse(in));
    EXPECT_TRUE(snap.connected);
    EXPECT_EQ(snap.cpu_temp, 61.3f);
    EXPECT_EQ(snap.cpu_fan_rpm, 1180.0f);
    EXPECT_EQ(snap.aio_pump_rpm, 2650.0f);
    EXPECT_EQ(snap.cpu_power, 88.4f);
    EXPECT_EQ(snap.cpu_voltage, 1.194f);
    ASSERT_EQ(snap.core_temps.size(), 16u);
    // Sensor i, with key i - 1, holds 50 + (i mod 7) × 1.5. Core 6 reads 59, and core 7 reads 50
    // again.
    for (int i = 1; i <= 16; ++i) EXPECT_FLOAT_EQ(snap.core_temps.at(i - 1), 50.0f + (i % 7) * 1.5f) << i;
    ASSERT_TRUE(snap.gpu);
    EXPECT_EQ(snap.gpu->name, "NVIDIA GeForce RTX 4080");
    EXPECT_EQ(snap.gpu->temp, 54u);
    EXPECT_EQ(snap.gpu->load, 37u);
    EXPECT_EQ(snap.gpu->clock_core_mhz, 2535u);
    EXPECT_EQ(snap.gpu->clock_memory_mhz, 11201u);
    EXPECT_FLOAT_EQ(snap.gpu->power_w, 141.3f);
    EXPECT_EQ(snap.gpu->fan_percent, 38u);
    EXPECT_EQ(snap.gpu->fan_rpm, 1240u);
    EXPECT_EQ(snap.gpu->memory_used, 3866u);
    EXPECT_EQ(snap.gpu->memory_total, 16376u);
    const std::map<std::string, std::uint32_t> health = {{"samsung ssd 990 pro 2tb", 97}, {"/nvme/0", 97},
                                                         {"wd_black sn850x 1tb", 96}, {"/nvme/1", 96}};
    EXPECT_EQ(snap.storage_health, health);
}

// The tree that our own sidecar serves (its golden fixture) gives every reading it carries.
TEST(ReadSensorTree, TreeServedByTheSidecar) {
    // The sidecar's golden fixture is checked with the same reader as the hand-built trees. This
    // tree yields no processor power under the rules above, so cpu_power stays empty.
    std::ifstream in(std::string(HALVEX_FIXTURES_DIR) + "/sidecar/golden/desktop_data.json");
    ASSERT_TRUE(in);
    auto snap = read_sensor_tree(json::parse(in));
    EXPECT_EQ(snap.cpu_temp, 52.0f);
    EXPECT_EQ(snap.cpu_fan_rpm, 1104.0f);
    EXPECT_EQ(snap.aio_pump_rpm, 2400.0f);
    EXPECT_EQ(snap.cpu_voltage, 1.112f);
    EXPECT_FALSE(snap.cpu_power);
    EXPECT_EQ(snap.core_temps, (std::map<std::uint64_t, float>{{0, 50.0f}, {1, 51.0f}, {2, 49.0f}, {3, 53.0f}}));
    ASSERT_TRUE(snap.gpu);
    EXPECT_EQ(snap.gpu->name, "AMD Radeon RX 6600 XT");
    EXPECT_EQ(snap.gpu->temp, 45u);
    EXPECT_EQ(snap.gpu->load, 12u);
    EXPECT_EQ(snap.gpu->clock_core_mhz, 1850u);
    EXPECT_EQ(snap.gpu->clock_memory_mhz, 1000u);
    EXPECT_FLOAT_EQ(snap.gpu->power_w, 35.0f);
    EXPECT_EQ(snap.gpu->fan_percent, 38u);
    EXPECT_EQ(snap.gpu->fan_rpm, 1180u);
    EXPECT_EQ(snap.gpu->memory_used, 1536u);
    EXPECT_EQ(snap.gpu->memory_total, 8176u);
}

// Roots that are not objects, Children that is not an array or holds non-objects, and fields of
// the wrong JSON type are all skipped without throwing. The result still reads as connected but
// with none of the readings.
TEST(ReadSensorTree, OddShapesReadAsEmpty) {
    for (const char* text : {"[]", "42", "\"x\"", "null", R"({"Children": 5})", R"({"Children": [1, "a", null, []]})",
                             R"({"Text": 5, "Type": ["Fan"], "Value": 3, "HardwareId": null})"}) {
        auto snap = read_sensor_tree(json::parse(text));
        EXPECT_TRUE(snap.connected) << text;
        EXPECT_FALSE(snap.cpu_temp || snap.cpu_fan_rpm || snap.cpu_power || snap.gpu) << text;
    }
}

}  // namespace
}  // namespace halvex::telemetry
