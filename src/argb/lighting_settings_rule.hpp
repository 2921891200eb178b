#pragma once
// Which brightness, base colour and mode a device and a motherboard zone take, with and
// without sync_all; the brightness scaling. Shared by the central apply and the effect
// engine so both light the same LEDs the same way.
#include <string>
#include <string_view>
#include <vector>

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

// "strobe", "breathing", "color_cycle" or "rainbow_wave", compared exactly.
bool is_animated_mode(std::string_view mode);

// The mode a zone takes: the global mode with sync_all. Otherwise, on a device the LED commands
// left in "custom": "custom" (its LEDs' own colours) for a zone they set LEDs of (marked
// "custom") or one without a mode of its own, and every other zone keeps its own mode (the
// thermal colour, an effect); on a device none of whose zones is marked, "custom" for every zone
// not given an animated mode. Else the zone's own mode, which on a device that is not a board
// follows the device's while it is empty.
std::string_view zone_mode(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                           const argb_records::ArgbZone& zone);

// global_color is the state's global_color already parsed (parsed once per pass).
LightingSettings device_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                 ColorValue global_color);
// A board's zone.
LightingSettings zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                               const argb_records::ArgbZone& zone, ColorValue global_color);
// A zone of a device that is not a board, shown zone by zone (shows_zone_settings): its own
// colour and mode (zone_mode; with sync_all the global ones), at its own brightness where that
// is lower than the device's (a zone is never brighter than its device, and a zone at the
// device's brightness shows exactly as the whole device would).
LightingSettings device_zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                      const argb_records::ArgbZone& zone, ColorValue global_color);

// The colour text a zone shows while it is still (an animated mode by its base colour): the
// thermal colour text in "thermal_aura", else its base colour text. Not for a zone in "custom".
const std::string& still_color_text(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                    const argb_records::ArgbZone& zone);

// Whether a device that is not a board (argb_records::device_kind) shows its zones one by one:
// some zone is off or dimmer than its device, or, without sync_all, has a colour or mode of its
// own. A disabled zone is then sent black, as a board's is.
bool shows_zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device);

// The LEDs whose own colours a zone shows: its own while it is in "custom" (never with
// sync_all, whose "custom" is a solid colour like any other mode).
inline const std::vector<argb_records::ArgbLed>* custom_leds_of(const argb_records::ArgbState& state,
                                                                const LightingSettings& settings,
                                                                const argb_records::ArgbZone& zone) {
    return !state.sync_all && settings.mode == CUSTOM_MODE ? &zone.leds : nullptr;
}

// The still colour of a group: the thermal colour in "thermal_aura", else its base colour.
inline ColorValue still_color(const LightingSettings& settings, ColorValue thermal_color) {
    return settings.mode == THERMAL_AURA_MODE ? thermal_color : settings.base_color;
}

}  // namespace halvex::argb
