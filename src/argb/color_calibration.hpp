#pragma once
// Colour texts ("#RRGGBB") and their calibration on the way to a device: three gains and the
// byte order the device expects (its wire order).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "argb/argb_state_records.hpp"

namespace halvex::argb {

// Red, green, blue; after calibration the three bytes in wire order.
using ColorValue = std::array<std::uint8_t, 3>;

inline constexpr ColorValue kDefaultColor = {0x00, 0xE6, 0xFF};

// The saved calibration of one device or zone.
struct DeviceCalibration {
    std::string channel_order;
    float r_gain = 1.0f;
    float g_gain = 1.0f;
    float b_gain = 1.0f;
};

// The wire order and gains that apply to some LEDs; views into the state they came from.
struct ResolvedCalibration {
    std::string_view channel_order;
    float r_gain = 1.0f;
    float g_gain = 1.0f;
    float b_gain = 1.0f;
};

// Leading "#"s are dropped; fewer than 6 bytes left gives the default colour; each of the
// first three byte pairs is two hex digits (or "+" and one), else that channel's default.
ColorValue parse_hex_color(std::string_view text);

// Each channel scaled by its gain (clamped to 0..1, rounded half away from zero), then put
// in the wire order named by `order` (any case); an unknown order sends R, G, B.
ColorValue apply_channel_calibration(ColorValue color, std::string_view order, float r_gain, float g_gain,
                                     float b_gain);
inline ColorValue apply_channel_calibration(ColorValue color, const ResolvedCalibration& c) {
    return apply_channel_calibration(color, c.channel_order, c.r_gain, c.g_gain, c.b_gain);
}

// Only the empty text and "DEFAULT" (exactly) inherit from the level above.
bool inherits_channel_order(std::string_view order);

// A zone of a device rendered zone by zone: its order, else the device's, else the global
// one; always the zone's own gains.
ResolvedCalibration resolve_zone_calibration(const ArgbState& global, const ArgbDevice& device, const ArgbZone& zone);
// A device rendered as a whole: its own order and gains, else the global order and gains.
ResolvedCalibration resolve_device_calibration(const ArgbState& global, const ArgbDevice& device);

}  // namespace halvex::argb
