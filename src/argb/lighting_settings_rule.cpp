#include "argb/lighting_settings_rule.hpp"

#include <cmath>

#include "argb_records/device_kind.hpp"

namespace halvex::argb {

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
    if (state.sync_all) return {state.global_brightness, global_color, state.global_mode};
    return {device.brightness, parse_hex_color(device.target_color), device.mode};
}

LightingSettings zone_settings(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device,
                               const argb_records::ArgbZone& zone, ColorValue global_color) {
    const float device_brightness = state.sync_all ? state.global_brightness : device.brightness;
    const float brightness = zone.brightness * device_brightness;
    if (state.sync_all) return {brightness, global_color, state.global_mode};
    return {brightness, parse_hex_color(zone.target_color), zone.mode};
}

bool shows_zone_colors(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device) {
    if (state.sync_all || argb_records::device_kind(device) == argb_records::DeviceKind::Board) return false;
    for (const auto& zone : device.zones)
        if (zone.target_color != device.target_color) return true;
    return false;
}

}  // namespace halvex::argb
