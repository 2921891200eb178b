/*
 * Turns one frame's values into calibrated colours for a group of LEDs. hue_color maps an angle to
 * a full-strength colour, and render_led_group picks how to colour the LEDs by the mode string,
 * scaling by brightness and then calibrating. Modes that give every LED the same colour calibrate
 * it once and append copies.
 */
#include "argb/effect_engine_renderers.hpp"

#include <algorithm>
#include <cmath>

namespace halvex::argb {
namespace {

// The clamp keeps out-of-range shares from wrapping: a share of 1.2 gives 255, not a wrapped byte.
std::uint8_t full_channel(double share) { return static_cast<std::uint8_t>(std::clamp(share * 255.0, 0.0, 255.0)); }

void append_copies(std::vector<ColorValue>& out, ColorValue colour, const ResolvedCalibration& calibration,
                   std::uint32_t count) {
    // Calibrates once and inserts count copies; a count of 0 appends nothing.
    out.insert(out.end(), count, apply_channel_calibration(colour, calibration));
}

}  // namespace

ColorValue hue_color(double hue) {
    double h = std::fmod(hue, 360.0);
    // fmod keeps its argument's sign, so -30 stays -30 above and becomes 330 here.
    if (h < 0.0) h = std::fmod(h + 360.0, 360.0);
    const double sector = h / 60.0;
    const auto s = static_cast<int>(sector);
    // x rises then falls across each pair of sectors: hue 90 gives sector 1.5 and x = 1 - |1.5 -
    // 1| = 0.5, so case 1 gives r 0.5 and g 1.
    const double x = 1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0);
    double r = 0.0, g = 0.0, b = 0.0;
    switch (s) {
        case 0: r = 1.0, g = x; break;
        case 1: r = x, g = 1.0; break;
        case 2: g = 1.0, b = x; break;
        case 3: g = x, b = 1.0; break;
        case 4: r = x, b = 1.0; break;
        default: r = 1.0, b = x; break;
    }
    return {full_channel(r), full_channel(g), full_channel(b)};
}

void render_led_group(const LedGroup& group, const FrameValues& frame, std::uint32_t count,
                      std::vector<ColorValue>& out) {
    const LightingSettings& s = group.settings;
    const float b = s.brightness;
    if (s.mode == "strobe") {
        append_copies(out, frame.strobe_on() ? scale_by_brightness(s.base_color, b) : BLACK, group.calibration, count);
    } else if (s.mode == "breathing") {
        append_copies(out, scale_by_brightness(s.base_color, frame.breath * b), group.calibration, count);
    } else if (s.mode == "color_cycle") {
        append_copies(out, scale_by_brightness(hue_color(frame.hue), b), group.calibration, count);
    } else if (s.mode == "rainbow_wave") {
        out.reserve(out.size() + count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The hue grows by RAINBOW_HUE_STEP per LED; hue_color reduces it, so hues past 360
            // wrap round.
            const ColorValue c = scale_by_brightness(hue_color(frame.hue + RAINBOW_HUE_STEP * i), b);
            out.push_back(apply_channel_calibration(c, group.calibration));
        }
    } else if (s.mode == THERMAL_AURA_MODE) {
        append_copies(out, scale_by_brightness(group.thermal_color, b), group.calibration, count);
    } else if (s.mode == CUSTOM_MODE && group.custom_leds) {
        const auto& leds = *group.custom_leds;
        const std::uint32_t own = static_cast<std::uint32_t>(std::min<std::size_t>(leds.size(), count));
        out.reserve(out.size() + count);
        for (std::uint32_t i = 0; i < own; ++i)
            out.push_back(apply_channel_calibration(scale_by_brightness(parse_hex_color(leds[i].color), b),
                                                    group.calibration));
        // own never exceeds count, so count - own cannot wrap; LEDs past the device's list take
        // the base colour.
        append_copies(out, scale_by_brightness(s.base_color, b), group.calibration, count - own);
    } else {
        append_copies(out, scale_by_brightness(s.base_color, b), group.calibration, count);
    }
}

}  // namespace halvex::argb
