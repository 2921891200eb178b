// The thermal colour: the temperature table, the recolouring of the state, the background
// apply it starts (its exact traffic), the hold, and the telemetry's never-waiting form.
#include "argb/thermal_color.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <future>
#include <limits>

#include "argb/calibration_hold.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

TEST(ThermalColor, Table) {
    struct Case {
        float t;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {38.0f, "#00E6FF"}, {41.9f, "#00E6FF"}, {42.0f, "#00E6FF"}, {45.0f, "#19DCE5"}, {57.0f, "#7FB87F"},
        {65.0f, "#C39F3B"}, {71.9f, "#FE8A00"}, {72.0f, "#FF8A00"}, {81.0f, "#FF4500"}, {90.0f, "#FF0000"},
        {120.0f, "#FF0000"}, {nan, "#FF0000"}, {-40.0f, "#00E6FF"},
        {-std::numeric_limits<float>::infinity(), "#00E6FF"}, {std::numeric_limits<float>::infinity(), "#FF0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(thermal_color_text(c.t), c.text) << c.t;
    EXPECT_EQ(thermal_color(45.0f), (ColorValue{25, 220, 229}));
}

// At 45 °C from the start state: every device, zone and LED recoloured; one background apply
// whose traffic is exact on the wire; the same temperature again changes and sends nothing.
TEST(ThermalUpdate, FirstChangeRecoloursEverythingAndAppliesOnceOnTheWire) {
    WireRig rig;
    const ArgbState s = update_thermal_color(rig.statics, rig.services, 45.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(s.current_thermal_color, "#19DCE5");
    for (const auto& d : s.devices) {
        EXPECT_EQ(d.current_color, "#19DCE5") << d.id;
        EXPECT_EQ(d.target_color, "#00E6FF") << d.id;  // never changed
        for (const auto& led : d.leds) EXPECT_EQ(led.color, "#19DCE5");
        for (const auto& z : d.zones) {
            EXPECT_EQ(z.current_color, "#19DCE5");
            for (const auto& led : z.leds) EXPECT_EQ(led.color, "#19DCE5");
        }
    }
    const ColorValue c{0x19, 0xDC, 0xE5};
    const std::vector<Bytes> got = rig.hid.take();
    EXPECT_EQ(got, board_reports(c, c, c, 1.0f, c, 1.0f));
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[1][4], 57);  // 19 LEDs in the first chunk
    EXPECT_EQ(std::vector<std::uint8_t>(got[1].begin() + 5, got[1].begin() + 8), (Bytes{0x19, 0xDC, 0xE5}));
    EXPECT_EQ(Bytes(got[6].begin(), got[6].begin() + 13),
              (Bytes{0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0xFF, 0, 0xE5, 0xDC, 0x19}));

    const std::vector<ColorValue> eight(8, c);
    ASSERT_TRUE(rig.wait_for_colour_packets(2));
    EXPECT_EQ(rig.colour_packets(), (std::vector<std::string>{argb_hardware::build_update_leds(0, eight),
                                                              argb_hardware::build_update_leds(1, eight)}));
    EXPECT_EQ(rig.saves.size(), 0u);  // the thermal update saves nothing

    const std::size_t packets = rig.server.packets().size();
    const ArgbState again = update_thermal_color(rig.statics, rig.services, 45.0f);
    EXPECT_FALSE(rig.statics.APPLY_IN_FLIGHT.load());
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.hid.take(), std::vector<Bytes>{});
    EXPECT_EQ(rig.server.packets().size(), packets);
    EXPECT_EQ(argb_records::argb_state_to_json(again), argb_records::argb_state_to_json(s));
}

TEST(ThermalUpdate, StaticGlobalModeStoresTheColourAndSendsNothing) {
    LightingRig rig;
    rig.build();
    rig.state().global_mode = "static";
    const ArgbState s = update_thermal_color(rig.statics, rig.services, 57.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(s.current_thermal_color, "#7FB87F");
    for (const auto& d : s.devices) EXPECT_EQ(d.current_color, "#00E6FF");
    EXPECT_EQ(rig.calls.take(), Lines{});
}

TEST(ThermalUpdate, WithoutSyncOnlyThermalDevicesAndZonesAreRecoloured) {
    LightingRig rig;
    rig.build();
    {
        ArgbState& st = rig.state();
        st.sync_all = false;
        ArgbDevice& board = st.devices[0];  // mobo-controller, "thermal_aura"
        board.zones[0].mode = "";           // follows the device: recoloured
        board.zones[1].mode = "static";     // not
        board.zones[1].target_color = "#102030";
        ArgbDevice& ram = st.devices[1];
        ram.mode = "static";
        ram.zones[0].mode = "thermal_aura";  // a thermal zone of a static device
        st.devices[2].mode = "static";
        st.devices[2].zones[0].mode = "static";
        st.devices[3].mode = "static";
        st.devices[3].zones[0].mode = "static";
    }
    const ArgbState s = update_thermal_color(rig.statics, rig.services, 45.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(s.devices[0].current_color, "#19DCE5");
    EXPECT_EQ(s.devices[0].leds[0].color, "#19DCE5");
    EXPECT_EQ(s.devices[0].zones[0].current_color, "#19DCE5");
    EXPECT_EQ(s.devices[0].zones[0].leds[23].color, "#19DCE5");
    EXPECT_EQ(s.devices[0].zones[1].current_color, "#00E6FF");
    EXPECT_EQ(s.devices[0].zones[2].current_color, "#19DCE5");
    EXPECT_EQ(s.devices[1].current_color, "#00E6FF");
    EXPECT_EQ(s.devices[1].leds[0].color, "#00E6FF");
    EXPECT_EQ(s.devices[1].zones[0].current_color, "#19DCE5");
    EXPECT_EQ(s.devices[2].current_color, "#00E6FF");
    // The apply follows the zones' own modes: the board's empty-mode zone is sent its target
    // colour; the static module's thermal zone the thermal colour.
    EXPECT_EQ(rig.calls.take(), (Lines{"stream 58: 00E6FF*24", "stream 59: 102030*24", "effect 3: 19DCE5 @1.00",
                                       "effect 0: 19DCE5 @1.00", "openrgb 0: 19DCE5*8", "openrgb 1: 00E6FF*8"}));

    // Nothing shows the thermal colour: stored, no apply.
    for (auto& d : rig.state().devices) {
        d.mode = "static";
        for (auto& z : d.zones) z.mode = "static";
    }
    EXPECT_EQ(update_thermal_color(rig.statics, rig.services, 81.0f).current_thermal_color, "#FF4500");
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), Lines{});
}

// A board the LED commands left in "custom" shows its LEDs' own colours in zones still marked
// "thermal_aura": a thermal change leaves them as they are, in the state and on the lights.
TEST(ThermalUpdate, ABoardLeftInCustomKeepsItsLedColours) {
    LightingRig rig;
    rig.build();
    {
        ArgbState& st = rig.state();
        st.sync_all = false;
        ArgbDevice& board = st.devices[0];  // mobo-controller, its zones in "thermal_aura"
        board.mode = "custom";
        board.zones[0].leds[3].color = "#FF0000";
        board.zones[3].mode = "breathing";  // a zone given an animated mode of its own
        st.devices[1].mode = "static";
        st.devices[1].zones[0].mode = "static";
        st.devices[3].mode = "static";  // the graphics card; the second module stays thermal
    }
    const ArgbState s = update_thermal_color(rig.statics, rig.services, 45.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(s.devices[0].zones[0].leds[3].color, "#FF0000");
    EXPECT_EQ(s.devices[0].zones[0].leds[4].color, "#00E6FF");
    EXPECT_EQ(s.devices[0].zones[0].current_color, "#00E6FF");
    EXPECT_EQ(s.devices[2].zones[0].current_color, "#19DCE5");
    EXPECT_EQ(rig.calls.take(), (Lines{"stream 58: 00E6FF*3 FF0000*1 00E6FF*20", "stream 59: 00E6FF*24",
                                       "effect 3: 00E6FF @1.00", "effect 0: 00E6FF @1.00", "openrgb 0: 00E6FF*8",
                                       "openrgb 1: 19DCE5*8"}));
}

TEST(ThermalUpdate, HoldRecoloursButStartsNoApplyUntilTheDeadline) {
    LightingRig rig;
    rig.build();
    start_calibration_hold(rig.statics, rig.services);
    const ArgbState s = update_thermal_color(rig.statics, rig.services, 45.0f);
    EXPECT_EQ(s.devices[1].current_color, "#19DCE5");
    EXPECT_FALSE(rig.statics.APPLY_IN_FLIGHT.load());
    rig.now += std::chrono::seconds(15);
    update_thermal_color(rig.statics, rig.services, 57.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take().size(), 6u);
}

// A change that comes while an apply runs is sent right after it, not lost: with a steady
// temperature no later cycle would send it.
TEST(ThermalUpdate, ChangeWhileAnApplyRunsIsSentRightAfterIt) {
    LightingRig rig;
    rig.build();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    rig.services.push_state_to_hardware = [&](const ArgbState& s) {
        rig.calls.add("push " + s.current_thermal_color);
        if (first) {
            first = false;
            entered.set_value();
            released.wait();
        }
    };
    update_thermal_color(rig.statics, rig.services, 45.0f);
    entered.get_future().wait();
    const ArgbState s = update_thermal_color(rig.statics, rig.services, 57.0f);  // waits for the running apply
    EXPECT_EQ(s.devices[0].current_color, "#7FB87F");
    release.set_value();
    ASSERT_TRUE(rig.wait_for_apply());
    update_thermal_color(rig.statics, rig.services, 57.0f);  // unchanged text: nothing
    ASSERT_TRUE(rig.wait_for_apply());
    update_thermal_color(rig.statics, rig.services, 65.0f);
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), (Lines{"push #19DCE5", "push #7FB87F", "push #C39F3B"}));
}

TEST(ThermalUpdate, CallsTheEffectEngineStarterEveryTime) {
    LightingRig rig;
    int starts = 0;
    rig.services.ensure_effect_engine = [&] { ++starts; };
    update_thermal_color(rig.statics, rig.services, 38.0f);
    update_thermal_color(rig.statics, rig.services, 38.0f);
    (void)thermal_update_for_snapshot(rig.statics, rig.services, 38.0f);
    EXPECT_EQ(starts, 3);
}

// The rig's scan, held until the test lets it finish.
struct HeldScan {
    std::promise<void> scanning, finish;
    std::shared_future<void> finished = finish.get_future().share();
    explicit HeldScan(LightingRig& rig) {
        rig.services.scan_lighting_hardware = [this] {
            scanning.set_value();
            finished.wait();
            return catalog_scan();
        };
    }
};

// The telemetry's form never waits for the first build: nothing until it is done, then the
// thermal update's state.
TEST(ThermalUpdateForSnapshot, NothingWhileTheFirstBuildRunsThenTheState) {
    LightingRig rig;
    HeldScan held(rig);
    EXPECT_EQ(thermal_update_for_snapshot(rig.statics, rig.services, 45.0f), std::nullopt);
    start_first_state_build(rig.statics, rig.services);
    held.scanning.get_future().wait();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(thermal_update_for_snapshot(rig.statics, rig.services, 45.0f), std::nullopt);
    held.finish.set_value();
    // Once built, the state is shown; a cycle that finds the state lock held (the first state's
    // own apply) shows the last state and leaves the thermal colour to the next cycle.
    std::optional<ArgbState> s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!((s = thermal_update_for_snapshot(rig.statics, rig.services, 45.0f)) && s->current_thermal_color == "#19DCE5") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->current_thermal_color, "#19DCE5");
    EXPECT_EQ(s->devices.size(), 4u);
}

// A temperature the telemetry saw while the first build ran goes out with the first state:
// with a steady temperature no later cycle sees a change to send.
TEST(ThermalUpdateForSnapshot, TheFirstBuildSendsTheColourOfTheTemperatureSeenMeanwhile) {
    LightingRig rig;
    HeldScan held(rig);
    std::atomic<int> pushes{0};
    rig.services.push_state_to_hardware = [&](const ArgbState& s) {
        rig.calls.add("push " + s.current_thermal_color + " " + s.devices.at(0).current_color);
        ++pushes;
    };
    start_first_state_build(rig.statics, rig.services);
    held.scanning.get_future().wait();
    EXPECT_EQ(thermal_update_for_snapshot(rig.statics, rig.services, 57.0f), std::nullopt);
    held.finish.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pushes.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(rig.wait_for_apply());
    // The same temperature afterwards is no change: nothing more is sent.
    ASSERT_TRUE(thermal_update_for_snapshot(rig.statics, rig.services, 57.0f).has_value());
    ASSERT_TRUE(rig.wait_for_apply());
    EXPECT_EQ(rig.calls.take(), (Lines{"push #7FB87F #7FB87F"}));
}

// A build that fails (memory ran out in the scan) is logged and leaves the state lock sound;
// the next telemetry cycle starts another build, which shows the state.
TEST(ThermalUpdateForSnapshot, AFailedFirstBuildIsFollowedByAnother) {
    LightingRig rig;
    std::atomic<int> scans{0};
    rig.services.scan_lighting_hardware = [&] {
        if (++scans == 1) throw std::bad_alloc();
        return catalog_scan();
    };
    start_first_state_build(rig.statics, rig.services);
    std::optional<ArgbState> s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(s = thermal_update_for_snapshot(rig.statics, rig.services, 45.0f)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(scans.load(), 2);
    EXPECT_EQ(s->devices.size(), 4u);
    EXPECT_FALSE(rig.statics.ARGB_STATE.lock().poisoned());
}

TEST(ThermalUpdateForSnapshot, AStateBuiltByAnyUserCounts) {
    LightingRig rig;
    rig.build();  // a lighting command built it first
    ASSERT_TRUE(thermal_update_for_snapshot(rig.statics, rig.services, 38.0f).has_value());
}

}  // namespace
}  // namespace halvex::argb
