// The made-up devices and the merge with the devices an OpenRGB server reports.
#include "argb_hardware/lighting_catalog.hpp"

#include <gtest/gtest.h>

using namespace halvex::argb_records;

namespace halvex::argb_hardware {
namespace {

// Builds a device as the server would report it: only id, name, category and index are set, and
// every other field keeps its default.
ArgbDevice server_device(std::string id, std::string name, std::string category, std::uint32_t index) {
    ArgbDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.category = std::move(category);
    d.openrgb_index = index;
    return d;
}

// The device ids of a scan in list order, so one check covers both which devices survive the merge
// and their order.
std::vector<std::string> ids(const HardwareScan& s) {
    std::vector<std::string> out;
    for (const auto& d : s.devices) out.push_back(d.id);
    return out;
}

// Passed to build_lighting_catalog; when the server reports no board, the scan's motherboard_name
// comes out as its first string, "P".
const BoardIdentity kBoard{"P", "M"};

TEST(LightingCatalog, MotherboardDevice) {
    ArgbDevice d = build_motherboard_lighting_device("P", "M");
    EXPECT_EQ(d.id, "mobo-controller");
    EXPECT_EQ(d.name, "P ARGB Controller");
    EXPECT_EQ(d.vendor, "M");
    EXPECT_EQ(d.category, "motherboard");
    EXPECT_EQ(d.header_type, "Physical Motherboard Headers & Zone Bus");
    EXPECT_FALSE(d.openrgb_index.has_value());
    EXPECT_EQ(d.channel_order, "DEFAULT");
    // The 57 LEDs are the four zones added up: 24 + 24 + 1 + 8.
    EXPECT_EQ(d.led_count, 57u);
    ASSERT_EQ(d.leds.size(), 57u);
    // The device-level list numbers LEDs by position across all zones, so entry 24, the first one
    // past the 24-LED header, is Mobo LED #25.
    EXPECT_EQ(d.leds[24].name, "Mobo LED #25");
    EXPECT_EQ(d.leds[56].index, 56u);  // numbered across the device
    struct Zone {
        const char* name;
        const char* type;
        std::uint32_t count, min, max;
        bool resizable;
        const char* first_led;
    };
    // Expected zones in order. Only the two 5V headers are resizable, between 1 and 120 LEDs; the
    // fixed zones have min = max = count.
    const Zone zones[] = {
        {"5V Addressable Header 1 (D_LED1 Bottom)", "5v_argb", 24, 1, 120, true, "D_LED1 #1"},
        {"5V Addressable Header 2 (D_LED2 Top)", "5v_argb", 24, 1, 120, true, "D_LED2 #1"},
        {"12V Analog RGB Header (RGB_HEADER1)", "12v_rgb", 1, 1, 1, false, "12V Header"},
        {"Motherboard Onboard Lighting (IO Armor & Trace)", "onboard", 8, 8, 8, false, "Aura LED #1"},
    };
    ASSERT_EQ(d.zones.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const auto& z = d.zones[i];
        EXPECT_EQ(z.index, i);
        EXPECT_EQ(z.name, zones[i].name);
        EXPECT_EQ(z.zone_type, zones[i].type);
        EXPECT_EQ(z.led_count, zones[i].count);
        EXPECT_EQ(z.leds.size(), zones[i].count);
        EXPECT_EQ(z.leds_min, zones[i].min);
        EXPECT_EQ(z.leds_max, zones[i].max);
        EXPECT_EQ(z.is_resizable, zones[i].resizable);
        EXPECT_EQ(z.channel_order, "RGB");
        EXPECT_EQ(z.leds[0].name, zones[i].first_led);
        EXPECT_EQ(z.leds[0].index, 0u);  // each zone numbers its own from 0
    }
}

TEST(LightingCatalog, MemoryAndGraphicsDevices) {
    // Each module gives one device whose id is ram-dimm- followed by its position + 1 and whose
    // server index is its position. So the second module {"B", 3} becomes ram-dimm-2 at index 1,
    // with min = max = 3 LEDs.
    auto dram = build_dram_lighting_devices({{"A", 8}, {"B", 3}});
    ASSERT_EQ(dram.size(), 2u);
    EXPECT_EQ(dram[1].id, "ram-dimm-2");
    EXPECT_EQ(dram[1].name, "B");
    EXPECT_EQ(dram[1].openrgb_index, 1u);
    EXPECT_EQ(dram[1].vendor, "Physical SPD Bus RGB Module");
    EXPECT_EQ(dram[1].header_type, "SMBus / I2C Direct SPD Bus");
    EXPECT_EQ(dram[1].led_count, 3u);
    ASSERT_EQ(dram[1].zones.size(), 1u);
    EXPECT_EQ(dram[1].zones[0].name, "DRAM Addressable Lightbar");
    EXPECT_EQ(dram[1].zones[0].zone_type, "ram_leds");
    EXPECT_EQ(dram[1].zones[0].leds_min, 3u);
    EXPECT_EQ(dram[1].zones[0].leds_max, 3u);
    EXPECT_EQ(dram[1].zones[0].leds.size(), 3u);
    EXPECT_EQ(dram[1].leds[2].name, "LED #3 (Top \u2192 Bottom)");
    EXPECT_TRUE(build_dram_lighting_devices({}).empty());

    // The graphics device has no server index and a single one-LED zone, whatever name it is
    // given.
    ArgbDevice gpu = build_gpu_lighting_device("G");
    EXPECT_EQ(gpu.id, "gpu-controller");
    EXPECT_EQ(gpu.name, "G");
    EXPECT_EQ(gpu.category, "gpu");
    EXPECT_EQ(gpu.vendor, "PCIe Graphics Bus");
    EXPECT_EQ(gpu.header_type, "PCIe Bus RGB Controller");
    EXPECT_FALSE(gpu.openrgb_index.has_value());
    ASSERT_EQ(gpu.zones.size(), 1u);
    EXPECT_EQ(gpu.zones[0].name, "GPU Logo & Lightbar");
    EXPECT_EQ(gpu.zones[0].zone_type, "single");
    EXPECT_EQ(gpu.zones[0].leds[0].name, "GPU LED");
    EXPECT_EQ(gpu.leds.size(), 1u);
}

TEST(LightingCatalog, WithoutServer) {
    // With no server list, the made-up devices come in a fixed order: the board, one device per
    // default module, then the graphics device. The default modules are two, so the count is 2.
    auto scan = build_lighting_catalog(kBoard, default_ram_modules(), "G", std::nullopt);
    EXPECT_EQ(ids(scan), (std::vector<std::string>{"mobo-controller", "ram-dimm-1", "ram-dimm-2", "gpu-controller"}));
    EXPECT_EQ(scan.devices[1].name, "RGB Memory Module 1 (Slot A / DIMM 1)");
    EXPECT_EQ(scan.devices[2].openrgb_index, 1u);
    EXPECT_EQ(scan.motherboard_name, "P");
    EXPECT_EQ(scan.ram_modules_count, 2u);
    EXPECT_EQ(scan.gpu_name, "G");
}

// Each case gives the server's devices and a module count, and expects the merged ids in order,
// the board and graphics names, and the memory count. Across these cases, a server device of
// category motherboard or gpu replaces the made-up one; a made-up memory device is dropped when a
// server device already holds its index; a repeated id gets -2; and the memory count equals the
// memory devices left. The order is the made-up board, the server's devices, then made-up memory
// and graphics.
TEST(LightingCatalog, MergeWithServerDevices) {
    struct Case {
        const char* what;
        std::vector<ArgbDevice> server;
        std::size_t modules;
        std::vector<std::string> ids;
        std::string board, gpu;
        std::uint64_t ram;
    };
    const std::vector<Case> cases = {
        {"a motherboard only: no module made up on its index",
         {server_device("argb-dev-0", "N", "motherboard", 0)},
         2,
         {"argb-dev-0", "ram-dimm-2", "gpu-controller"},
         "N",
         "G",
         1},
        {"one memory device, two modules",
         {server_device("ram-dimm-1", "R", "dram", 0)},
         2,
         {"mobo-controller", "ram-dimm-1", "ram-dimm-2", "gpu-controller"},
         "P",
         "G",
         2},
        {"one memory device, three modules",
         {server_device("ram-dimm-1", "R", "dram", 0)},
         3,
         {"mobo-controller", "ram-dimm-1", "ram-dimm-2", "gpu-controller"},
         "P",
         "G",
         2},
        {"one memory device, one module",
         {server_device("ram-dimm-1", "R", "dram", 0)},
         1,
         {"mobo-controller", "ram-dimm-1", "gpu-controller"},
         "P",
         "G",
         1},
        {"two graphics devices on the indexes the modules would take",
         {server_device("gpu-a", "G1", "gpu", 0), server_device("gpu-b", "G2", "gpu", 1)},
         2,
         {"mobo-controller", "gpu-a", "gpu-b"},
         "P",
         "G2",
         0},
        {"two graphics cards of one id: the second gets its own",
         {server_device("gpu-controller", "G1", "gpu", 2), server_device("gpu-controller", "G2", "gpu", 3)},
         2,
         {"mobo-controller", "gpu-controller", "gpu-controller-2", "ram-dimm-1", "ram-dimm-2"},
         "P",
         "G2",
         2},
        {"memory at index 1 (a board first): one device on that controller",
         {server_device("mobo-controller", "N", "motherboard", 0), server_device("ram-dimm-1", "R", "dram", 1),
          server_device("gpu-controller", "V", "gpu", 2)},
         2,
         {"mobo-controller", "ram-dimm-1", "gpu-controller"},
         "N",
         "V",
         1},
        {"a keyboard only",
         {server_device("argb-dev-0", "K", "peripheral", 0)},
         2,
         {"mobo-controller", "argb-dev-0", "ram-dimm-2", "gpu-controller"},
         "P",
         "G",
         1},
        {"case differs: not a motherboard",
         {server_device("argb-dev-0", "N", "Motherboard", 0)},
         0,
         {"mobo-controller", "argb-dev-0", "gpu-controller"},
         "P",
         "G",
         0},
    };
    // With one server memory device, a third module adds nothing: that case expects the same ids
    // and the same count, 2, as two modules do.
    for (const auto& c : cases) {
        std::vector<RamModule> modules;
        for (std::size_t i = 0; i < c.modules; ++i) modules.push_back({"module " + std::to_string(i + 1), 8});
        if (modules.size() > 1) modules[1].led_count = 5;  // an added second device has 8 whatever this says
        auto scan = build_lighting_catalog(kBoard, modules, "G", c.server);
        EXPECT_EQ(ids(scan), c.ids) << c.what;
        EXPECT_EQ(scan.motherboard_name, c.board) << c.what;
        EXPECT_EQ(scan.gpu_name, c.gpu) << c.what;
        EXPECT_EQ(scan.ram_modules_count, c.ram) << c.what;
    }

    // The second memory device added beside one the server reports.
    auto scan = build_lighting_catalog(kBoard, {{"one", 8}, {"two", 3}}, "G", std::vector<ArgbDevice>{
                                           server_device("ram-dimm-1", "R", "dram", 0)});
    // Beside a server memory device at index 0, the added second device keeps its module's name
    // and index 1. It gets 8 LEDs in its device list and its zone, not the module's 3, while
    // build_dram_lighting_devices uses the module's count.
    const ArgbDevice& second = scan.devices[2];
    EXPECT_EQ(second.id, "ram-dimm-2");
    EXPECT_EQ(second.name, "two");
    EXPECT_EQ(second.openrgb_index, 1u);
    EXPECT_EQ(second.led_count, 8u);
    EXPECT_EQ(second.leds.size(), 8u);
    EXPECT_EQ(second.zones[0].leds_max, 8u);
    EXPECT_EQ(second.zones[0].leds.size(), 8u);
}

}  // namespace
}  // namespace halvex::argb_hardware
