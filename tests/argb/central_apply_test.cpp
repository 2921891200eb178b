// The central apply: what each kind of device is sent, the settings rule on the way, the
// calibration test hold, and the background apply (at most one; a request meanwhile is lost).
#include "argb/central_apply.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "argb/calibration_hold.hpp"
#include "argb/thermal_color.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

ArgbZone zone(std::uint32_t index, std::uint32_t leds, std::string color = "#00E6FF") {
    ArgbZone z;
    z.index = index;
    z.led_count = leds;
    z.target_color = std::move(color);
    z.mode = "static";
    return z;
}

ArgbDevice device(std::string id, std::string category, std::optional<std::uint32_t> index, std::uint32_t leds) {
    ArgbDevice d;
    d.id = std::move(id);
    d.category = std::move(category);
    d.openrgb_index = index;
    d.led_count = leds;
    d.mode = "static";
    return d;
}

// A state without sync_all, in "static", with the given devices.
ArgbState own_settings(std::vector<ArgbDevice> devices) {
    ArgbState s;
    s.sync_all = false;
    s.global_mode = "static";
    s.devices = std::move(devices);
    return s;
}

Lines push(LightingRig& rig, const ArgbState& s) {
    push_state_to_hardware(rig.statics, rig.services, s);
    return rig.calls.take();
}

TEST(CentralApply, MotherboardOverOpenRgbIsOneUpdateWithAPlaceForEveryZone) {
    LightingRig rig;
    ArgbDevice board = device("mobo-controller", "motherboard", 5, 32);
    board.zones = {zone(0, 24, "#112233"), zone(1, 0, "#445566"), zone(2, 8, "#778899")};
    board.zones[2].is_enabled = false;
    EXPECT_EQ(push(rig, own_settings({board})), Lines{"openrgb 5: 112233*24 445566*1 000000*8"});  // 33 colours
}

TEST(CentralApply, MotherboardOverHidZoneByZone) {
    LightingRig rig;
    ArgbDevice board = device("mobo-controller", "", std::nullopt, 57);
    board.zones = {zone(0, 24, "#112233"), zone(1, 3, "#445566"), zone(2, 1, "#778899"), zone(3, 8, "#AABBCC"),
                   zone(4, 5, "#FFFFFF"), zone(1, 0, "#010101")};
    board.zones[1].is_enabled = false;  // the second header: black
    board.zones[3].brightness = 0.5f;
    EXPECT_EQ(push(rig, own_settings({board})),
              (Lines{"stream 58: 112233*24", "stream 59: 000000*3", "effect 3: 778899 @1.00", "effect 0: 555D66 @0.50",
                     "stream 59: "}));  // index 4 sends nothing; a zone of 0 LEDs an empty stream
    board.zones[2].is_enabled = false;
    board.zones[3].is_enabled = false;
    EXPECT_EQ(push(rig, own_settings({board}))[2], "effect 3: 000000 @0.00");
}

TEST(CentralApply, DisabledDevicesAndOthersWithoutIndexGetNothing) {
    LightingRig rig;
    ArgbDevice off = device("ram-dimm-1", "dram", 0, 8);
    off.is_enabled = false;
    ArgbDevice no_index = device("gpu-controller", "gpu", std::nullopt, 1);
    ArgbDevice on = device("ram-dimm-2", "dram", 1, 0);
    on.target_color = "#102030";
    EXPECT_EQ(push(rig, own_settings({off, no_index, on})), Lines{"openrgb 1: 102030*1"});  // 0 LEDs: one copy
}

TEST(CentralApply, CustomDeviceSendsItsOwnLedColoursWithoutSync) {
    LightingRig rig;
    ArgbDevice d = device("ram-dimm-1", "dram", 3, 8);
    d.mode = "custom";
    d.brightness = 0.5f;
    d.target_color = "#FEFEFE";
    for (const char* c : {"#FF0000", "#00FF00", "#0000FF"}) d.leds.push_back({0, "", c});
    EXPECT_EQ(push(rig, own_settings({d})), Lines{"openrgb 3: 7F0000*1 007F00*1 00007F*1"});  // 3, not led_count 8
    d.leds.clear();
    EXPECT_EQ(push(rig, own_settings({d})), Lines{"openrgb 3: 7F7F7F*8"});
    d.led_count = 0;
    EXPECT_EQ(push(rig, own_settings({d})), Lines{"openrgb 3: 7F7F7F*1"});
    // With sync_all the global mode counts: the solid global colour.
    d.leds.push_back({0, "", "#FF0000"});
    ArgbState synced = own_settings({d});
    synced.sync_all = true;
    synced.global_color = "#204060";
    synced.global_brightness = 1.0f;
    EXPECT_EQ(push(rig, synced), Lines{"openrgb 3: 204060*1"});
}

TEST(CentralApply, AStripShowsAZoneColourSetOnItsOwn) {
    LightingRig rig;
    ArgbDevice strip = device("argb-dev-3", "ledstrip", 3, 7);
    strip.target_color = "#102030";
    strip.zones = {zone(0, 4, "#102030"), zone(1, 3, "#FF0000")};
    strip.brightness = 0.5f;
    // The second zone's own colour, scaled by the device brightness; the first the device's.
    EXPECT_EQ(push(rig, own_settings({strip})), Lines{"openrgb 3: 081018*4 7F0000*3"});
    // In "thermal_aura" (the device command gives its zones its mode) and with sync_all the
    // device's colour counts, zones or not.
    strip.mode = strip.zones[0].mode = strip.zones[1].mode = "thermal_aura";
    EXPECT_EQ(push(rig, own_settings({strip})), Lines{"openrgb 3: 00737F*7"});
    // A zone given a mode of its own shows it.
    strip.zones[1].mode = "static";
    EXPECT_EQ(push(rig, own_settings({strip})), Lines{"openrgb 3: 00737F*4 7F0000*3"});
    strip.mode = strip.zones[0].mode = "static";
    ArgbState synced = own_settings({strip});
    synced.sync_all = true;
    synced.global_color = "#FFFFFF";
    EXPECT_EQ(push(rig, synced), Lines{"openrgb 3: FFFFFF*7"});
    // Zones that all share the device's colour send what the device alone sends.
    strip.zones[1].target_color = "#102030";
    EXPECT_EQ(push(rig, own_settings({strip})), Lines{"openrgb 3: 081018*7"});
}

// Zone settings hold on devices that are not boards as on the board: a disabled zone is black,
// a dimmer zone is dimmer (never brighter than its device), a zone's own mode shows.
TEST(CentralApply, ZoneSettingsHoldOnStripsMemoryAndGraphicsCards) {
    LightingRig rig;
    ArgbDevice strip = device("argb-dev-3", "ledstrip", 3, 6);
    strip.target_color = "#FF0000";
    strip.zones = {zone(0, 2, "#FF0000"), zone(1, 2, "#FF0000"), zone(2, 2, "#FF0000")};
    strip.zones[0].brightness = 0.5f;
    strip.zones[1].is_enabled = false;
    strip.zones[2].mode = "thermal_aura";
    ArgbDevice memory = device("ram-dimm-1", "dram", 0, 8);
    memory.target_color = "#00FF00";
    memory.brightness = 0.8f;
    memory.zones = {zone(0, 8, "#00FF00")};
    memory.zones[0].brightness = 0.8f;  // as the device command leaves it: the device's look
    ArgbDevice gpu = device("gpu-controller", "gpu", 4, 1);
    gpu.zones = {zone(0, 1, "#00E6FF")};
    gpu.zones[0].is_enabled = false;
    ArgbState s = own_settings({strip, memory, gpu});
    s.current_thermal_color = "#19DCE5";
    EXPECT_EQ(push(rig, s), (Lines{"openrgb 3: 7F0000*2 000000*2 19DCE5*2", "openrgb 0: 00CC00*8", "openrgb 4: 000000*1"}));
    // The module's zone at half: half, not the device's 0.8; at 1.0: no brighter than the device.
    s.devices[1].zones[0].brightness = 0.5f;
    EXPECT_EQ(push(rig, s)[1], "openrgb 0: 007F00*8");
    s.devices[1].zones[0].brightness = 1.0f;
    EXPECT_EQ(push(rig, s)[1], "openrgb 0: 00CC00*8");
    // With sync_all the global colour and mode count; a zone that is off or dimmer still is.
    s.sync_all = true;
    s.global_color = "#0000FF";
    EXPECT_EQ(push(rig, s), (Lines{"openrgb 3: 00007F*2 000000*2 0000FF*2", "openrgb 0: 0000FF*8", "openrgb 4: 000000*1"}));
}

// The LED commands leave a board in "custom": its zones show their LEDs' own colours, over
// OpenRGB and over USB HID alike, except a zone given an animated mode of its own.
TEST(CentralApply, ABoardLeftInCustomShowsItsLedsOwnColours) {
    LightingRig rig;
    ArgbDevice board = device("mobo-controller", "motherboard", 5, 8);
    board.mode = "custom";
    board.zones = {zone(0, 3, "#102030"), zone(1, 2, "#102030"), zone(2, 1, "#102030"), zone(3, 2, "#102030")};
    board.zones[0].leds = {{0, "", "#FF0000"}, {1, "", "#00FF00"}, {2, "", "#0000FF"}};
    board.zones[1].leds = {{0, "", "#FFFFFF"}};  // the LED beyond the list: the zone's colour
    board.zones[1].mode = "thermal_aura";        // the zone's mode before the LED command
    board.zones[2].leds = {{0, "", "#808080"}};
    board.zones[2].mode = "breathing";           // a still push shows its colour
    board.zones[3].is_enabled = false;
    ArgbState s = own_settings({board});
    EXPECT_EQ(push(rig, s), Lines{"openrgb 5: FF0000*1 00FF00*1 0000FF*1 FFFFFF*1 102030*2 000000*2"});
    s.devices[0].openrgb_index.reset();
    s.devices[0].zones[2].mode = "static";
    s.devices[0].zones[0].brightness = 0.5f;
    EXPECT_EQ(push(rig, s), (Lines{"stream 58: 7F0000*1 007F00*1 00007F*1", "stream 59: FFFFFF*1 102030*1",
                                   "effect 3: 808080 @1.00", "effect 0: 000000 @0.00"}));
    // Out of "custom" the zones show their own settings again.
    s.devices[0].mode = "static";
    EXPECT_EQ(push(rig, s)[0], "stream 58: 081018*3");
}

TEST(CentralApply, SettingsRuleThermalColourBrightnessAndCalibration) {
    LightingRig rig;
    ArgbDevice board = device("mobo-controller", "motherboard", std::nullopt, 2);
    board.brightness = 0.5f;
    board.channel_order = "GRB";
    board.zones = {zone(0, 1, "#FF8040"), zone(1, 1, "#FF8040"), zone(3, 1, "#102030")};
    board.zones[0].brightness = 0.5f;                       // 0.5 × 0.5 = 0.25
    board.zones[1].mode = "thermal_aura";                   // the thermal colour
    board.zones[1].r_gain = 0.5f;                           // the zone's own gains, the device's order
    board.zones[2].mode = "";                               // empty: its target colour, not the device's mode
    ArgbDevice ram = device("ram-dimm-1", "dram", 0, 2);
    ram.mode = "thermal_aura";
    ram.channel_order = "DEFAULT";                          // global order and global gains
    ram.r_gain = 0.1f;
    ArgbState s = own_settings({board, ram});
    s.devices[0].mode = "thermal_aura";
    s.current_thermal_color = "#19DCE5";
    s.channel_order = "BGR";
    s.b_gain = 0.5f;
    EXPECT_EQ(push(rig, s), (Lines{"stream 58: 203F10*1",        // (63,32,16) → GRB
                                   "stream 59: 6E0672*1",        // (25,220,229) × 0.5 → (12,110,114), r×0.5 → 6
                                   "effect 0: 100818 @0.50",     // (8,16,24) → GRB
                                   "openrgb 0: 73DC19*2"}));     // BGR with blue gain 0.5: (115,220,25)
    // A product above 1.0 scales as 1.0.
    s.devices[0].brightness = 4.0f;
    s.devices[0].zones = {zone(0, 1, "#FF8040")};
    EXPECT_EQ(push(rig, s)[0], "stream 58: 80FF40*1");
}

TEST(CentralApply, SyncAllSendsTheGlobalSettingsToEveryGroup) {
    LightingRig rig;
    rig.build();
    ArgbState s = rig.state();
    s.global_mode = "breathing";  // an animated mode is still its base colour here
    s.global_color = "#FF0000";
    s.global_brightness = 0.5f;
    EXPECT_EQ(push(rig, s), (Lines{"stream 58: 7F0000*24", "stream 59: 7F0000*24", "effect 3: 7F0000 @0.50",
                                   "effect 0: 7F0000 @0.50", "openrgb 0: 7F0000*8", "openrgb 1: 7F0000*8"}));
}

TEST(CentralApply, CalibrationHoldSendsNothingUntilItsDeadline) {
    LightingRig rig;
    rig.build();
    const ArgbState s = rig.state();
    start_calibration_hold(rig.statics, rig.services);
    EXPECT_EQ(push(rig, s), Lines{});
    rig.now += std::chrono::seconds(14);
    EXPECT_EQ(push(rig, s), Lines{});
    rig.now += std::chrono::seconds(1);  // the deadline: no longer held, and nothing was cleared
    EXPECT_EQ(push(rig, s).size(), 6u);
    EXPECT_TRUE(rig.statics.CALIBRATION_TEST_HOLD.lock()->has_value());
    start_calibration_hold(rig.statics, rig.services);
    rig.statics.CALIBRATION_TEST_HOLD.poison_for_test();  // a poisoned hold is no hold
    EXPECT_EQ(push(rig, s).size(), 6u);
}

// One apply thread at a time; what is asked for while it runs waits, the latest request only,
// and goes out right after it.
TEST(BackgroundApply, AtMostOneAtATimeAndTheLatestRequestMeanwhileGoesOutNext) {
    LightingRig rig;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> pushes{0};
    bool first = true;
    rig.services.push_state_to_hardware = [&](const ArgbState& s) {
        ++pushes;
        if (first) {
            first = false;
            entered.set_value();
            released.wait();
        }
        rig.calls.add("push " + s.current_thermal_color);
    };
    ArgbState a, b, b2, c;
    a.current_thermal_color = "#000001";
    b.current_thermal_color = "#000002";
    b2.current_thermal_color = "#000022";
    c.current_thermal_color = "#000003";
    spawn_background_apply(rig.statics, rig.services, a);
    entered.get_future().wait();
    EXPECT_TRUE(rig.statics.APPLY_IN_FLIGHT.load());
    spawn_background_apply(rig.statics, rig.services, b);   // waits
    spawn_background_apply(rig.statics, rig.services, b2);  // takes its place
    release.set_value();
    ASSERT_TRUE(rig.wait_for_apply());
    spawn_background_apply(rig.statics, rig.services, c);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(pushes.load(), 3);
    EXPECT_EQ(rig.calls.take(), (Lines{"push #000001", "push #000022", "push #000003"}));
}

TEST(BackgroundApply, TheApplyAndTheFirstBuildAreWaitedForBeforeTheirStateGoes) {
    // The build (a slow scan) starts an apply of its own (a slow push); the wait covers both.
    LightingRig rig;
    std::atomic<bool> scanned{false}, pushed{false};
    rig.services.scan_lighting_hardware = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // still scanning when the wait begins
        scanned = true;
        return argb_hardware::HardwareScan{};
    };
    rig.services.push_state_to_hardware = [&](const ArgbState&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pushed = true;
    };
    start_first_state_build(rig.statics, rig.services);
    await_lighting_workers(rig.statics);
    EXPECT_TRUE(scanned.load());
    EXPECT_TRUE(pushed.load()) << "the apply the build started runs on";
    EXPECT_FALSE(rig.statics.APPLY_IN_FLIGHT.load());
}

}  // namespace
}  // namespace halvex::argb
