// The settings rule, the brightness scaling and the calibration test hold.
#include "argb/lighting_settings_rule.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "argb/calibration_hold.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

TEST(ScaleByBrightness, TruncatesAndClamps) {
    struct Case {
        ColorValue in;
        float b;
        ColorValue want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0x00, 0xE6, 0xFF}, 0.5f, {0, 115, 127}},  // truncated, not rounded
        {{255, 255, 255}, 1.0f, {255, 255, 255}},
        {{255, 128, 1}, 1.5f, {255, 128, 1}},       // above 1 acts as 1
        {{255, 128, 1}, -0.2f, {0, 0, 0}},
        {{255, 128, 1}, nan, {0, 0, 0}},
        {{25, 220, 229}, 0.25f, {6, 55, 57}},
        {{200, 100, 3}, 0.999f, {199, 99, 2}},
    };
    // The brightness is streamed into the message so that a failing case names which row broke.
    for (const auto& c : cases) EXPECT_EQ(scale_by_brightness(c.in, c.b), c.want) << c.b;
}

// Global, device and zone each hold a different mode, colour and brightness, so every expectation
// shows which level a value came from. The zone's mode is left empty on purpose.
struct RuleState {
    ArgbState s;
    RuleState() {
        s.global_mode = "static";
        s.global_color = "#102030";
        s.global_brightness = 0.5f;
        ArgbDevice d;
        d.id = "mobo-controller";
        d.mode = "breathing";
        d.target_color = "#AABBCC";
        d.brightness = 0.8f;
        ArgbZone z;
        z.mode = "";
        z.target_color = "#010203";
        z.brightness = 0.5f;
        d.zones.push_back(z);
        s.devices.push_back(d);
    }
};

TEST(SettingsRule, SyncAllTakesTheGlobalSettingsAndMultipliesZoneBrightness) {
    RuleState r;
    r.s.sync_all = true;
    // The rule functions take the already parsed global colour as an argument, so the test parses
    // it once and hands the same value to both calls.
    const ColorValue global = parse_hex_color(r.s.global_color);
    const auto& d = r.s.devices[0];
    const LightingSettings dev = device_settings(r.s, d, global);
    EXPECT_FLOAT_EQ(dev.brightness, 0.5f);
    EXPECT_EQ(dev.base_color, (ColorValue{0x10, 0x20, 0x30}));
    EXPECT_EQ(dev.mode, "static");
    const LightingSettings zone = zone_settings(r.s, d, d.zones[0], global);
    EXPECT_FLOAT_EQ(zone.brightness, 0.25f);  // the zone's 0.5 × the global 0.5
    EXPECT_EQ(zone.base_color, (ColorValue{0x10, 0x20, 0x30}));
    EXPECT_EQ(zone.mode, "static");
}

TEST(SettingsRule, WithoutSyncEachLevelTakesItsOwn) {
    RuleState r;
    r.s.sync_all = false;
    const ColorValue global = parse_hex_color(r.s.global_color);
    const auto& d = r.s.devices[0];
    const LightingSettings dev = device_settings(r.s, d, global);
    EXPECT_FLOAT_EQ(dev.brightness, 0.8f);
    EXPECT_EQ(dev.base_color, (ColorValue{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(dev.mode, "breathing");
    const LightingSettings zone = zone_settings(r.s, d, d.zones[0], global);
    // Without sync the zone's brightness is still a product, now against the device: the zone's
    // 0.5 × the device's 0.8 = 0.4.
    EXPECT_FLOAT_EQ(zone.brightness, 0.4f);
    EXPECT_EQ(zone.base_color, (ColorValue{1, 2, 3}));
    EXPECT_EQ(zone.mode, "");  // an empty zone mode is its own: it is not the device's
}

TEST(SettingsRule, ZoneBrightnessProductAboveOneScalesAsOne) {
    RuleState r;
    r.s.sync_all = false;
    r.s.devices[0].brightness = 1.0f;
    r.s.devices[0].zones[0].brightness = 1.0f;
    // This overrides the 1.0 set two lines up, so the zone's brightness product is 1.0 × 2.0 =
    // 2.0.
    r.s.devices[0].brightness = 2.0f;  // out of range as read from a hand-edited file
    // An empty global colour is passed because, with sync off, the rule does not use it.
    const auto zone = zone_settings(r.s, r.s.devices[0], r.s.devices[0].zones[0], {});
    EXPECT_FLOAT_EQ(zone.brightness, 2.0f);  // unclamped here; the scaling clamps it
    // The scaling clamps 2.0 down to 1, so the colour comes back unchanged.
    EXPECT_EQ(scale_by_brightness({10, 20, 30}, zone.brightness), (ColorValue{10, 20, 30}));
}

TEST(SettingsRule, StillColourIsTheThermalColourOnlyInThermalAura) {
    const ColorValue thermal{25, 220, 229}, base{1, 2, 3};
    EXPECT_EQ(still_color({1.0f, base, "thermal_aura"}, thermal), thermal);
    // The mode comparison is exact. "Thermal_Aura" and the empty mode both get the base colour.
    for (std::string_view m : {"static", "custom", "breathing", "rainbow_wave", "", "Thermal_Aura"})
        EXPECT_EQ(still_color({1.0f, base, m}, thermal), base) << m;
}

// The hold reads time only through services.now, so the test moves a captured time point instead
// of waiting. The hold lasts 15 s: it is held at 14,999 ms and not held at 15,000 ms.
TEST(CalibrationHold, DeadlineAgainstTheInjectedClock) {
    ArgbStatics statics;
    ArgbServices services;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    services.now = [&] { return now; };
    EXPECT_FALSE(calibration_hold_active(statics, services));
    start_calibration_hold(statics, services);
    EXPECT_TRUE(calibration_hold_active(statics, services));
    now += std::chrono::milliseconds(14999);
    EXPECT_TRUE(calibration_hold_active(statics, services));
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(calibration_hold_active(statics, services));  // the deadline itself is no longer held
    // CALIBRATION_TEST_HOLD is a lock around an optional deadline. When the deadline passes, the
    // check reports no hold but does not clear the stored value.
    EXPECT_TRUE(statics.CALIBRATION_TEST_HOLD.lock()->has_value());  // a passed deadline stays stored
    // The restart counts from the current time (15 s in). At 25 s the new hold has run only 10 of
    // its 15 s, so it is still held.
    start_calibration_hold(statics, services);  // a later test restarts the 15 s
    now += std::chrono::seconds(10);
    EXPECT_TRUE(calibration_hold_active(statics, services));
}

TEST(CalibrationHold, PoisonedLockIsNoHoldAndStoresNothing) {
    ArgbStatics statics;
    ArgbServices services;
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    services.now = [&] { return now; };
    *statics.CALIBRATION_TEST_HOLD.lock() = now + std::chrono::seconds(5);
    // A deadline 5 s in the future was stored before the lock was poisoned.
    statics.CALIBRATION_TEST_HOLD.poison_for_test();
    // With the lock poisoned, the check reports no hold even though the stored deadline has not
    // passed.
    EXPECT_FALSE(calibration_hold_active(statics, services));
    start_calibration_hold(statics, services);
    // Starting a hold did not overwrite the stored value: it still equals the deadline written
    // before poisoning.
    EXPECT_EQ(**statics.CALIBRATION_TEST_HOLD.lock(), now + std::chrono::seconds(5));
}

}  // namespace
}  // namespace halvex::argb
