#include "argb/lighting_route.hpp"

#include <algorithm>

#include "argb_records/device_kind.hpp"

namespace halvex::argb {

using argb_records::DeviceKind;

LightingRoute lighting_route(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device) {
    if (argb_records::device_kind(device) == DeviceKind::Board && !device.openrgb_index)
        return {LightingRoute::Way::Hid, {}};
    if (auto target = openrgb_target(state, device)) return {LightingRoute::Way::OpenRgb, *target};
    return {};
}

bool board_on_hid(const argb_records::ArgbState& state) {
    return std::none_of(state.devices.begin(), state.devices.end(), [](const argb_records::ArgbDevice& d) {
        return argb_records::device_kind(d) == DeviceKind::Board && d.openrgb_index.has_value();
    });
}

}  // namespace halvex::argb
