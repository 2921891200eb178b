/*
 * Turns the time between passes and the global speed into the animation phase, derives from that
 * phase the hue, strobe step and breath the renderers read, and tells whether the state animates
 * at all. The engine calls frame_dt, then advance_phase with speed_factor, then frame_values.
 */
#include "argb/effect_engine_frame.hpp"

#include <algorithm>
#include <cmath>

namespace halvex::argb {

double frame_dt(std::optional<std::chrono::steady_clock::time_point> previous,
                std::chrono::steady_clock::time_point now) {
    if (!previous) return ENGINE_FIRST_PASS_DT;
    const double seconds = std::chrono::duration<double>(now - *previous).count();
    // A pass that stalls for 2 s still advances only 0.2 s, so the animation never jumps far.
    return std::min(std::max(seconds, ENGINE_DT_MIN), ENGINE_DT_MAX);
}

double speed_factor(std::uint32_t global_speed) {
    // Speed 0 gives 0, raised to 0.2; speed 100 gives 20, lowered to 5.
    return std::clamp(static_cast<double>(global_speed) / ENGINE_SPEED_DIVISOR, ENGINE_SPEED_FACTOR_MIN,
                      ENGINE_SPEED_FACTOR_MAX);
}

double advance_phase(double phase, double dt, double k) {
    return std::fmod(phase + dt * k * TWO_PI * 0.5, TWO_PI);
}

FrameValues frame_values(double phase) {
    FrameValues f;
    f.phase = phase;
    f.hue = std::fmod(phase / TWO_PI * 360.0, 360.0);
    // Phase π gives 12.57, which is step 12; that step is even, so the strobe is lit.
    f.strobe_index = static_cast<std::uint32_t>(phase * STROBE_STEPS_PER_RADIAN);
    const float breath = static_cast<float>(std::pow(std::sin(phase) * 0.5 + 0.5, BREATHING_EXPONENT));
    // At phase 3π/2 the sine term is 0, so breath rests at the floor of 0.02.
    f.breath = std::clamp(breath, BREATHING_FLOOR, 1.0f);
    return f;
}

bool animated_mode_in_use(const argb_records::ArgbState& state) {
    if (state.sync_all) return is_animated_mode(state.global_mode);
    for (const auto& device : state.devices) {
        if (!device.is_enabled) continue;
        if (is_animated_mode(device.mode)) return true;
        for (const auto& zone : device.zones)
            if (zone.is_enabled && is_animated_mode(zone.mode)) return true;
    }
    return false;
}

}  // namespace halvex::argb
