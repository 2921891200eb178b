/*
 * Sends one rendered frame to each enabled device whose route ends at the given sink.
 * send_effect_frame parses the global and thermal colours once, then asks lighting_route which of
 * three senders a device takes. The OpenRGB senders fill the shared colours buffer zone by zone,
 * and update_leds then sends it under the target's index. Boards over HID send each mapped zone
 * either as a LED stream or as a one-colour zone report followed by a commit.
 */
#include "argb/effect_engine_output.hpp"

#include <algorithm>
#include <vector>

#include "argb/effect_engine_renderers.hpp"
#include "argb/lighting_route.hpp"
#include "argb/lighting_settings_rule.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbState;
using argb_records::ArgbZone;

// Built once per send_effect_frame call. The colours buffer is cleared before each fill, and clear
// keeps its capacity across devices and zones.
struct FrameContext {
    const ArgbState& state;
    const FrameValues& frame;
    const EffectSenders& senders;
    ColorValue global_color;
    ColorValue thermal_color;
    std::vector<ColorValue> colours;  // reused by every device of the frame
};

// A board's zone: its LEDs' own colours while it shows them ("custom").
LedGroup zone_group(FrameContext& f, const ArgbDevice& device, const ArgbZone& zone) {
    const LightingSettings s = zone_settings(f.state, device, zone, f.global_color);
    return {s, f.thermal_color, custom_leds_of(f.state, s, zone), resolve_zone_calibration(f.state, device, zone)};
}

void send_report(const EffectSenders& senders, const argb_hardware::HidReport& report) {
    // An empty sender drops the report, so a sink without HID wiring sends nothing.
    if (senders.send_native_hid_report) senders.send_native_hid_report(report);
}

void send_hid_zone(const EffectSenders& senders, std::uint8_t controller_zone, std::span<const ColorValue> colours,
                   float brightness) {
    // An empty render sends no report, not even the commit.
    if (colours.empty()) return;
    // A zone report carries one colour, so only the first rendered LED's colour goes out, with the
    // brightness passed on its own.
    const ColorValue& first = colours.front();
    send_report(senders, argb_hardware::hid_zone_effect_report(controller_zone, first[0], first[1], first[2], brightness));
    send_report(senders, argb_hardware::hid_commit_report());
}

void send_motherboard_over_hid(FrameContext& f, const ArgbDevice& device) {
    for (const auto& zone : device.zones) {
        const std::optional<argb_hardware::HidBoardZone> hid = argb_hardware::hid_board_zone(zone.index);
        // Disabled zones, and zones whose index has no HID mapping, get no report in this frame.
        if (!zone.is_enabled || !hid) continue;
        const LedGroup group = zone_group(f, device, zone);
        f.colours.clear();
        render_led_group(group, f.frame, zone.led_count, f.colours);
        // Streaming zones take every rendered colour; the other zones go through the one-colour
        // zone report.
        if (hid->led_stream) {
            if (f.senders.send_hid_led_stream) f.senders.send_hid_led_stream(hid->code, f.colours);
        }
        else send_hid_zone(f.senders, hid->code, f.colours, group.settings.brightness);
    }
}

void update_leds(FrameContext& f, const OpenRgbTarget& target) {
    // The buffer is fit to the count target_leds gives for it, and any LEDs it adds are black.
    fit_colours(f.colours, target_leds(target, f.colours.size()), [](std::size_t) { return BLACK; });
    if (f.senders.openrgb_update_leds) f.senders.openrgb_update_leds(target.index, f.colours);
}

void send_motherboard_over_openrgb(FrameContext& f, const ArgbDevice& device, const OpenRgbTarget& target) {
    f.colours.clear();
    for (const auto& zone : device.zones) {
        if (!zone.is_enabled) {
            // A disabled zone still takes its place as black, asking for at least one LED even
            // when led_count is 0, so the zones after it keep their positions in the board's LED
            // list.
            f.colours.insert(f.colours.end(), target_zone_leds(target, device, zone.index, std::max<std::uint32_t>(zone.led_count, 1)),
                             BLACK);
            continue;
        }
        const auto n = static_cast<std::uint32_t>(target_zone_leds(target, device, zone.index, zone.led_count));
        render_led_group(zone_group(f, device, zone), f.frame, n, f.colours);
    }
    // The whole board goes out in one update, after every zone is filled.
    update_leds(f, target);
}

void send_device_over_openrgb(FrameContext& f, const ArgbDevice& device, const OpenRgbTarget& target) {
    f.colours.clear();
    // A device's own per-LED colours ("custom") are shown whatever kind of device it is.
    LedGroup group{device_settings(f.state, device, f.global_color), f.thermal_color, &device.leds,
                   resolve_device_calibration(f.state, device)};
    // With zone settings, each zone renders with its own settings but shares the device's
    // calibration.
    if (shows_zone_settings(f.state, device)) {
        // Zone by zone, each with its own settings; LEDs beyond the zones take the device's.
        for (const auto& zone : device.zones) {
            const auto n = static_cast<std::uint32_t>(target_zone_leds(target, device, zone.index, zone.led_count));
            if (!zone.is_enabled) {
                // Disabled zones are filled black with the same count, so the zones after them
                // stay aligned.
                f.colours.insert(f.colours.end(), n, BLACK);
                continue;
            }
            const LightingSettings s = device_zone_settings(f.state, device, zone, f.global_color);
            render_led_group({s, f.thermal_color, custom_leds_of(f.state, s, zone), group.calibration}, f.frame, n, f.colours);
        }
        const std::size_t total = target_leds(target, f.colours.size());
        // LEDs the target has beyond the zones' total are rendered from the device's group. For
        // example, zones summing to 20 on a 24-LED target leave 4.
        if (f.colours.size() < total)
            render_led_group(group, f.frame, static_cast<std::uint32_t>(total - f.colours.size()), f.colours);
    } else {
        // Without zone settings the whole device renders as one group, over the count target_leds
        // gives for device.led_count.
        render_led_group(group, f.frame, static_cast<std::uint32_t>(target_leds(target, device.led_count)), f.colours);
    }
    update_leds(f, target);
}

}  // namespace

// Each call handles one sink, and the engine calls it in that sink's turn. A device is therefore
// sent only by the call whose sink matches its route.
void send_effect_frame(const ArgbState& state, const FrameValues& frame, const EffectSenders& senders, OutputSink sink) {
    FrameContext f{state, frame, senders, parse_hex_color(state.global_color),
                   parse_hex_color(state.current_thermal_color), {}};
    for (const auto& device : state.devices) {
        if (!device.is_enabled) continue;
        const LightingRoute route = lighting_route(state, device);
        // Disabled devices, and devices routed nowhere or to another sink, get nothing from this
        // call.
        if (route.way == LightingRoute::Way::Nowhere || route.sink() != sink) continue;
        switch (route.way) {
            case LightingRoute::Way::BoardOverHid: send_motherboard_over_hid(f, device); break;
            case LightingRoute::Way::BoardOverOpenRgb: send_motherboard_over_openrgb(f, device, route.target); break;
            case LightingRoute::Way::DeviceOverOpenRgb: send_device_over_openrgb(f, device, route.target); break;
            case LightingRoute::Way::Nowhere: break;
        }
    }
}

}  // namespace halvex::argb
