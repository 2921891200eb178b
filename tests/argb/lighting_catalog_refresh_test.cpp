// Reading the catalog again from the server: the state is built afresh from a new scan and
// the saved configuration, keeps its own settings and thermal colour and is sent once; and the watch's test of
// whether the server's controllers changed.
#include "argb/lighting_catalog_refresh.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "argb/argb_config_file.hpp"
#include "argb/lighting_rescan.hpp"
#include "argb/lighting_setters.hpp"
#include "argb_hardware/openrgb_device_records.hpp"
#include "../platform/test_tree.hpp"
#include "../platform/thread_test_support.hpp"
#include "../telemetry/temp_tree.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb {
namespace {

using namespace testing;

ArgbDevice described(std::string id, std::string category, std::uint32_t index, std::vector<std::uint32_t> zones) {
    ArgbDevice d;
    d.id = std::move(id);
    d.category = std::move(category);
    d.openrgb_index = index;
    d.openrgb_zone_leds = std::move(zones);
    for (auto n : *d.openrgb_zone_leds) d.led_count += n;
    return d;
}

argb_hardware::HardwareScan scan_of(std::vector<ArgbDevice> devices) {
    argb_hardware::HardwareScan scan;
    scan.devices = std::move(devices);
    return scan;
}

TEST(LightingCatalogRefresh, TheStateIsBuiltFromANewScanKeepsItsThermalColourAndIsSentOnce) {
    LightingRig rig;
    auto scans = std::make_shared<std::vector<argb_hardware::HardwareScan>>();
    scans->push_back(argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                           std::nullopt));
    rig.services.scan_lighting_hardware = [scans] { return scans->back(); };
    int loads = 0;
    rig.services.load_argb_config = [&loads](ArgbState& s) {
        ++loads;
        s.global_mode = "static";
        s.global_color = "#102030";
    };

    // No state yet: nothing is built or sent (the first build scans afresh by itself).
    argb_hardware::HardwareScanStatics caches;
    *caches.HARDWARE_SCAN_CACHE.lock() = scans->back();
    refresh_lighting_catalog(rig.statics, rig.services, &caches);
    rig.statics.WORKER.await_idle();
    EXPECT_FALSE(rig.statics.ARGB_STATE.lock()->has_value());
    EXPECT_FALSE(caches.HARDWARE_SCAN_CACHE.lock()->has_value());  // emptied all the same
    EXPECT_EQ(rig.calls.take(), std::vector<std::string>{});

    rig.build();
    rig.state().current_thermal_color = "#7FB87F";
    rig.state().global_color = "#405060";  // set, its save not yet written
    scans->push_back(scan_of({described("argb-dev-0", "peripheral", 0, {5}), described("ram-dimm-1", "dram", 1, {4})}));
    (void)rig.calls.take();
    refresh_lighting_catalog(rig.statics, rig.services, nullptr);
    rig.statics.WORKER.await_idle();  // the state goes out on the lighting worker
    const ArgbState& s = rig.state();
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.devices[0].id, "argb-dev-0");
    EXPECT_EQ(s.current_thermal_color, "#7FB87F");
    EXPECT_EQ(s.global_mode, "static");     // from the saved configuration
    EXPECT_EQ(s.global_color, "#405060");   // the state's own, over the saved one
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(rig.calls.take(), (std::vector<std::string>{"openrgb 0: 405060*5", "openrgb 1: 405060*4"}));
    // What readers are shown while the state is held is the new state too.
    EXPECT_EQ(last_argb_state(rig.statics)->devices.size(), 2u);
    // Devices the state did not hold took the global settings (sync_all is set).
    EXPECT_EQ(s.devices[0].mode, "static");
    EXPECT_EQ(s.devices[0].target_color, "#405060");
    // Without sync_all a new device keeps what the catalog and the saved configuration give it.
    rig.state().sync_all = false;
    scans->push_back(scan_of({described("argb-dev-0", "peripheral", 0, {5}), described("gpu-controller", "gpu", 1, {2})}));
    refresh_lighting_catalog(rig.statics, rig.services, nullptr);
    rig.statics.WORKER.await_idle();  // the state goes out on the lighting worker
    EXPECT_EQ(rig.state().devices[1].mode, "thermal_aura");
    EXPECT_EQ(rig.state().devices[0].target_color, "#405060");  // held before: its own

    // A device held with one zone, read with two (a card described as a single LED and a
    // strip of 15): the new zone follows the device, so the card shows one colour.
    ArgbState& held = rig.state();
    ArgbZone only;
    only.index = 0;
    only.target_color = only.current_color = "#FF0000";
    only.mode = "static";
    held.devices[1].zones = {only};
    held.devices[1].target_color = "#FF0000";
    held.devices[1].mode = "static";
    ArgbDevice card = described("gpu-controller", "gpu", 1, {1, 15});
    card.zones.resize(2);
    card.zones[1].index = 1;
    card.zones[1].leds.resize(15);
    scans->push_back(scan_of({described("argb-dev-0", "peripheral", 0, {5}), card}));
    (void)rig.calls.take();
    refresh_lighting_catalog(rig.statics, rig.services, nullptr);
    rig.statics.WORKER.await_idle();  // the state goes out on the lighting worker
    const ArgbZone& added = rig.state().devices[1].zones[1];
    EXPECT_EQ(added.target_color, "#FF0000");
    EXPECT_EQ(added.mode, "static");
    EXPECT_EQ(added.leds[14].color, "#FF0000");
    EXPECT_EQ(rig.calls.take(), (std::vector<std::string>{"openrgb 0: 405060*5", "openrgb 1: FF0000*16"}));
}

// A server's controller as the enumeration reads it: one zone, on a HID path that changes
// with every detection.
argb_hardware::OpenRgbControllerInfo read_controller(std::int32_t type, std::string name, std::uint32_t count,
                                                std::uint32_t max = 0, std::string serial = {}) {
    argb_hardware::OpenRgbControllerInfo c;
    c.device_type = type;
    c.name = std::move(name);
    c.version = "1.0";
    c.serial = std::move(serial);
    c.location = "HID: /dev/hidraw" + std::to_string(count);
    c.zones = {{"Zone", 1, max ? 1 : count, max ? max : count, count}};
    return c;
}

argb_hardware::HardwareScan scan_read_from(const std::vector<argb_hardware::OpenRgbControllerInfo>& controllers) {
    argb_hardware::HardwareScan scan;
    std::uint32_t memory = 0;
    for (std::uint32_t i = 0; i < controllers.size(); ++i)
        scan.devices.push_back(argb_hardware::openrgb_device_from(controllers[i], i, memory));
    return scan;
}

// The rig records each zone resize sent to the server as "resize <device> zone <zone>: <count>".
void record_resizes(LightingRig& rig) {
    rig.services.openrgb_resize_zone = [&rig](std::uint32_t d, std::uint32_t z, std::uint32_t n) {
        rig.calls.add("resize " + std::to_string(d) + " zone " + std::to_string(z) + ": " + std::to_string(n));
    };
}

std::vector<std::string> resizes_sent(CallLog& calls) {
    std::vector<std::string> out;
    for (auto& line : calls.take())
        if (line.starts_with("resize")) out.push_back(line);
    return out;
}

// The server comes back with another list: the keyboard before the strip gone, a cooler after
// the fan come. Each device keeps its own settings under the id its new place gives it, the
// cooler takes none of theirs; the strip's count the user set stays, and is sent again to a
// server that lost it, but not after the watch's re-read found the server changed it.
TEST(LightingCatalogRefresh, SettingsFollowTheDeviceAndASetCountStays) {
    LightingRig rig;
    auto scan = std::make_shared<argb_hardware::HardwareScan>(
        scan_read_from({read_controller(5, "Keyboard", 100), read_controller(4, "Strip", 60, 120), read_controller(3, "Fan", 8)}));
    rig.services.scan_lighting_hardware = [scan] { return *scan; };
    record_resizes(rig);
    rig.build();
    (void)apply_device_config(rig.statics, rig.services, "argb-dev-0", {.mode = "static", .color = "#110000"});
    (void)apply_device_config(rig.statics, rig.services, "argb-dev-1", {.mode = "static", .color = "#002200"});
    (void)apply_device_config(rig.statics, rig.services, "argb-dev-2", {.mode = "static", .color = "#000033"});
    (void)apply_zone_config(rig.statics, rig.services, "argb-dev-1", 0, {.led_count = 100});
    rig.wait_for_apply();
    EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{"resize 1 zone 0: 100"});

    // Restarted, the strip back at the server's own 60.
    *scan = scan_read_from({read_controller(4, "Strip", 60, 120), read_controller(3, "Fan", 8), read_controller(3, "Cooler", 12)});
    refresh_lighting_catalog(rig.statics, rig.services, nullptr);
    rig.wait_for_apply();
    EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{"resize 0 zone 0: 100"});
    {
        const ArgbState& s = rig.state();
        ASSERT_EQ(s.devices.size(), 3u);
        EXPECT_EQ(s.devices[0].name, "Strip");
        EXPECT_EQ(s.devices[0].id, "argb-dev-0");
        EXPECT_EQ(s.devices[0].target_color, "#002200");
        EXPECT_EQ(s.devices[0].zones[0].led_count, 100u);
        EXPECT_EQ(s.devices[0].led_count, 100u);
        EXPECT_EQ(s.devices[0].leds.size(), 100u);
        EXPECT_EQ(s.devices[0].zones[0].leds[99].color, "#002200");
        EXPECT_EQ((*s.devices[0].openrgb_zone_leds)[0], 100u);
        EXPECT_EQ(s.devices[1].target_color, "#000033");
        EXPECT_EQ(s.devices[2].name, "Cooler");
        EXPECT_EQ(s.devices[2].target_color, "#00E6FF");
        EXPECT_EQ(s.devices[2].mode, "thermal_aura");
    }

    // The watch's re-read finds the server at 60 again (another client resized the strip on the
    // connection held): the server's count is the state's from now on, and the one kept.
    refresh_lighting_catalog(rig.statics, rig.services, nullptr, CatalogRead::ZoneCountsChanged);
    rig.wait_for_apply();
    EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{});
    EXPECT_EQ(rig.state().devices[0].zones[0].led_count, 60u);
    EXPECT_TRUE(rig.state().devices[0].zones[0].led_count_set);

    // A device-list notice that finds the server holding it sends nothing; one after which the
    // server made the strip anew at another count (30) sends the count kept, 60.
    refresh_lighting_catalog(rig.statics, rig.services, nullptr);
    rig.wait_for_apply();
    EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{});
    *scan = scan_read_from({read_controller(4, "Strip", 30, 120), read_controller(3, "Fan", 8), read_controller(3, "Cooler", 12)});
    refresh_lighting_catalog(rig.statics, rig.services, nullptr);
    rig.wait_for_apply();
    EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{"resize 0 zone 0: 60"});
    EXPECT_EQ(rig.state().devices[0].zones[0].led_count, 60u);
}

// A zone count the user set meets another on the server. The watch's re-read (another client
// resized the zone on the connection held, or the server made it anew and said nothing) takes
// the server's count into the state, the colours and the saved settings, and sends nothing; a
// read that may find the device made anew (asked for, or the device back after it left) sends
// the count kept; a rescan keeps the count as the re-read does. A memory stick with a resizable
// zone shows it in the saved file (its LED colours are saved one by one).
TEST(LightingCatalogRefresh, AReReadTakesTheServersCountAndKeepsItFromThenOn) {
    LightingRig rig;
    // The server: the stick at `n` LEDs; it takes the resizes it is sent.
    auto scan = std::make_shared<argb_hardware::HardwareScan>();
    auto server_at = [scan](std::uint32_t n) { *scan = scan_read_from({read_controller(1, "Stick", n, 20)}); };
    server_at(8);
    rig.services.scan_lighting_hardware = [scan] { return *scan; };
    rig.services.openrgb_resize_zone = [&rig, server_at](std::uint32_t d, std::uint32_t z, std::uint32_t n) {
        rig.calls.add("resize " + std::to_string(d) + " zone " + std::to_string(z) + ": " + std::to_string(n));
        server_at(n);
    };
    rig.build();
    (void)apply_device_config(rig.statics, rig.services, "ram-dimm-1", {.mode = "static", .color = "#0A0000"});
    (void)apply_zone_config(rig.statics, rig.services, "ram-dimm-1", 0, {.led_count = 10});
    rig.wait_for_apply();
    EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{"resize 0 zone 0: 10"});
    auto saved_colours = [&]() -> std::size_t {
        std::lock_guard l(rig.save_mutex);
        const auto saved = build_persistent_config(rig.saves.back()).ram_led_colors;
        return saved && saved->count("ram-dimm-1") ? saved->at("ram-dimm-1").size() : 0;
    };
    EXPECT_EQ(saved_colours(), 10u);

    server_at(12);
    refresh_lighting_catalog(rig.statics, rig.services, nullptr, CatalogRead::ZoneCountsChanged);
    rig.wait_for_apply();
    EXPECT_EQ(rig.calls.take(), (std::vector<std::string>{"openrgb 0: 0A0000*12"}));
    {
        const ArgbDevice& stick = rig.state().devices[0];
        EXPECT_EQ(stick.zones[0].led_count, 12u);
        EXPECT_EQ(stick.led_count, 12u);
        EXPECT_EQ(stick.leds.size(), 12u);
        EXPECT_EQ(stick.zones[0].leds[9].color, "#0A0000");  // the LEDs it had keep their colours
    }
    EXPECT_EQ(saved_colours(), 12u);

    RescanServices rescan;
    rescan.module_installed = [] { return true; };
    struct Step {
        const char* what;
        std::uint32_t server;  // the server's count before the read
        std::optional<CatalogRead> cause;  // nothing: a rescan
        std::vector<std::string> resizes;
        std::uint32_t state;  // the state's count after it
    };
    const std::vector<Step> steps{
        {"a notice, the server at the count kept", 12, CatalogRead::Asked, {}, 12},
        {"a notice after the server made the stick anew at 8", 8, CatalogRead::Asked, {"resize 0 zone 0: 12"}, 12},
        {"another client's resize to 16, read on the connection held", 16, CatalogRead::ZoneCountsChanged, {}, 16},
        {"a rescan", 16, std::nullopt, {}, 16},
        {"the server come back at its own 8", 8, CatalogRead::Asked, {"resize 0 zone 0: 16"}, 16},
        {"another client's resize to 14, then a rescan", 14, std::nullopt, {}, 14},
        {"the server come back at its own 8 again", 8, CatalogRead::Asked, {"resize 0 zone 0: 14"}, 14},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        server_at(step.server);
        if (step.cause) refresh_lighting_catalog(rig.statics, rig.services, nullptr, *step.cause);
        else (void)resync_lighting_hardware(rig.statics, rig.services, rescan);
        rig.wait_for_apply();
        EXPECT_EQ(resizes_sent(rig.calls), step.resizes);
        EXPECT_EQ(rig.state().devices[0].zones[0].led_count, step.state);
        EXPECT_TRUE(rig.state().devices[0].zones[0].led_count_set);
    }
}

// The board the catalog makes up (driven over USB HID; no server holds a count of its own):
// a rescan keeps the header count the user set, and streams it.
TEST(LightingCatalogRefresh, ARescanKeepsTheHeaderCountOfAMadeUpBoard) {
    LightingRig rig;
    rig.build();
    (void)apply_zone_config(rig.statics, rig.services, "mobo-controller", 0, {.led_count = 60});
    rig.wait_for_apply();
    (void)rig.calls.take();
    RescanServices rescan;
    rescan.module_installed = [] { return true; };
    (void)resync_lighting_hardware(rig.statics, rig.services, rescan);
    rig.wait_for_apply();
    const ArgbDevice& board = rig.state().devices[0];
    ASSERT_EQ(board.id, "mobo-controller");
    EXPECT_EQ(board.zones[0].led_count, 60u);
    EXPECT_EQ(board.zones[0].leds.size(), 60u);
    EXPECT_EQ(board.zones[1].led_count, 24u);  // not set: the catalog's
    const auto calls = rig.calls.take();
    // The thermal colour of a fresh state, on every LED of the header.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "stream 58: 00E6FF*60"), calls.end()) << ::testing::PrintToString(calls);
}

// A server that first describes a partial list (restarted, still detecting, or re-serving
// another server that is not back yet), then the whole one: the strip that was missing for a
// while gets back its own colour and the count the user set, which is sent to the server again;
// no other device takes them meanwhile. A rescan forgets what left.
TEST(LightingCatalogRefresh, ADeviceBackAfterAPartialListTakesItsOwnSettingsBack) {
    const auto strip = read_controller(4, "Strip", 60, 120, "S-1");
    const auto fan = read_controller(3, "Fan", 8);
    struct Case {
        const char* what;
        std::vector<argb_hardware::OpenRgbControllerInfo> meanwhile;
    };
    const std::vector<Case> cases{
        {"a list without the strip", {fan}},
        {"an empty list", {}},
        {"another strip of the same kind and name in its place", {read_controller(4, "Strip", 60, 120, "S-2"), fan}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LightingRig rig;
        auto scan = std::make_shared<argb_hardware::HardwareScan>(scan_read_from({strip, fan}));
        rig.services.scan_lighting_hardware = [scan] { return *scan; };
        record_resizes(rig);
        rig.build();
        (void)apply_device_config(rig.statics, rig.services, "argb-dev-1", {.mode = "static", .color = "#0A0B0C"});
        (void)apply_device_config(rig.statics, rig.services, "argb-dev-0", {.mode = "static", .color = "#002200"});
        (void)apply_device_config(rig.statics, rig.services, "argb-dev-0", {.brightness = 0.5f});
        (void)apply_zone_config(rig.statics, rig.services, "argb-dev-0", 0, {.led_count = 100});
        rig.wait_for_apply();
        (void)rig.calls.take();

        *scan = scan_read_from(c.meanwhile);
        refresh_lighting_catalog(rig.statics, rig.services, nullptr);
        rig.wait_for_apply();
        for (const auto& d : rig.state().devices) {
            EXPECT_NE(d.target_color, "#002200") << d.name;
            for (const auto& z : d.zones) EXPECT_FALSE(z.led_count_set) << d.name;
        }
        EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{});

        *scan = scan_read_from({fan, strip});  // back, at the server's own 60 and at another index
        refresh_lighting_catalog(rig.statics, rig.services, nullptr);
        rig.wait_for_apply();
        EXPECT_EQ(resizes_sent(rig.calls), std::vector<std::string>{"resize 1 zone 0: 100"});
        const ArgbDevice& back = rig.state().devices[1];
        EXPECT_EQ(back.name, "Strip");
        EXPECT_EQ(back.target_color, "#002200");
        EXPECT_EQ(back.brightness, 0.5f);
        EXPECT_EQ(back.zones[0].led_count, 100u);
        EXPECT_TRUE(back.zones[0].led_count_set);
        EXPECT_EQ(back.leds.size(), 100u);
        EXPECT_EQ(rig.state().devices[0].target_color, "#0A0B0C");  // the fan has its own, whether it stayed or not

        // Left again, then a rescan: back after it, the strip starts from the server's count and
        // what the saved file holds, nothing of the run before.
        *scan = scan_read_from({fan});
        refresh_lighting_catalog(rig.statics, rig.services, nullptr);
        RescanServices rescan;
        rescan.module_installed = [] { return true; };
        (void)resync_lighting_hardware(rig.statics, rig.services, rescan);
        *scan = scan_read_from({fan, strip});
        refresh_lighting_catalog(rig.statics, rig.services, nullptr);
        rig.wait_for_apply();
        EXPECT_EQ(rig.state().devices[1].zones[0].led_count, 60u);
        EXPECT_NE(rig.state().devices[1].target_color, "#002200");
    }
}

// A server whose controllers are other than those the state was read from made them anew, in
// their hardware's modes: every device is switched to its direct mode again before the push.
// The same controllers (their HID paths changed, a zone resized) are not.
TEST(LightingCatalogRefresh, AnotherListSwitchesEveryDeviceAgain) {
    const auto board = read_controller(0, "Board", 3), stick = read_controller(1, "Stick", 5),
               strip = read_controller(4, "Strip", 60, 120);
    auto moved = board;
    moved.location = "HID: /dev/hidraw99";
    auto resized = strip;
    resized.zones[0].leds_count = 30;
    struct Case {
        const char* what;
        std::vector<argb_hardware::OpenRgbControllerInfo> now;
        bool switched_again;
    };
    const std::vector<Case> cases{
        {"the same list", {board, stick, strip}, false},
        {"a HID path changed", {moved, stick, strip}, false},
        {"a zone resized", {board, stick, resized}, false},
        {"one left", {board, strip}, true},
        {"one more", {board, stick, strip, read_controller(3, "Cooler", 8)}, true},
        {"two swapped", {board, strip, stick}, true},
        {"another at an index", {board, stick, read_controller(4, "Strip", 60, 120, "S-2")}, true},
        {"none", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LightingRig rig;
        auto scan = std::make_shared<argb_hardware::HardwareScan>(scan_read_from({board, stick, strip}));
        rig.services.scan_lighting_hardware = [scan] { return *scan; };
        // Recorded in the one call log, so that it shows before or after the push's colours.
        rig.services.reset_openrgb_custom_modes = [&rig] { rig.calls.add("switch again"); };
        rig.build();
        (void)apply_global_config(rig.statics, rig.services, true, "static", "#0A0B0C", 1.0f, 5);
        rig.wait_for_apply();
        (void)rig.calls.take();
        *scan = scan_read_from(c.now);
        refresh_lighting_catalog(rig.statics, rig.services, nullptr);
        rig.wait_for_apply();
        const auto calls = rig.calls.take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "switch again"), c.switched_again ? 1 : 0);
        if (c.switched_again && !c.now.empty()) EXPECT_EQ(calls.front(), "switch again");
    }
}

// Whether the thread sleeps (it waits for a lock).
bool sleeping(pid_t tid) {
    const std::string stat = test::read_text("/proc/self/task/" + std::to_string(tid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// The server's list changes while a rescan reads it (the page's first scan), and its notice asks
// for a refresh, which waits for the state the rescan holds: the refresh then reads the server
// afresh, not the rescan's scan, which the cache holds by then and which began before the change.
TEST(LightingCatalogRefresh, AScanUnderWayWhenTheRefreshIsAskedForIsNotTheOneItReads) {
    const auto cooler = read_controller(3, "Pump Cooler", 8), keys = read_controller(5, "Key Board", 12);
    telemetry::testing::TempTree tree;
    tree.write("class/dmi/id/board_name", "P\n");
    tree.mkdir("bus/pci/devices");
    argb_hardware::ScanSources sources;
    sources.sys_root = tree.root().string();
    sources.gpu.nvml_library.clear();
    sources.gpu.display_adapters.pci_devices = tree.path("bus/pci/devices");
    std::mutex listed_mutex;
    std::vector<argb_hardware::OpenRgbControllerInfo> listed{cooler, keys};
    sources.enumerate_openrgb_devices = [&]() -> argb_hardware::OpenRgbDevices {
        std::lock_guard lock(listed_mutex);
        return scan_read_from(listed).devices;
    };
    argb_hardware::HardwareScanStatics caches;
    LightingRig rig;
    rig.services.scan_lighting_hardware = [&] { return argb_hardware::scan_lighting_hardware(caches, sources); };
    rig.build();
    const argb_hardware::HardwareScan before_the_change = **caches.HARDWARE_SCAN_CACHE.lock();
    {
        auto rescan = std::make_optional(rig.statics.ARGB_STATE.lock());
        {
            std::lock_guard lock(listed_mutex);
            listed = {keys, cooler};
        }
        std::atomic<pid_t> tid{0};
        std::thread refresh([&] {
            tid = test::this_thread_id();
            refresh_lighting_catalog(rig.statics, rig.services, &caches);
        });
        ASSERT_TRUE(test::wait_for([&] { return tid != 0 && sleeping(tid); }));
        // The rescan's scan ends, as read before the change, and is cached.
        *caches.HARDWARE_SCAN_CACHE.lock() = before_the_change;
        rescan.reset();
        refresh.join();
    }
    rig.wait_for_apply();
    std::vector<std::string> read;
    for (const auto& d : rig.state().devices)
        if (d.openrgb_index) read.push_back(std::to_string(*d.openrgb_index) + " " + d.name);
    EXPECT_EQ(read, (std::vector<std::string>{"0 Key Board", "1 Pump Cooler"}));
}

// What is kept of the devices that left is bounded: the newest kDepartedLimit, and a device
// comes back only once.
TEST(LightingCatalogRefresh, TheDepartedDevicesKeptAreTheNewestOnes) {
    DepartedDevices departed;
    auto strip = [](int n) {
        ArgbDevice d;
        d.server_identity = argb_records::ServerDeviceIdentity{4, "Strip", "", "1.0", std::to_string(n), ""};
        d.target_color = "#" + std::to_string(100000 + n);
        return d;
    };
    ArgbDevice made_up;  // not read from a server: not kept
    departed.remember(made_up);
    EXPECT_EQ(departed.size(), 0u);
    for (int n = 0; n <= static_cast<int>(kDepartedLimit); ++n) departed.remember(strip(n));
    EXPECT_EQ(departed.size(), kDepartedLimit);
    EXPECT_FALSE(departed.take_back(*strip(0).server_identity));
    auto back = departed.take_back(*strip(1).server_identity);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target_color, "#100001");
    EXPECT_FALSE(departed.take_back(*strip(1).server_identity));
    EXPECT_TRUE(departed.take_back(*strip(static_cast<int>(kDepartedLimit)).server_identity));
}

TEST(LightingCatalogRefresh, ALayoutDiffersByCountKindOrZoneLeds) {
    ArgbState held;
    held.devices = {described("a", "ledstrip", 0, {60}), described("b", "dram", 1, {5})};
    ArgbDevice made_up;  // not read from the server: never compared
    made_up.id = "ram-dimm-2";
    made_up.openrgb_index = 3;
    held.devices.push_back(made_up);
    struct Case {
        const char* what;
        std::vector<ArgbDevice> read;
        bool differs;
    };
    const std::vector<Case> cases{
        {"the same", {described("a", "ledstrip", 0, {60}), described("b", "dram", 1, {5})}, false},
        {"a zone resized", {described("a", "ledstrip", 0, {61}), described("b", "dram", 1, {5})}, true},
        {"another kind at an index", {described("a", "gpu", 0, {60}), described("b", "dram", 1, {5})}, true},
        {"one more controller",
         {described("a", "ledstrip", 0, {60}), described("b", "dram", 1, {5}), described("c", "gpu", 2, {1})},
         true},
        {"one fewer", {described("a", "ledstrip", 0, {60})}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(layout_differs(held, c.read), c.differs) << c.what;
}

}  // namespace
}  // namespace halvex::argb
