// The scan: its readers in order, the cache, and what a poisoned cache does.
#include "argb_hardware/hardware_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "../telemetry/temp_tree.hpp"

namespace halvex::argb_hardware {
namespace {

using halvex::telemetry::testing::TempTree;

struct ScanFixture {
    TempTree tree;
    ScanSources sources;
    HardwareScanStatics statics;
    std::atomic<int> enumerations{0};
    // Shared with the query threads, which may outlive the test.
    std::shared_ptr<std::atomic<int>> queries = std::make_shared<std::atomic<int>>(0);
    ScanFixture() {
        tree.write("class/dmi/id/board_name", "P\n");
        tree.write("class/dmi/id/board_vendor", "M\n");
        tree.mkdir("bus/pci/devices");
        sources.sys_root = tree.root().string();
        sources.gpu.nvml_library.clear();
        sources.gpu.display_adapters.pci_devices = tree.path("bus/pci/devices");
        sources.ram_module_query = [queries = queries]() -> std::optional<std::string> {
            ++*queries;
            return "A|X1|16\nB|X2|16\nC|X3|16\n";
        };
        sources.enumerate_openrgb_devices = [this]() -> OpenRgbDevices {
            ++enumerations;
            return std::nullopt;
        };
    }
};

std::string devices_json(const HardwareScan& scan) {
    std::string out;
    for (const auto& d : scan.devices) argb_records::serialize_argb_device(out, d);
    return out;
}

bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(HardwareScan, FreshScanThenCachedCopyWithoutReaders) {
    ScanFixture f;
    HardwareScan first = scan_lighting_hardware(f.statics, f.sources);
    ASSERT_EQ(first.devices.size(), 4u);
    EXPECT_EQ(first.devices[0].name, "P ARGB Controller");
    EXPECT_EQ(first.devices[1].name, "RGB Memory Module 1 (Slot A / DIMM 1)");  // the defaults, at once
    EXPECT_EQ(first.motherboard_name, "P");
    EXPECT_EQ(first.gpu_name, "Graphics Processor");
    EXPECT_EQ(f.enumerations.load(), 1);

    // The query stores three modules; the cached catalog stays as it was found.
    ASSERT_TRUE(wait_for([&] {
        auto c = f.statics.RAM_MODULE_CACHE->lock();
        return c->has_value() && (*c)->size() == 3;
    }));
    f.tree.write("class/dmi/id/board_name", "Other\n");
    HardwareScan second = scan_lighting_hardware(f.statics, f.sources);
    EXPECT_EQ(devices_json(second), devices_json(first));
    EXPECT_EQ(second.motherboard_name, "P");
    EXPECT_EQ(f.enumerations.load(), 1);  // no new connection
    EXPECT_EQ(f.queries->load(), 1);

    // Emptied caches (as a rescan leaves them): a fresh scan, the defaults again and a new query.
    *f.statics.HARDWARE_SCAN_CACHE.lock() = std::nullopt;
    *f.statics.RAM_MODULE_CACHE->lock() = std::nullopt;
    HardwareScan third = scan_lighting_hardware(f.statics, f.sources);
    EXPECT_EQ(third.motherboard_name, "Other");
    EXPECT_EQ(third.ram_modules_count, 2u);
    EXPECT_EQ(f.enumerations.load(), 2);
    ASSERT_TRUE(wait_for([&] { return f.queries->load() == 2; }));

    // With the query's answer in the module cache, the next fresh scan names the real modules.
    ASSERT_TRUE(wait_for([&] {
        auto c = f.statics.RAM_MODULE_CACHE->lock();
        return c->has_value() && (*c)->size() == 3;
    }));
    *f.statics.HARDWARE_SCAN_CACHE.lock() = std::nullopt;
    HardwareScan fourth = scan_lighting_hardware(f.statics, f.sources);
    EXPECT_EQ(fourth.ram_modules_count, 3u);
    EXPECT_EQ(fourth.devices[3].name, "RGB Memory Module 3 (DIMM 3 \u2022 16GB X3)");
}

TEST(HardwareScan, ServerDevicesAreMerged) {
    ScanFixture f;
    f.sources.enumerate_openrgb_devices = []() -> OpenRgbDevices {
        argb_records::ArgbDevice d;
        d.id = "argb-dev-0";
        d.name = "N";
        d.category = "motherboard";
        d.openrgb_index = 0;
        return std::vector<argb_records::ArgbDevice>{d};
    };
    HardwareScan scan = scan_lighting_hardware(f.statics, f.sources);
    // The server's board, the second default module (the first would share controller 0), the card.
    ASSERT_EQ(scan.devices.size(), 3u);
    EXPECT_EQ(scan.devices[0].id, "argb-dev-0");
    EXPECT_EQ(scan.devices[1].id, "ram-dimm-2");
    EXPECT_EQ(scan.motherboard_name, "N");
}

TEST(HardwareScan, EmptyServerListCountsAsNoServer) {
    ScanFixture f;
    f.sources.enumerate_openrgb_devices = []() -> OpenRgbDevices { return std::vector<argb_records::ArgbDevice>{}; };
    EXPECT_EQ(scan_lighting_hardware(f.statics, f.sources).devices.size(), 4u);
}

TEST(HardwareScan, PoisonedCacheScansAfreshEveryTime) {
    ScanFixture f;
    f.statics.HARDWARE_SCAN_CACHE.poison_for_test();
    scan_lighting_hardware(f.statics, f.sources);
    scan_lighting_hardware(f.statics, f.sources);
    EXPECT_EQ(f.enumerations.load(), 2);
    EXPECT_FALSE(f.statics.HARDWARE_SCAN_CACHE.lock()->has_value());
}

}  // namespace
}  // namespace halvex::argb_hardware
