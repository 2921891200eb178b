/*
 * Chooses each device's route: a board without an OpenRGB index goes zone by zone over HID; any
 * other device goes wherever openrgb_target points, or nowhere when it yields no target.
 */
#include "argb/lighting_route.hpp"

#include <algorithm>

#include "argb_records/device_kind.hpp"

namespace halvex::argb {

using argb_records::DeviceKind;

LightingRoute lighting_route(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device) {
    const bool board = argb_records::device_kind(device) == DeviceKind::Board;
    if (board && !device.openrgb_index) return {LightingRoute::Way::BoardOverHid, {}};
    const std::optional<OpenRgbTarget> target = openrgb_target(state, device);
    if (!target) return {};
    return {board ? LightingRoute::Way::BoardOverOpenRgb : LightingRoute::Way::DeviceOverOpenRgb, *target};
}

bool board_on_hid(const argb_records::ArgbState& state) {
    // none_of answers true for a state with no devices or no boards at all.
    return std::none_of(state.devices.begin(), state.devices.end(), [](const argb_records::ArgbDevice& d) {
        return argb_records::device_kind(d) == DeviceKind::Board && d.openrgb_index.has_value();
    });
}

}  // namespace halvex::argb
