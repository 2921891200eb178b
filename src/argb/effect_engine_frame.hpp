#pragma once
// The numbers of one effect frame: the time step since the previous pass, the speed factor,
// the animation phase and what the renderers derive from it (hue, strobe step, breath), and
// whether the state shows an animated mode at all.
#include <chrono>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string_view>

#include "argb/lighting_settings_rule.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

inline constexpr std::chrono::milliseconds ENGINE_START_DELAY{500};
inline constexpr std::chrono::milliseconds ENGINE_FRAME_SLEEP{66};
inline constexpr double ENGINE_FIRST_PASS_DT = 0.033;
inline constexpr double ENGINE_DT_MIN = 0.001;
inline constexpr double ENGINE_DT_MAX = 0.2;
inline constexpr double ENGINE_SPEED_DIVISOR = 5.0;
inline constexpr double ENGINE_SPEED_FACTOR_MIN = 0.2;
inline constexpr double ENGINE_SPEED_FACTOR_MAX = 5.0;
inline constexpr double STROBE_STEPS_PER_RADIAN = 4.0;
inline constexpr double BREATHING_EXPONENT = 1.8;
inline constexpr float BREATHING_FLOOR = 0.02f;
inline constexpr double RAINBOW_HUE_STEP = 12.0;
inline constexpr double TWO_PI = 2.0 * std::numbers::pi;

// The values every LED of one frame is rendered from. Double precision except breath.
struct FrameValues {
    double phase = 0.0;                // radians, 0 <= phase < 2π
    double hue = 0.0;                  // degrees, 0 <= hue < 360
    std::uint32_t strobe_index = 0;    // the strobe is lit on even steps
    float breath = BREATHING_FLOOR;    // 0.02 .. 1.0
    bool strobe_on() const { return strobe_index % 2 == 0; }
};

// Seconds since the previous pass: the first-pass step when there was none, else the
// measured interval kept within 0.001 .. 0.2 s.
double frame_dt(std::optional<std::chrono::steady_clock::time_point> previous,
                std::chrono::steady_clock::time_point now);

// global_speed / 5, kept within 0.2 .. 5.0 (speed 5 turns the phase once every 2 s).
double speed_factor(std::uint32_t global_speed);

// The phase after dt seconds at speed factor k: k × π radians per second, modulo 2π.
double advance_phase(double phase, double dt, double k);

FrameValues frame_values(double phase);

// A frame is rendered only while an animated mode is in use: the global mode with
// sync_all, else the mode of an enabled device or of an enabled zone of an enabled device.
bool animated_mode_in_use(const argb_records::ArgbState& state);

}  // namespace halvex::argb
