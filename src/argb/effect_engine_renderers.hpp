#pragma once
// The colours of one animated frame for one group of LEDs (a whole device, or one zone of a
// motherboard device): strobe, breathing, colour cycle, rainbow wave; the thermal colour;
// a device's own LED colours ("custom"); every other mode as a still colour.
#include <cstdint>
#include <vector>

#include "argb/color_calibration.hpp"
#include "argb/effect_engine_frame.hpp"
#include "argb/lighting_settings_rule.hpp"

namespace halvex::argb {

// The colour of a hue angle in degrees (any angle; reduced into 0 .. 360 first), each
// channel at full strength.
ColorValue hue_color(double hue);

// What one group of LEDs is rendered from.
struct LedGroup {
    LightingSettings settings;       // brightness, base colour, mode
    ColorValue thermal_color{};      // the state's current thermal colour, parsed
    // The device's own LEDs, for "custom" on a device that is not a motherboard; null elsewhere.
    const std::vector<argb_records::ArgbLed>* custom_leds = nullptr;
    ResolvedCalibration calibration;
};

// Appends the calibrated colours of LEDs 0 .. count-1 of the group to out. Colours that
// are the same for every LED of the group are computed once.
void render_led_group(const LedGroup& group, const FrameValues& frame, std::uint32_t count,
                      std::vector<ColorValue>& out);

}  // namespace halvex::argb
