#include "argb/lighting_settings_rule.hpp"

#include <algorithm>
#include <cmath>

namespace halvex::argb {

ColorValue scale_by_brightness(ColorValue color, float brightness) {
    const float f = std::isnan(brightness) ? 0.0f : std::clamp(brightness, 0.0f, 1.0f);
    ColorValue out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(color[i]) * f, 0.0f, 255.0f));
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
    if (state.sync_all) return {zone.brightness * device_brightness, global_color, state.global_mode};
    return {zone.brightness * device_brightness, parse_hex_color(zone.target_color), zone.mode};
}

}  // namespace halvex::argb
