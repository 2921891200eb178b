#pragma once
// Whether a device's colours go to the motherboard controller over USB HID or to an OpenRGB
// controller: the one decision the central apply, the effect frames and the direct LED
// commands share.
#include "argb/openrgb_targets.hpp"
#include "argb/output_order.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

struct LightingRoute {
    enum class Way {
        Nowhere,
        BoardOverHid,      // zone by zone to the motherboard controller
        BoardOverOpenRgb,  // zone by zone to the board's OpenRGB controller
        DeviceOverOpenRgb  // the whole device to its OpenRGB controller
    };
    Way way = Way::Nowhere;
    OpenRgbTarget target;  // where the OpenRGB ways go

    bool over_openrgb() const { return way == Way::BoardOverOpenRgb || way == Way::DeviceOverOpenRgb; }
    // The way whose order the device's output follows.
    OutputSink sink() const { return over_openrgb() ? OutputSink::OpenRgb : OutputSink::Hid; }
};

// A board (argb_records::device_kind) without an OpenRGB index goes over HID; any device to
// its own OpenRGB controller when that may take its colours (openrgb_target), else nowhere.
LightingRoute lighting_route(const argb_records::ArgbState& state, const argb_records::ArgbDevice& device);

// Whether the motherboard controller over HID shows the board's LEDs: no board of the state
// has an OpenRGB index (with none at all, the controller is all there is).
bool board_on_hid(const argb_records::ArgbState& state);

}  // namespace halvex::argb
