#include "argb/central_apply.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "argb/calibration_hold.hpp"
#include "argb/lighting_route.hpp"
#include "argb/lighting_settings_rule.hpp"
#include "argb_hardware/native_hid.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbState;
using argb_records::ArgbZone;

struct ZoneColour {
    ColorValue colour;    // scaled and calibrated
    float brightness;     // the zone brightness as the rule gives it (0 for a disabled zone)
};

// A motherboard zone's colour: its still colour scaled by its brightness and calibrated by
// the zone rule; black at brightness 0 when the zone is disabled.
ZoneColour zone_colour(const ArgbState& state, const ArgbDevice& device, const ArgbZone& zone, ColorValue global,
                       ColorValue thermal) {
    if (!zone.is_enabled) return {BLACK, 0.0f};
    const LightingSettings s = zone_settings(state, device, zone, global);
    const ColorValue scaled = scale_by_brightness(still_color(s, thermal), s.brightness);
    return {apply_channel_calibration(scaled, resolve_zone_calibration(state, device, zone)), s.brightness};
}

void push_motherboard_openrgb(const ArgbState& state, const ArgbDevice& device, const OpenRgbTarget& target,
                              ColorValue global, ColorValue thermal, const LightingOutput& out,
                              std::vector<ColorValue>& list) {
    for (const ArgbZone& zone : device.zones) {
        const std::size_t n = target_zone_leds(target, device, zone.index, zone.led_count == 0 ? 1 : zone.led_count);
        // A disabled zone's black needs no calibration: every order and gain keeps it black.
        const ColorValue c = zone_colour(state, device, zone, global, thermal).colour;
        list.insert(list.end(), n, c);
    }
    fit_colours(list, target_leds(target, list.size()), [](std::size_t) { return BLACK; });
    if (out.openrgb_update_leds) out.openrgb_update_leds(target.index, list);
}

void push_motherboard_hid(const ArgbState& state, const ArgbDevice& device, ColorValue global, ColorValue thermal,
                          const LightingOutput& out, std::vector<ColorValue>& list) {
    for (const ArgbZone& zone : device.zones) {
        const std::optional<argb_hardware::HidBoardZone> hid = argb_hardware::hid_board_zone(zone.index);
        if (!hid) continue;
        const ZoneColour zc = zone_colour(state, device, zone, global, thermal);
        if (hid->led_stream) {
            list.assign(zone.led_count, zc.colour);
            if (out.send_hid_led_stream) out.send_hid_led_stream(hid->code, list);
        } else if (out.send_hid_zone_effect) {
            out.send_hid_zone_effect(hid->code, zc.colour, zc.brightness);
        }
    }
}

void push_other_openrgb(const ArgbState& state, const ArgbDevice& device, const OpenRgbTarget& target,
                        ColorValue global, ColorValue thermal, const LightingOutput& out,
                        std::vector<ColorValue>& list) {
    const LightingSettings s = device_settings(state, device, global);
    const ResolvedCalibration cal = resolve_device_calibration(state, device);
    auto shown = [&](const std::string& text) {
        return apply_channel_calibration(scale_by_brightness(parse_hex_color(text), s.brightness), cal);
    };
    if (s.mode != THERMAL_AURA_MODE && !state.sync_all && device.mode == CUSTOM_MODE && !device.leds.empty()) {
        for (const auto& led : device.leds) list.push_back(shown(led.color));
        // After a resize the LED list no longer matches the controller: cut, or go on with
        // the colours the zones record for the LEDs beyond it.
        fit_colours(list, target_leds(target, list.size()), [&](std::size_t k) {
            const std::string* own = own_led_color(device, k);
            return own ? shown(*own) : shown(device.target_color);
        });
    } else if (s.mode != THERMAL_AURA_MODE && shows_zone_colors(state, device)) {
        // A zone given a colour of its own shows it; LEDs beyond the zones take the device's.
        for (const ArgbZone& zone : device.zones) {
            const std::size_t n = target_zone_leds(target, device, zone.index, zone.led_count);
            list.insert(list.end(), n, shown(zone.target_color));
        }
        const ColorValue rest = shown(device.target_color);
        fit_colours(list, target_leds(target, list.size()), [&](std::size_t) { return rest; });
    } else {
        const std::size_t n = target_leds(target, device.led_count == 0 ? 1 : device.led_count);
        list.assign(n, apply_channel_calibration(scale_by_brightness(still_color(s, thermal), s.brightness), cal));
    }
    if (out.openrgb_update_leds) out.openrgb_update_leds(target.index, list);
}

}  // namespace

void push_state_to_hardware(ArgbStatics& statics, const ArgbServices& services, const ArgbState& state) {
    if (calibration_hold_active(statics, services)) return;
    const ColorValue global = parse_hex_color(state.global_color);
    const ColorValue thermal = parse_hex_color(state.current_thermal_color);
    const LightingOutput& out = services.output;
    std::vector<ColorValue> list;
    for (const ArgbDevice& device : state.devices) {
        if (!device.is_enabled) continue;
        list.clear();
        const LightingRoute route = lighting_route(state, device);
        switch (route.way) {
            case LightingRoute::Way::BoardOverHid: push_motherboard_hid(state, device, global, thermal, out, list); break;
            case LightingRoute::Way::BoardOverOpenRgb:
                push_motherboard_openrgb(state, device, route.target, global, thermal, out, list);
                break;
            case LightingRoute::Way::DeviceOverOpenRgb:
                push_other_openrgb(state, device, route.target, global, thermal, out, list);
                break;
            case LightingRoute::Way::Nowhere: break;
        }
    }
}

void push_state_to_hardware(const ArgbState& state) { push_state_to_hardware(argb_statics(), process_argb_services(), state); }

void apply_worker(ArgbStatics& statics, const ArgbServices& services, ArgbState state) {
    // Cleared on every way out, so a push that fails on the way can never stop all later
    // applies; cleared under the lock that a request takes to wait, so none is left waiting.
    struct ClearInFlight {
        ArgbStatics& s;
        bool cleared = false;
        ~ClearInFlight() {
            if (cleared) return;
            auto pending = s.PENDING_APPLY.lock();
            if (!pending.poisoned()) pending->reset();
            s.APPLY_IN_FLIGHT.store(false);
        }
    } clear{statics};
    for (;;) {
        if (services.push_state_to_hardware) services.push_state_to_hardware(state);
        auto pending = statics.PENDING_APPLY.lock();
        if (pending.poisoned() || !pending->has_value()) {
            statics.APPLY_IN_FLIGHT.store(false);
            clear.cleared = true;
            return;
        }
        state = std::move(**pending);
        pending->reset();
    }
}

void spawn_background_apply(ArgbStatics& statics, const ArgbServices& services, ArgbState state) {
    {
        auto pending = statics.PENDING_APPLY.lock();
        bool expected = false;
        if (!statics.APPLY_IN_FLIGHT.compare_exchange_strong(expected, true)) {
            // The running apply sends it when it is done.
            if (!pending.poisoned()) *pending = std::move(state);
            return;
        }
    }
    std::thread worker;
    try {
        worker = std::thread([&statics, &services, state = std::move(state)]() mutable {
            platform::name_this_thread("lighting-apply");
            platform::run_guarded("apply_worker", [&] { apply_worker(statics, services, std::move(state)); });
        });
    } catch (const std::system_error&) {
        platform::fatal_error("failed to spawn thread");
    }
    // The apply before it has cleared the flag: it is ending, if not ended.
    keep_lighting_worker(statics, &ArgbStatics::apply_thread, std::move(worker));
}

}  // namespace halvex::argb
