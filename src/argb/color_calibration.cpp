/*
 * Turns colour text into bytes and adapts them to a device. Hex pairs are read channel by channel,
 * each channel is scaled by its gain, and the three bytes are reordered into the device's wire
 * order. The resolve functions walk the zone, device and global levels to pick the order and gains
 * that apply_channel_calibration then uses.
 */
#include "argb/color_calibration.hpp"

#include <cmath>
#include <optional>

#include "platform/ascii_case.hpp"

namespace halvex::argb {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    const int value = platform::ascii_hex_digit_value(c);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<std::uint8_t> hex_pair(char hi, char lo) {
    auto l = hex_digit(lo);
    if (!l) return std::nullopt;
    // The low digit is checked first. A "+" in the high place makes a one-digit value, so "+A"
    // gives 10.
    if (hi == '+') return *l;
    auto h = hex_digit(hi);
    if (!h) return std::nullopt;
    return static_cast<std::uint8_t>(*h * 16 + *l);
}

std::uint8_t scaled(std::uint8_t channel, float gain) {
    // Written as a negated test so that NaN, which fails every comparison, also gives 0.
    if (!(gain > 0.0f)) return 0;  // negative, zero and NaN
    if (gain > 1.0f) gain = 1.0f;
    // Example: 200 at gain 0.5 gives 100, and 255 at 0.999 gives 254.745, which rounds to 255.
    const float v = std::round(static_cast<float>(channel) * gain);
    return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
}

bool order_is(std::string_view order, const char (&upper)[4]) { return platform::ascii_iequals(order, upper); }

}  // namespace

ColorValue parse_hex_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Any text shorter than six characters after the "#"s, such as "12345", gives the whole
    // default colour.
    if (text.size() < 6) return kDefaultColor;
    ColorValue c = kDefaultColor;
    for (std::size_t i = 0; i < 3; ++i)
        if (auto v = hex_pair(text[2 * i], text[2 * i + 1])) c[i] = *v;
    return c;
}

ColorValue apply_channel_calibration(ColorValue color, std::string_view order, float r_gain, float g_gain,
                                     float b_gain) {
    const std::uint8_t r = scaled(color[0], r_gain), g = scaled(color[1], g_gain), b = scaled(color[2], b_gain);
    if (order_is(order, "GRB")) return {g, r, b};
    if (order_is(order, "BGR")) return {b, g, r};
    if (order_is(order, "BRG")) return {b, r, g};
    if (order_is(order, "RBG")) return {r, b, g};
    if (order_is(order, "GBR")) return {g, b, r};
    return {r, g, b};
}

// The comparison here is case-sensitive, while order_is matches order names in any case.
bool inherits_channel_order(std::string_view order) { return order.empty() || order == "DEFAULT"; }

ResolvedCalibration resolve_zone_calibration(const argb_records::ArgbState& global, const argb_records::ArgbDevice& device, const argb_records::ArgbZone& zone) {
    std::string_view order = zone.channel_order;
    if (inherits_channel_order(order)) order = device.channel_order;
    if (inherits_channel_order(order)) order = global.channel_order;
    // The zone's own gains are used even when its order is inherited from the device or the global
    // level.
    return {order, zone.r_gain, zone.g_gain, zone.b_gain};
}

ResolvedCalibration resolve_device_calibration(const argb_records::ArgbState& global, const argb_records::ArgbDevice& device) {
    if (!inherits_channel_order(device.channel_order))
        return {device.channel_order, device.r_gain, device.g_gain, device.b_gain};
    // When the device's order inherits, its own gains are ignored as well.
    return {global.channel_order, global.r_gain, global.g_gain, global.b_gain};
}

}  // namespace halvex::argb
