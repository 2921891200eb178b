/*
 * Turns the state's sync_all flag and the device and zone records into the brightness, base colour
 * and mode each group of LEDs shows. With sync_all the global settings replace a device's or
 * zone's own; otherwise zone_mode decides a zone's mode, and device_zone_settings starts from
 * device_settings and narrows it to the zone. shows_zone_settings and still_color_text choose
 * between device-level and zone-level values with the same mode rules, so the callers that combine
 * them light LEDs consistently.
 */
#include "argb/lighting_settings_rule.hpp"

#include <algorithm>
#include <cmath>

#include "argb_records/device_kind.hpp"

namespace halvex::argb {

// Brightness is clamped to 0..1 first; both comparisons are false for NaN, so it falls to 0.
// Example: channel 200 at 0.5 gives 100.0, stored as 100; channel 255 at 0.999 gives 254.745,
// truncated to 254.
ColorValue scale_by_brightness(ColorValue color, float brightness) {
    const float f = brightness > 1.0f ? 1.0f : (brightness > 0.0f ? brightness : 0.0f);  // NaN gives 0
    ColorValue out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const float v = static_cast<float>(color[i]) * f;
        out[i] = static_cast<std::uint8_t>(v >= 255.0f ? 255.0f : (v > 0.0f ? std::trunc(v) : 0.0f));
    }
    return out;
}

LightingSettings device_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                 ColorValue global_color) {
    // With sync_all the device's own brightness, colour and mode are ignored entirely, and the
    // mode view points into the state.
    if (state.sync_all) return {state.global_brightness, global_color, state.global_mode};
    return {device.brightness, parse_hex_color(device.target_color), device.mode};
}

bool is_animated_mode(std::string_view mode) {
    return mode == "strobe" || mode == "breathing" || mode == "color_cycle" || mode == "rainbow_wave";
}

std::string_view zone_mode(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                           const argb_records::ArgbZone& zone) {
    if (state.sync_all) return state.global_mode;
    if (device.mode == CUSTOM_MODE) {
        // A zone with no mode of its own on a custom device shows its LEDs' own colours, like a
        // marked one.
        if (zone.mode.empty() || zone.mode == CUSTOM_MODE) return CUSTOM_MODE;
        // A device none of whose zones is marked was left in "custom" by a program that did not
        // mark the zones whose LEDs it set: every zone that is not animated shows its LEDs.
        const bool marked = std::any_of(device.zones.begin(), device.zones.end(),
                                        [](const argb_records::ArgbZone& z) { return z.mode == CUSTOM_MODE; });
        // Example: on a custom device with no zone marked, a zone in "breathing" keeps breathing,
        // while one in "thermal_aura" becomes "custom".
        if (!marked && !is_animated_mode(zone.mode)) return CUSTOM_MODE;
        return zone.mode;
    }
    // An empty zone mode follows the device's only on a device that is not a board; a board's zone
    // keeps its empty mode.
    if (zone.mode.empty() && argb_records::device_kind(device) != argb_records::DeviceKind::Board) return device.mode;
    return zone.mode;
}

LightingSettings zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                               const argb_records::ArgbZone& zone, ColorValue global_color) {
    const float device_brightness = state.sync_all ? state.global_brightness : device.brightness;
    // Brightness multiplies here, unlike device_zone_settings: a zone at 0.5 on a device at 0.8
    // gives 0.4.
    const float brightness = zone.brightness * device_brightness;
    const std::string_view mode = zone_mode(state, device, zone);
    if (state.sync_all) return {brightness, global_color, mode};
    return {brightness, parse_hex_color(zone.target_color), mode};
}

LightingSettings device_zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                      const argb_records::ArgbZone& zone, ColorValue global_color) {
    LightingSettings s = device_settings(state, device, global_color);
    // Takes the lower of the two instead: a zone at 0.5 under a device at 0.8 stays 0.5, and a
    // zone at 1.0 gives 0.8.
    if (zone.brightness < s.brightness) s.brightness = zone.brightness;
    if (state.sync_all) return s;
    s.base_color = parse_hex_color(zone.target_color);
    s.mode = zone_mode(state, device, zone);
    return s;
}

const std::string& still_color_text(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                                    const argb_records::ArgbZone& zone) {
    if (state.sync_all) return state.global_mode == THERMAL_AURA_MODE ? state.current_thermal_color : state.global_color;
    // A board's zones and zones shown one by one use the zone's mode and colour; otherwise the
    // device's mode and colour stand for every zone.
    const bool by_zone = argb_records::device_kind(device) == argb_records::DeviceKind::Board ||
                         shows_zone_settings(state, device);
    const std::string_view mode = by_zone ? zone_mode(state, device, zone) : std::string_view(device.mode);
    if (mode == THERMAL_AURA_MODE) return state.current_thermal_color;
    return by_zone ? zone.target_color : device.target_color;
}

bool shows_zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device) {
    // A board answers false here, whatever its zones hold.
    if (argb_records::device_kind(device) == argb_records::DeviceKind::Board) return false;
    const float brightness = state.sync_all ? state.global_brightness : device.brightness;
    for (const auto& zone : device.zones) {
        // Measured against the effective device brightness (the global one with sync_all); the
        // first disabled or dimmer zone decides.
        if (!zone.is_enabled || zone.brightness < brightness) return true;
        // Colour and mode differences count only without sync_all, since sync_all overrides both.
        if (!state.sync_all && (zone.target_color != device.target_color || zone_mode(state, device, zone) != device.mode))
            return true;
    }
    return false;
}

}  // namespace halvex::argb
