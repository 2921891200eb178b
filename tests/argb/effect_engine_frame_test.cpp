// The numbers of an effect frame and the renderers' colours, driven by a given phase or
// time step rather than by the wall clock.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "argb/effect_engine_frame.hpp"
#include "argb/effect_engine_renderers.hpp"

namespace halvex::argb {
namespace {

using namespace std::chrono_literals;
using argb_records::ArgbDevice;
using argb_records::ArgbState;
using argb_records::ArgbZone;
using std::numbers::pi;

// With no previous frame time, frame_dt returns a fixed first-pass step of 0.033 s. Otherwise it
// returns the elapsed seconds clamped to [0.001, 0.2]. So 500 µs and 0 both become 0.001, 1.5 s
// becomes 0.2, and 123456789 ns passes through unchanged.
TEST(EffectFrame, TimeStepIsTheFirstPassValueOrTheClampedInterval) {
    const std::chrono::steady_clock::time_point t0{10s};
    EXPECT_DOUBLE_EQ(frame_dt(std::nullopt, t0), 0.033);
    struct Case {
        std::chrono::nanoseconds since;
        double dt;
    } cases[] = {{66ms, 0.066}, {1500000000ns, 0.2}, {200ms, 0.2}, {200000001ns, 0.2}, {500us, 0.001}, {0ns, 0.001},
                 {1ms, 0.001}, {123456789ns, 0.123456789}};
    // The streamed count is in nanoseconds, so a failure names the case that broke.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(frame_dt(t0, t0 + c.since), c.dt) << c.since.count();
}

// speed_factor is the global speed divided by 5, clamped to [0.2, 5.0]. For example, 7 gives 1.4,
// 0 is raised to 0.2 and 1000 is capped at 5.0.
TEST(EffectFrame, SpeedFactorComesFromTheGlobalSpeedAndIsClamped) {
    struct Case {
        std::uint32_t speed;
        double k;
    } cases[] = {{5, 1.0}, {10, 2.0}, {1, 0.2}, {30, 5.0}, {0, 0.2}, {1000, 5.0}, {7, 1.4}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(speed_factor(c.speed), c.k) << c.speed;
}

// advance_phase adds dt × k × π and wraps the result into [0, 2π). So one full turn takes 2 / k
// seconds.
TEST(EffectFrame, PhaseTurnsAtKTimesPiPerSecondAndWraps) {
    // The very first pass at speed 5.
    EXPECT_NEAR(advance_phase(0.0, 0.033, 1.0), 0.1037, 0.00005);
    EXPECT_DOUBLE_EQ(advance_phase(0.0, 0.033, 1.0), 0.033 * pi);
    // A full turn: 2 s at k = 1, 1 s at k = 2, 10 s at k = 0.2 (in clamped steps of 0.2 s).
    for (auto [k, seconds] : {std::pair{1.0, 2.0}, {2.0, 1.0}, {0.2, 10.0}}) {
        double phase = 0.25;
        // The test uses 10, 5 and 50 steps of 0.2 s. Each step adds 0.2·k·π, so the steps sum to
        // exactly 2π and the phase comes back to 0.25. lround keeps a quotient such as 9.999… from
        // losing a step.
        const int steps = static_cast<int>(std::lround(seconds / 0.2));
        for (int i = 0; i < steps; ++i) {
            phase = advance_phase(phase, 0.2, k);
            ASSERT_GE(phase, 0.0);
            ASSERT_LT(phase, 2 * pi);
        }
        EXPECT_NEAR(phase, 0.25, 1e-9) << k;
        // A quarter of the full-turn time gives a quarter turn, π/2, whatever k is.
        EXPECT_NEAR(advance_phase(0.0, seconds / 4, k), pi / 2, 1e-12) << k;
    }
    // 1.9π + 0.2π = 2.1π, which wraps to 0.1π.
    EXPECT_NEAR(advance_phase(1.9 * pi, 0.2, 1.0), 0.1 * pi, 1e-12);
}

TEST(EffectFrame, HueStrobeAndBreathFollowThePhase) {
    // The hue is the phase in degrees, so π gives 180 and 0.033π gives 5.94.
    EXPECT_DOUBLE_EQ(frame_values(pi).hue, 180.0);
    EXPECT_DOUBLE_EQ(frame_values(0.033 * pi).hue, 5.94);
    // Strobe: four steps per radian, lit on even steps.
    struct Strobe {
        double phase;
        std::uint32_t index;
        bool on;
    } strobes[] = {{0.1, 0, true}, {0.3, 1, false}, {0.5, 2, true}, {0.76, 3, false}, {6.2, 24, true}};
    // strobe_index is the phase times 4, truncated: 0.76 gives 3.04, so 3, and 6.2 gives 24.8, so
    // 24. strobe_on() is true for even indexes.
    for (const auto& s : strobes) {
        EXPECT_EQ(frame_values(s.phase).strobe_index, s.index) << s.phase;
        EXPECT_EQ(frame_values(s.phase).strobe_on(), s.on) << s.phase;
    }
    // Breath peaks at 1 at π/2 and never drops below 0.02, reached at 3π/2.
    EXPECT_NEAR(frame_values(0.0).breath, 0.287f, 0.0005f);
    EXPECT_FLOAT_EQ(frame_values(pi / 2).breath, 1.0f);
    EXPECT_FLOAT_EQ(frame_values(3 * pi / 2).breath, 0.02f);  // the floor
}

// The helper sets only the id, the enabled flag and the mode; every other field keeps its default.
ArgbDevice device(const std::string& id, bool enabled, const std::string& mode) {
    ArgbDevice d;
    d.id = id;
    d.is_enabled = enabled;
    d.mode = mode;
    return d;
}

TEST(EffectFrame, AnimatedModeInUse) {
    struct Case {
        const char* what;
        ArgbState state;
        bool animated;
    };
    // Builds a state from sync_all, the global mode and the device list only.
    auto with = [](bool sync_all, const std::string& global, std::vector<ArgbDevice> devices) {
        ArgbState s;
        s.sync_all = sync_all;
        s.global_mode = global;
        s.devices = std::move(devices);
        return s;
    };
    ArgbDevice zoned = device("mobo", true, "static");
    ArgbZone zone;
    zone.mode = "rainbow_wave";
    zoned.zones = {zone};
    // There are two still variants of the zoned board: one with its zone disabled, one with the
    // whole device disabled. Neither may count as animated.
    ArgbDevice disabled_zone = zoned;
    disabled_zone.zones[0].is_enabled = false;
    ArgbDevice zone_of_disabled = zoned;
    zone_of_disabled.is_enabled = false;

    std::vector<Case> cases = {
        {"global strobe", with(true, "strobe", {}), true},
        {"global breathing", with(true, "breathing", {device("a", true, "static")}), true},
        {"global color_cycle", with(true, "color_cycle", {}), true},
        {"global rainbow_wave", with(true, "rainbow_wave", {}), true},
        {"global custom", with(true, "custom", {device("a", true, "strobe")}), false},
        {"global static", with(true, "static", {device("a", true, "strobe")}), false},
        {"global thermal_aura", with(true, "thermal_aura", {device("a", true, "strobe")}), false},
        {"modes compare exactly", with(true, "Strobe", {}), false},
        {"one breathing device among still ones",
         with(false, "static", {device("a", true, "static"), device("b", true, "breathing"), device("c", true, "thermal_aura")}),
         true},
        {"a disabled strobe device alone", with(false, "strobe", {device("a", false, "strobe")}), false},
        {"an animated zone of an enabled device", with(false, "static", {zoned}), true},
        {"a disabled animated zone", with(false, "static", {disabled_zone}), false},
        {"an animated zone of a disabled device", with(false, "static", {zone_of_disabled}), false},
        {"no devices", with(false, "rainbow_wave", {}), false},
    };
    // With sync_all, only the global mode decides, so a strobe device under "global custom" is
    // still. Without sync_all, the global mode is ignored and any enabled device, or enabled zone
    // of an enabled device, in strobe, breathing, color_cycle or rainbow_wave counts. Names match
    // exactly, so "Strobe" does not.
    for (const auto& c : cases) EXPECT_EQ(animated_mode_in_use(c.state), c.animated) << c.what;
}

TEST(EffectRenderers, HueColours) {
    struct Case {
        double hue;
        ColorValue colour;
    } cases[] = {{0, {255, 0, 0}},     {60, {255, 255, 0}}, {120, {0, 255, 0}},   {180, {0, 255, 255}},
                 {240, {0, 0, 255}},   {300, {255, 0, 255}}, {360, {255, 0, 0}},  {720 + 120, {0, 255, 0}},
                 {-60, {255, 0, 255}}, {5.94, {255, 25, 0}}, {30, {255, 127, 0}}, {359.9, {255, 0, 0}}};
    // hue_color gives full-saturation colours and takes the hue modulo 360, so 840 gives 120 and
    // −60 gives 300. The rising channel is truncated: 30° gives 127.5, so 127, and 5.94° gives
    // 25.2, so 25.
    for (const auto& c : cases) EXPECT_EQ(hue_color(c.hue), c.colour) << c.hue;
}

// The identity "RGB" calibration leaves rendered colours untouched, so the tests see them as
// computed. The settings initialiser is ordered brightness, base colour, mode.
LedGroup group(std::string_view mode, ColorValue base, float brightness) {
    LedGroup g;
    g.settings = {brightness, base, mode};
    g.thermal_color = {0x19, 0xDC, 0xE5};
    g.calibration = {"RGB", 1.0f, 1.0f, 1.0f};
    return g;
}

// render_led_group fills `out` with one colour per LED for `count` LEDs.
std::vector<ColorValue> render(const LedGroup& g, double phase, std::uint32_t count) {
    std::vector<ColorValue> out;
    render_led_group(g, frame_values(phase), count, out);
    return out;
}

// Breath scales the base colour: 0.287 × 255 gives 73 and 0.02 × 255 = 5.1 gives 5. At breath 1
// and brightness 0.5, 127.5 truncates to 127.
TEST(EffectRenderers, BreathingAtThreePhases) {
    const auto g = group("breathing", {255, 0, 0}, 1.0f);
    EXPECT_EQ(render(g, 0.0, 1)[0], (ColorValue{73, 0, 0}));
    EXPECT_EQ(render(g, pi / 2, 1)[0], (ColorValue{255, 0, 0}));
    EXPECT_EQ(render(g, 3 * pi / 2, 1)[0], (ColorValue{5, 0, 0}));
    // Breath and brightness multiply.
    EXPECT_EQ(render(group("breathing", {255, 0, 0}, 0.5f), pi / 2, 1)[0], (ColorValue{127, 0, 0}));
}

// On a lit step, each channel is multiplied by brightness 0.5, so 200, 100, 50 becomes 100, 50,
// 25. Phase 0.3 is index 1, which is dark.
TEST(EffectRenderers, StrobeIsTheScaledColourOnEvenStepsAndBlackOnOdd) {
    const auto g = group("strobe", {200, 100, 50}, 0.5f);
    EXPECT_EQ(render(g, 0.1, 3), (std::vector<ColorValue>(3, {100, 50, 25})));
    EXPECT_EQ(render(g, 0.3, 3), (std::vector<ColorValue>(3, {0, 0, 0})));
    EXPECT_EQ(render(g, 0.5, 3), (std::vector<ColorValue>(3, {100, 50, 25})));
}

TEST(EffectRenderers, ColourCycleAndRainbowWave) {
    // Colour cycle: one hue for every LED.
    EXPECT_EQ(render(group("color_cycle", {1, 2, 3}, 1.0f), 0.0, 2), (std::vector<ColorValue>(2, {255, 0, 0})));
    EXPECT_EQ(render(group("color_cycle", {1, 2, 3}, 1.0f), pi / 3, 1)[0], (ColorValue{255, 255, 0}));  // hue 60
    // At π/3 the hue is 60, giving yellow. At 2π/3 the hue is 120, giving green, halved by
    // brightness to 127. The base colour is ignored in both cases.
    EXPECT_EQ(render(group("color_cycle", {1, 2, 3}, 0.5f), 2 * pi / 3, 1)[0], (ColorValue{0, 127, 0}));  // hue 120
    // Rainbow wave at hue 0: 12 degrees further per LED.
    const auto wave = render(group("rainbow_wave", {1, 2, 3}, 1.0f), 0.0, 11);
    // LED i gets hue + 12i, so LED 5 is at 60° (yellow) and LED 10 at 120° (green).
    ASSERT_EQ(wave.size(), 11u);
    EXPECT_EQ(wave[0], (ColorValue{255, 0, 0}));
    EXPECT_EQ(wave[5], (ColorValue{255, 255, 0}));
    EXPECT_EQ(wave[10], (ColorValue{0, 255, 0}));
    EXPECT_EQ(wave[1], hue_color(12));
}

TEST(EffectRenderers, StillModesThermalAndMemoryModuleColours) {
    // Any other mode, "custom" without own LEDs and an empty mode: the base colour, scaled.
    for (const char* mode : {"static", "custom", "", "sparkle"})
        EXPECT_EQ(render(group(mode, {200, 100, 50}, 0.5f), 1.0, 2), (std::vector<ColorValue>(2, {100, 50, 25}))) << mode;
    // thermal_aura ignores both the base colour and the brightness and returns thermal_color.
    EXPECT_EQ(render(group("thermal_aura", {200, 100, 50}, 1.0f), 1.0, 1)[0], (ColorValue{0x19, 0xDC, 0xE5}));

    // "custom" with the device's own LEDs: theirs while the list lasts, the base colour beyond.
    std::vector<argb_records::ArgbLed> leds(2);
    leds[0].color = "#FF0000";
    leds[1].color = "#00FF00";
    LedGroup g = group("custom", {0, 0, 200}, 0.5f);
    // custom_leds points at `leds`, so the vector must outlive `g`. The hex colours are parsed and
    // scaled by 0.5, so FF becomes 127.
    g.custom_leds = &leds;
    EXPECT_EQ(render(g, 1.0, 4),
              (std::vector<ColorValue>{{127, 0, 0}, {0, 127, 0}, {0, 0, 100}, {0, 0, 100}}));
    // A count shorter than the list takes only the leading entries.
    EXPECT_EQ(render(g, 1.0, 1), (std::vector<ColorValue>{{127, 0, 0}}));
}

// "GRB" puts green first on the wire, and the gains apply per channel in red, green, blue order
// with rounding. Yellow's green gives 255 × 0.5 = 127.5, rounded to 128. The static colour 10,
// 200, 30 becomes 100, 10, 30.
TEST(EffectRenderers, EveryColourIsCalibratedIntoWireOrder) {
    LedGroup g = group("rainbow_wave", {0, 0, 0}, 1.0f);
    g.calibration = {"GRB", 1.0f, 0.5f, 1.0f};
    const auto wave = render(g, 0.0, 6);
    EXPECT_EQ(wave[0], (ColorValue{0, 255, 0}));     // red 255 → wire order G, R, B
    EXPECT_EQ(wave[5], (ColorValue{128, 255, 0}));   // yellow, green gain 0.5 (rounded)
    g.settings.mode = "static";
    g.settings.base_color = {10, 200, 30};
    EXPECT_EQ(render(g, 0.0, 1)[0], (ColorValue{100, 10, 30}));
}

}  // namespace
}  // namespace halvex::argb
