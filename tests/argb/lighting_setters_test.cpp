// The four lighting setters: what each changes, the clamps, and the shared sequence (hold
// ended, saved, pushed) whether or not anything matched.
#include "argb/lighting_setters.hpp"

#include <gtest/gtest.h>

#include "argb_hardware/lighting_catalog.hpp"
#include "argb_records/led_limits.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

// Tests the four lighting setters (global, device, zone, calibration) on a fresh ArgbStatics and
// an ArgbServices. The services' scan yields the catalog plus one strip described by a server.
// Their save, push and resize services only append a tag to the recorder and keep a copy of what
// they were given. Each test checks the state a setter returns against the recorder's call order:
// the config setters spawn a save and then push, a calibration saves and waits and then pushes,
// and a resize request comes before both. Tests change limits, counts or descriptions the scan
// cannot give by writing into the state under lock_argb_state, then call the setter again.
struct SetterRecorder {
    // One tag per service call, in call order: spawn_save, save_and_wait, push or resize.
    std::vector<std::string> calls;
    // Each entry is {OpenRGB device index, zone index, LED count}, as the resize service was
    // asked.
    std::vector<std::array<std::uint32_t, 3>> resizes;
    // Both saves write last_saved, so only the kind of save is told apart, by its tag in calls.
    std::optional<ArgbState> last_saved, last_pushed;
};

// A state of the catalog plus an OpenRGB strip with a resizable zone of limits 1..300.
struct Setters {
    ArgbStatics statics;
    SetterRecorder rec;
    ArgbServices services;

    Setters() {
        services.scan_lighting_hardware = [] {
            auto scan = argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                              std::nullopt);
            ArgbDevice strip;
            strip.id = "argb-dev-4";
            strip.category = "ledstrip";
            strip.openrgb_index = 4;
            ArgbZone z;
            z.index = 7;
            z.name = "Strip";
            z.led_count = 10;
            z.leds_min = 1;
            z.leds_max = 300;
            z.is_resizable = true;
            z.target_color = "#ABCDEF";
            strip.zones.push_back(z);
            // A copy of the resizable zone, so it shares its limits and target colour but has
            // index 8, a fixed size and 5 LEDs; it has no LED list of its own.
            ArgbZone fixed = z;
            fixed.index = 8;
            fixed.is_resizable = false;
            fixed.led_count = 5;
            strip.zones.push_back(fixed);
            strip.led_count = 15;
            // A set openrgb_zone_leds marks the strip as described by a server, which puts its
            // LEDs into the total budget that
            // ZoneResizeIsBoundedByTheLedCapsAsWellAsTheServersMaximum checks.
            strip.openrgb_zone_leds = std::vector<std::uint32_t>{10, 5};  // described by a server
            scan.devices.push_back(strip);
            return scan;
        };
        services.spawn_config_save = [this](const ArgbState& s) {
            rec.calls.push_back("spawn_save");
            rec.last_saved = s;
        };
        // The waiting save is kept apart from the spawned one so the tests can see that only
        // calibration waits for its save.
        services.save_argb_config = [this](const ArgbState& s) {
            rec.calls.push_back("save_and_wait");
            rec.last_saved = s;
        };
        services.push_state_to_hardware = [this](const ArgbState& s) {
            rec.calls.push_back("push");
            rec.last_pushed = s;
        };
        services.openrgb_resize_zone = [this](std::uint32_t d, std::uint32_t z, std::uint32_t n) {
            rec.calls.push_back("resize");
            rec.resizes.push_back({d, z, n});
        };
    }
    // A copy of the current state, so a test can compare it with what a later setter returns.
    ArgbState state() { return current_argb_state(statics, services); }
    // Throws rather than returning a default, so a missing id fails the test; the reference points
    // into s and lives only as long as s.
    const ArgbDevice& device(const ArgbState& s, const std::string& id) {
        for (const auto& d : s.devices)
            if (d.id == id) return d;
        throw std::runtime_error("no device " + id);
    }
};

TEST(LightingSetters, GlobalWithSyncSetsEveryDeviceZoneAndLed) {
    Setters t;
    ArgbState s = apply_global_config(t.statics, t.services, true, "static", "#FF0000", 0.5f, 3);
    EXPECT_EQ(s.global_mode, "static");
    EXPECT_EQ(s.global_brightness, 0.5f);
    for (const auto& d : s.devices) {
        EXPECT_EQ(d.mode, "static");
        EXPECT_EQ(d.target_color, "#FF0000");
        // The setter writes target colours and LED colours only; current_color keeps the catalog
        // value.
        EXPECT_EQ(d.current_color, "#00E6FF");  // kept
        EXPECT_EQ(d.brightness, 0.5f);
        EXPECT_EQ(d.speed, 3u);
        for (const auto& l : d.leds) EXPECT_EQ(l.color, "#FF0000");
        for (const auto& z : d.zones) {
            EXPECT_EQ(z.mode, "static");
            EXPECT_EQ(z.target_color, "#FF0000");
            EXPECT_EQ(z.current_color, "#00E6FF");
            EXPECT_EQ(z.brightness, 0.5f);
            for (const auto& l : z.leds) EXPECT_EQ(l.color, "#FF0000");
        }
    }
    // Save before push, and exactly one of each; the pushed state is the very state the setter
    // returned.
    EXPECT_EQ(t.rec.calls, (std::vector<std::string>{"spawn_save", "push"}));
    EXPECT_EQ(argb_state_to_json(*t.rec.last_pushed), argb_state_to_json(s));
}

TEST(LightingSetters, GlobalClampsAndWithoutSyncTouchesNoDevice) {
    struct Case {
        float brightness;
        std::uint32_t speed;
        float want_brightness;
        std::uint32_t want_speed;
    };
    // Brightness is clamped to 0..1 and speed to 1..10: speed 0 becomes 1 and 11 becomes 10,
    // brightness 1.5 becomes 1.0 and -0.2 becomes 0.0.
    const std::vector<Case> cases = {{0.5f, 0, 0.5f, 1}, {0.5f, 11, 0.5f, 10}, {1.5f, 5, 1.0f, 5}, {-0.2f, 10, 0.0f, 10}};
    for (const auto& c : cases) {
        Setters t;
        // Each case uses a fresh Setters, so this snapshot is the catalog as scanned and the
        // comparison below sees only what the setter itself changed.
        const std::string devices_before = [&] {
            std::string out;
            for (const auto& d : t.state().devices) serialize_argb_device(out, d);
            return out;
        }();
        ArgbState s = apply_global_config(t.statics, t.services, false, "static", "#FF0000", c.brightness, c.speed);
        EXPECT_FALSE(s.sync_all);
        EXPECT_EQ(s.global_brightness, c.want_brightness);
        EXPECT_EQ(s.global_speed, c.want_speed);
        std::string devices_after;
        for (const auto& d : s.devices) serialize_argb_device(devices_after, d);
        EXPECT_EQ(devices_after, devices_before);
    }
}

TEST(LightingSetters, DeviceSettings) {
    Setters t;
    // The fields are {enabled, mode, colour, brightness}; an empty field leaves that setting as it
    // was.
    ArgbState s = apply_device_config(t.statics, t.services, "gpu-controller", {false, {}, {}, {}});
    EXPECT_TRUE(s.sync_all);  // enabled alone leaves sync as it was
    EXPECT_FALSE(t.device(s, "gpu-controller").is_enabled);

    // Any of mode, colour or brightness turns sync_all off; brightness 1.5 is clamped to 1.0, and
    // the colour goes to current, target and every LED.
    s = apply_device_config(t.statics, t.services, "mobo-controller", {{}, "breathing", "#112233", 1.5f});
    EXPECT_FALSE(s.sync_all);
    const auto& mobo = t.device(s, "mobo-controller");
    EXPECT_EQ(mobo.mode, "breathing");
    EXPECT_EQ(mobo.current_color, "#112233");
    EXPECT_EQ(mobo.target_color, "#112233");
    EXPECT_EQ(mobo.brightness, 1.0f);
    // Index 56 is the last of the board's 57 LEDs, so the whole own list was recoloured.
    EXPECT_EQ(mobo.leds[56].color, "#112233");
    for (const auto& z : mobo.zones) {
        EXPECT_EQ(z.mode, "breathing");
        EXPECT_EQ(z.current_color, "#112233");
        EXPECT_EQ(z.brightness, 1.0f);
        EXPECT_EQ(z.leds[0].color, "#112233");
    }

    // An id that matches nothing changes nothing but still saves and pushes.
    t.rec.calls.clear();
    const std::string before = argb_state_to_json(t.state());
    // An unknown id still runs the full sequence, so the caller always gets the state back, saved
    // and pushed.
    s = apply_device_config(t.statics, t.services, "no-such-device", {true, "static", "#FFFFFF", 0.1f});
    EXPECT_EQ(argb_state_to_json(s), before);
    EXPECT_EQ(t.rec.calls, (std::vector<std::string>{"spawn_save", "push"}));
}

TEST(LightingSetters, ZoneResizeOnTheMotherboardAndOnAnOpenRgbDevice) {
    Setters t;
    // The fifth field is the LED count; the 500 asked for on board zone 0 ends at 120, the most
    // that zone takes.
    ArgbState s = apply_zone_config(t.statics, t.services, "mobo-controller", 0, {{}, {}, {}, {}, 500});
    auto mobo = t.device(s, "mobo-controller");
    ASSERT_EQ(mobo.zones[0].leds.size(), 120u);
    EXPECT_EQ(mobo.zones[0].led_count, 120u);
    EXPECT_EQ(mobo.zones[0].leds[119].name, "5V Addressable Header 1 (D_LED1 Bottom) #120");
    EXPECT_EQ(mobo.zones[0].leds[119].index, 119u);
    // 120 + 24 + 1 + 8 = 153: the resized zone plus the other three zones at their scanned counts.
    EXPECT_EQ(mobo.led_count, 120u + 24 + 1 + 8);
    // The device's own list follows its zones, numbered within each zone.
    ASSERT_EQ(mobo.leds.size(), 120u + 24 + 1 + 8);
    EXPECT_EQ(mobo.leds[119].name, "5V Addressable Header 1 (D_LED1 Bottom) #120");
    // The own list is rebuilt from the zones in order, with numbering restarting at 0 in each
    // zone.
    EXPECT_EQ(mobo.leds[120].index, 0u);
    EXPECT_EQ(mobo.leds[120].name, mobo.zones[1].leds[0].name);
    // A size-only change leaves sync_all on, unlike a mode, colour or brightness change.
    EXPECT_TRUE(s.sync_all);
    EXPECT_TRUE(t.rec.resizes.empty());  // no OpenRGB index: no resize request

    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 500});
    auto strip = t.device(s, "argb-dev-4");
    ASSERT_EQ(strip.zones[0].leds.size(), 300u);
    EXPECT_EQ(strip.zones[0].leds[299].name, "Strip #300");
    // New LEDs take the zone's target colour, #ABCDEF from the scan.
    EXPECT_EQ(strip.zones[0].leds[0].color, "#ABCDEF");
    EXPECT_EQ(strip.led_count, 305u);
    std::size_t zone_leds = 0;
    for (const auto& z : strip.zones) zone_leds += z.leds.size();
    EXPECT_EQ(strip.leds.size(), zone_leds);  // its own list follows the zones
    EXPECT_EQ(strip.leds[299].name, "Strip #300");
    EXPECT_EQ(t.rec.resizes, (std::vector<std::array<std::uint32_t, 3>>{{4, 7, 300}}));
    // The board call gave spawn_save and push; the strip call asks the server to resize first,
    // then saves and pushes.
    EXPECT_EQ(t.rec.calls, (std::vector<std::string>{"spawn_save", "push", "resize", "spawn_save", "push"}));

    // Asking for 0 is raised to the minimum of 1, and the colour given in the same command colours
    // the one LED that remains.
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, "#010101", {}, 0});
    strip = t.device(s, "argb-dev-4");
    ASSERT_EQ(strip.zones[0].leds.size(), 1u);
    EXPECT_EQ(strip.zones[0].leds[0].color, "#010101");  // the new target colour
    // 1 in zone 7 plus the 5 that zone 8 counts.
    EXPECT_EQ(strip.led_count, 6u);

    // Not resizable: the zone is unchanged, the device total is still recounted.
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 8, {{}, {}, {}, {}, 50});
    // The fixed zone keeps its empty LED list and its count of 5, whatever count is asked.
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[1].leds.size(), 0u);
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[1].led_count, 5u);
}

TEST(LightingSetters, ZoneResizeWithLimitsInTheWrongOrder) {
    Setters t;
    {
        auto state = lock_argb_state(t.statics, t.services);
        auto& z = state->devices.back().zones[0];
        z.leds_min = 40;
        z.leds_max = 20;
    }
    // Limits given as 40..20 act as the range 20..40: 5 rises to 20, 30 stays, 99 falls to 40.
    for (auto [asked, want] : {std::pair{5u, 20u}, {30u, 30u}, {99u, 40u}}) {
        ArgbState s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, asked});
        EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].leds.size(), want) << asked;
    }
}

TEST(LightingSetters, AResizeThatCannotBeMadeLeavesTheStateAndItsLockUsable) {
    Setters t;
    const ArgbState before = t.state();
    // A resize that throws, standing in for an allocation failure partway through the command.
    t.services.openrgb_resize_zone = [](std::uint32_t, std::uint32_t, std::uint32_t) { throw std::bad_alloc(); };
    EXPECT_THROW(apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, "strobe", {}, {}, 300}), std::bad_alloc);
    // The exception passes through the state lock without poisoning it, so later commands can
    // still lock the state.
    EXPECT_FALSE(t.statics.ARGB_STATE.lock().poisoned());
    const ArgbState after = t.state();  // a poisoned lock would be a fatal error here
    EXPECT_EQ(t.device(after, "argb-dev-4").zones[0].led_count, 10u);
    // Neither the resize nor the strobe mode from the same command was kept: the change is kept
    // whole or not at all.
    EXPECT_EQ(t.device(after, "argb-dev-4").zones[0].mode, t.device(before, "argb-dev-4").zones[0].mode);
    EXPECT_EQ(after.sync_all, before.sync_all) << "half of the change was kept";
    EXPECT_TRUE(t.rec.calls.empty());  // nothing saved or pushed
    // The next command goes through.
    t.services.openrgb_resize_zone = {};
    EXPECT_EQ(t.device(apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 20}), "argb-dev-4")
                  .zones[0].led_count, 20u);
}

// A server may declare any maximum: the resize stays within the LED caps (per zone, and what
// the device and the controllers a server describes have left), and the server is asked for
// that count only.
TEST(LightingSetters, ZoneResizeIsBoundedByTheLedCapsAsWellAsTheServersMaximum) {
    using argb_records::MAX_DEVICE_LEDS;
    using argb_records::MAX_TOTAL_LEDS;
    using argb_records::MAX_ZONE_LEDS;
    Setters t;
    {
        auto state = lock_argb_state(t.statics, t.services);
        auto& strip = state->devices.back();
        // A server maximum with no real bound, and a zone name long enough that LED names built
        // from it must be cut to MAX_LED_NAME_BYTES.
        strip.zones[0].leds_max = 0xFFFFFFFFu;
        strip.zones[0].name = std::string(5000, 'n');
    }
    ArgbState s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 0xFFFFFFFFu});
    auto strip = t.device(s, "argb-dev-4");
    EXPECT_EQ(strip.zones[0].led_count, MAX_ZONE_LEDS);
    EXPECT_EQ(strip.zones[0].leds.size(), MAX_ZONE_LEDS);
    EXPECT_LE(strip.zones[0].leds.back().name.size(), argb_records::MAX_LED_NAME_BYTES);
    // The server is asked for the capped count, not the count the caller gave.
    EXPECT_EQ(t.rec.resizes.back(), (std::array<std::uint32_t, 3>{4, 7, MAX_ZONE_LEDS}));

    // Made smaller, as asked; then the device's other zone holds all but 10 of the device cap:
    // the zone may have 10.
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 5});
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].led_count, 5u);
    {
        auto state = lock_argb_state(t.statics, t.services);
        // Zone 8 now holds all but 10 of MAX_DEVICE_LEDS, so zone 7 can have at most 10 even
        // though 500 is asked.
        state->devices.back().zones[1].led_count = MAX_DEVICE_LEDS - 10;
    }
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 500});
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].led_count, 10u);

    // The controllers a server describes hold all but 3 of the total beside the zone's 10: the
    // zone may grow by 3.
    {
        auto state = lock_argb_state(t.statics, t.services);
        state->devices.back().zones[1].led_count = 5;
        auto& real = state->devices.front();
        real.openrgb_zone_leds = std::vector<std::uint32_t>{};
        // Described LEDs now total (MAX_TOTAL_LEDS - 18) + 5 + 10 = MAX_TOTAL_LEDS - 3, so zone 7
        // may grow from 10 by 3, to 13.
        real.led_count = MAX_TOTAL_LEDS - 5 - 10 - 3;
    }
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 500});
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].led_count, 13u);
    EXPECT_EQ(t.rec.resizes.back(), (std::array<std::uint32_t, 3>{4, 7, 13}));

    // The budget is the real controllers': the same LEDs on a device no server describes (made
    // up by the catalog) take none of it.
    {
        auto state = lock_argb_state(t.statics, t.services);
        // Without openrgb_zone_leds the first device is not described, so its LEDs leave the total
        // budget and the full 500 is allowed.
        state->devices.front().openrgb_zone_leds.reset();
    }
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 500});
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].led_count, 500u);

    // A budget used up by the others never takes from the zone what it has.
    {
        auto state = lock_argb_state(t.statics, t.services);
        auto& real = state->devices.front();
        real.openrgb_zone_leds = std::vector<std::uint32_t>{};
        // The others now use up the whole total budget.
        real.led_count = MAX_TOTAL_LEDS;
    }
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 280});
    // Shrinking needs no budget, so 280 is taken.
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].led_count, 280u);  // smaller, as asked
    s = apply_zone_config(t.statics, t.services, "argb-dev-4", 7, {{}, {}, {}, {}, 400});
    // Growing is refused but the zone's current 280 is its floor, and the server is asked to keep
    // 280.
    EXPECT_EQ(t.device(s, "argb-dev-4").zones[0].led_count, 280u);  // no room to grow, none lost
    EXPECT_EQ(t.rec.resizes.back(), (std::array<std::uint32_t, 3>{4, 7, 280}));
}

TEST(LightingSetters, ZoneSettingsAndAMissingZone) {
    Setters t;
    // The fields are {enabled, mode, colour, brightness, LED count}: this disables zone 3 and sets
    // its mode, colour and brightness, with no resize.
    ArgbState s = apply_zone_config(t.statics, t.services, "mobo-controller", 3, {false, "strobe", "#0000FF", 0.25f, {}});
    const auto& z = t.device(s, "mobo-controller").zones[3];
    EXPECT_FALSE(z.is_enabled);
    EXPECT_EQ(z.mode, "strobe");
    EXPECT_EQ(z.current_color, "#0000FF");
    EXPECT_EQ(z.leds[0].color, "#0000FF");
    EXPECT_EQ(z.brightness, 0.25f);
    EXPECT_FALSE(s.sync_all);
    // A zone setting recolours the zone's own LEDs, not the device's list.
    EXPECT_EQ(t.device(s, "mobo-controller").leds[50].color, "#00E6FF");  // own list untouched

    // Zone number 9 does not exist: nothing but the device total, which stays right.
    {
        auto state = lock_argb_state(t.statics, t.services);
        // Zeroed so the next call shows that the device total is recounted from its zones.
        state->devices[0].led_count = 0;
    }
    s = apply_zone_config(t.statics, t.services, "mobo-controller", 9, {{}, "static", {}, {}, {}});
    // Zone 9 matched nothing, yet the total is recounted back to 57.
    EXPECT_EQ(t.device(s, "mobo-controller").led_count, 57u);
}

TEST(LightingSetters, CalibrationTargets) {
    struct Case {
        std::string target;
        std::vector<std::string> calibrated;  // "global", "<device>", "<device>:<zone index>"
    };
    // Board zone numbers take a leading + or 0s; an empty, non-numeric, negative or out-of-range
    // number, or a zone that doesn't exist, selects nothing. Memory targets, even xramx, select
    // every module and its zone. The match is case-sensitive.
    const std::vector<Case> cases = {
        {"", {"global"}},
        {"global", {"global"}},
        {"mobo-zone-3", {"mobo-controller:3"}},
        {"mobo-zone-+3", {"mobo-controller:3"}},
        {"mobo-zone-03", {"mobo-controller:3"}},
        {"mobo-zone-", {}},
        {"mobo-zone-x", {}},
        {"mobo-zone-+", {}},
        {"mobo-zone--1", {}},
        {"mobo-zone-4294967296", {}},
        {"mobo-zone-9", {}},
        {"ram-dimm-2", {"ram-dimm-1", "ram-dimm-1:0", "ram-dimm-2", "ram-dimm-2:0"}},
        {"xramx", {"ram-dimm-1", "ram-dimm-1:0", "ram-dimm-2", "ram-dimm-2:0"}},
        {"gpu-controller", {"gpu-controller", "gpu-controller:0"}},
        {"GLOBAL", {}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        Setters t;
        // The order "grb" is stored in upper case, and the gains 0.5, 1.5 and -1.0 are clamped to
        // 0..1, giving 0.5, 1.0 and 0.0.
        ArgbState s = apply_calibration(t.statics, t.services, c.target, "grb", 0.5f, 1.5f, -1.0f);
        std::vector<std::string> got;
        if (s.channel_order == "GRB") got.push_back("global");
        for (const auto& d : s.devices) {
            if (d.channel_order == "GRB") got.push_back(d.id);
            for (const auto& z : d.zones)
                if (z.channel_order == "GRB") {
                    got.push_back(d.id + ":" + std::to_string(z.index));
                    EXPECT_EQ(z.r_gain, 0.5f);
                    EXPECT_EQ(z.g_gain, 1.0f);
                    EXPECT_EQ(z.b_gain, 0.0f);
                }
        }
        EXPECT_EQ(got, c.calibrated) << c.target;
        EXPECT_TRUE(s.sync_all);
        // Calibration waits for its save to finish, even when it selects nothing.
        EXPECT_EQ(t.rec.calls, (std::vector<std::string>{"save_and_wait", "push"})) << c.target;
    }
}

// A calibration that names the device its caller means (the device the wizard tested) goes
// through while the target names it, and is refused while the target names another device or
// none: a device's id is its place in the server's list. A refusal changes, saves and pushes
// nothing and leaves the test's hold. The global and memory targets name no one device.
TEST(LightingSetters, CalibrationOfTheDeviceTheCallerMeans) {
    // A separate rig supplies the scanned names, so each case still starts from a fresh Setters.
    Setters probe;
    const ArgbState named = probe.state();
    const std::string board = probe.device(named, "mobo-controller").name;
    const std::string card = probe.device(named, "gpu-controller").name;
    ASSERT_FALSE(board.empty());
    ASSERT_FALSE(card.empty());
    struct Case {
        std::string target;
        std::optional<std::string> device_name;
        std::vector<std::string> calibrated;  // as CalibrationTargets counts them
        std::string refusal;                  // empty: taken
    };
    // Each case gives a target, the device name the caller expects (none means the name is not
    // checked), what should be calibrated, and the exact refusal text, or empty when the
    // calibration should go through.
    const std::vector<Case> cases = {
        {"gpu-controller", card, {"gpu-controller", "gpu-controller:0"}, ""},
        {"gpu-controller", std::nullopt, {"gpu-controller", "gpu-controller:0"}, ""},
        {"gpu-controller", "Halo Fan Hub", {},
         "The calibration target gpu-controller no longer names Halo Fan Hub (it names " + card +
             " now): nothing was calibrated"},
        {"argb-dev-9", "Halo Fan Hub", {},
         "The calibration target argb-dev-9 no longer names Halo Fan Hub (it names no device now): nothing was calibrated"},
        {"mobo-zone-3", board, {"mobo-controller:3"}, ""},
        {"mobo-zone-3", "Other Board", {},
         "The calibration target mobo-zone-3 no longer names Other Board (it names " + board + " now): nothing was calibrated"},
        {"ram-dimm-2", "Other Module", {"ram-dimm-1", "ram-dimm-1:0", "ram-dimm-2", "ram-dimm-2:0"}, ""},
        {"global", "Other Board", {"global"}, ""},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " / " + c.device_name.value_or("(none)"));
        Setters t;
        // Taken before the hold is set, so a refusal can be checked to leave the state exactly as
        // it was.
        const std::string before = argb_state_to_json(t.state());
        *t.statics.CALIBRATION_TEST_HOLD.lock() = Clock::now() + std::chrono::seconds(15);
        std::optional<ArgbState> s;
        std::string refusal;
        try {
            // The expected name is checked against the target's current device before anything is
            // changed; a mismatch throws CalibrationTargetMoved.
            s = apply_calibration(t.statics, t.services, c.target, "GRB", 1.0f, 1.0f, 1.0f, c.device_name);
        } catch (const CalibrationTargetMoved& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal);
        if (!s) {
            EXPECT_EQ(argb_state_to_json(t.state()), before);
            EXPECT_TRUE(t.rec.calls.empty());
            // A refused calibration ends no hold, unlike every setter that goes through.
            EXPECT_TRUE(t.statics.CALIBRATION_TEST_HOLD.lock()->has_value()) << "the test colour was let go";
            continue;
        }
        std::vector<std::string> got;
        if (s->channel_order == "GRB") got.push_back("global");
        for (const auto& d : s->devices) {
            if (d.channel_order == "GRB") got.push_back(d.id);
            for (const auto& z : d.zones)
                if (z.channel_order == "GRB") got.push_back(d.id + ":" + std::to_string(z.index));
        }
        EXPECT_EQ(got, c.calibrated);
        EXPECT_EQ(t.rec.calls, (std::vector<std::string>{"save_and_wait", "push"}));
    }
}

TEST(LightingSetters, EverySetterEndsTheCalibrationHold) {
    Setters t;
    using Clock = std::chrono::steady_clock;
    // Every target here matches nothing, so the hold is ended by the setter itself and not by any
    // match.
    const std::vector<std::function<void()>> setters = {
        [&] { apply_global_config(t.statics, t.services, true, "static", "#FF0000", 1, 5); },
        [&] { apply_device_config(t.statics, t.services, "none", {}); },
        [&] { apply_zone_config(t.statics, t.services, "none", 0, {}); },
        [&] { apply_calibration(t.statics, t.services, "none", "RGB", 1, 1, 1); },
    };
    for (const auto& setter : setters) {
        *t.statics.CALIBRATION_TEST_HOLD.lock() = Clock::now() + std::chrono::seconds(15);
        setter();
        EXPECT_FALSE(t.statics.CALIBRATION_TEST_HOLD.lock()->has_value());
    }
    // A poisoned hold is left as it is and the setter still answers.
    *t.statics.CALIBRATION_TEST_HOLD.lock() = Clock::now() + std::chrono::seconds(15);
    // A poisoned hold is not cleared, but the setter must still finish and return.
    t.statics.CALIBRATION_TEST_HOLD.poison_for_test();
    apply_device_config(t.statics, t.services, "none", {});
    EXPECT_TRUE(t.statics.CALIBRATION_TEST_HOLD.lock()->has_value());
}

}  // namespace
}  // namespace halvex::argb
