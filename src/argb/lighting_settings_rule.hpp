#pragma once
// Which brightness, base colour and mode a device and a motherboard zone take, with and
// without sync_all; the brightness scaling. Shared by the central apply and the effect
// engine so both light the same LEDs the same way.
#include <string_view>

#include "argb/color_calibration.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

inline constexpr std::string_view THERMAL_AURA_MODE = "thermal_aura";
inline constexpr std::string_view CUSTOM_MODE = "custom";
inline constexpr ColorValue BLACK = {0, 0, 0};

// What one group of LEDs (a whole device, or one motherboard zone) shows.
struct LightingSettings {
    // A zone's is the product of its own and its device's; not clamped here.
    float brightness = 1.0f;
    ColorValue base_color = kDefaultColor;
    // A view into the state the settings came from.
    std::string_view mode;
};

// Each channel × brightness (clamped to 0..1, not a number counts as 0), in single
// precision, clamped to 0..255 and truncated toward zero.
ColorValue scale_by_brightness(ColorValue color, float brightness);

// global_color is the state's global_color already parsed (parsed once per pass).
LightingSettings device_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                 ColorValue global_color);
LightingSettings zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                               const argb_records::ArgbZone& zone, ColorValue global_color);

// Whether a device that is not a board (argb_records::device_kind) shows its zones' own colours: sync_all is
// off and some zone's target colour differs from the device's (a zone colour set on its own).
bool shows_zone_colors(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device);

// The still colour of a group: the thermal colour in "thermal_aura", else its base colour.
inline ColorValue still_color(const LightingSettings& settings, ColorValue thermal_color) {
    return settings.mode == THERMAL_AURA_MODE ? thermal_color : settings.base_color;
}

}  // namespace halvex::argb
