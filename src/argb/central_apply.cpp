#include "argb/central_apply.hpp"

#include <utility>
#include <vector>

#include "argb/calibration_hold.hpp"
#include "argb/lighting_route.hpp"
#include "argb/lighting_settings_rule.hpp"
#include "argb_hardware/native_hid.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbLed;
using argb_records::ArgbState;
using argb_records::ArgbZone;

struct PushContext {
    const ArgbState& state;
    const LightingOutput& out;
    ColorValue global;
    ColorValue thermal;
    std::vector<ColorValue> list;  // reused by every device of the push
};

// n still colours of a group of LEDs, scaled by its brightness and calibrated: in "custom" each
// LED's own colour while `own` has one (the base colour beyond), else the thermal colour in
// "thermal_aura" and the base colour in every other mode.
void append_still_colours(std::vector<ColorValue>& out, const LightingSettings& s, ColorValue thermal,
                          const std::vector<ArgbLed>* own, std::size_t n, const ResolvedCalibration& cal) {
    auto shown = [&](ColorValue c) { return apply_channel_calibration(scale_by_brightness(c, s.brightness), cal); };
    std::size_t k = 0;
    if (s.mode == CUSTOM_MODE && own)
        for (; k < n && k < own->size(); ++k) out.push_back(shown(parse_hex_color((*own)[k].color)));
    out.insert(out.end(), n - k, shown(still_color(s, thermal)));
}

void push_motherboard_openrgb(PushContext& p, const ArgbDevice& device, const OpenRgbTarget& target) {
    for (const ArgbZone& zone : device.zones) {
        const std::size_t n = target_zone_leds(target, device, zone.index, zone.led_count == 0 ? 1 : zone.led_count);
        // A disabled zone's black needs no calibration: every order and gain keeps it black.
        if (!zone.is_enabled) {
            p.list.insert(p.list.end(), n, BLACK);
            continue;
        }
        const LightingSettings s = zone_settings(p.state, device, zone, p.global);
        append_still_colours(p.list, s, p.thermal, custom_leds_of(p.state, s, zone), n,
                             resolve_zone_calibration(p.state, device, zone));
    }
    fit_colours(p.list, target_leds(target, p.list.size()), [](std::size_t) { return BLACK; });
    if (p.out.openrgb_update_leds) p.out.openrgb_update_leds(target.index, p.list);
}

void push_motherboard_hid(PushContext& p, const ArgbDevice& device) {
    for (const ArgbZone& zone : device.zones) {
        const std::optional<argb_hardware::HidBoardZone> hid = argb_hardware::hid_board_zone(zone.index);
        if (!hid) continue;
        p.list.clear();
        float brightness = 0.0f;
        if (zone.is_enabled) {
            const LightingSettings s = zone_settings(p.state, device, zone, p.global);
            brightness = s.brightness;
            // A zone effect shows one colour: its first LED's.
            const std::size_t n = hid->led_stream ? zone.led_count : 1;
            append_still_colours(p.list, s, p.thermal, custom_leds_of(p.state, s, zone), n,
                                 resolve_zone_calibration(p.state, device, zone));
        } else {
            p.list.assign(hid->led_stream ? zone.led_count : 1, BLACK);
        }
        if (hid->led_stream) {
            if (p.out.send_hid_led_stream) p.out.send_hid_led_stream(hid->code, p.list);
        } else if (p.out.send_hid_zone_effect) {
            p.out.send_hid_zone_effect(hid->code, p.list.front(), brightness);
        }
    }
}

void push_other_openrgb(PushContext& p, const ArgbDevice& device, const OpenRgbTarget& target) {
    const ArgbState& state = p.state;
    const LightingSettings s = device_settings(state, device, p.global);
    const ResolvedCalibration cal = resolve_device_calibration(state, device);
    auto shown = [&](const std::string& text) {
        return apply_channel_calibration(scale_by_brightness(parse_hex_color(text), s.brightness), cal);
    };
    if (shows_zone_settings(state, device)) {
        // Zone by zone, each with its own settings; LEDs beyond the zones take the device's.
        for (const ArgbZone& zone : device.zones) {
            const std::size_t n = target_zone_leds(target, device, zone.index, zone.led_count);
            if (!zone.is_enabled) {
                p.list.insert(p.list.end(), n, BLACK);
                continue;
            }
            const LightingSettings zs = device_zone_settings(state, device, zone, p.global);
            append_still_colours(p.list, zs, p.thermal, custom_leds_of(p.state, zs, zone), n, cal);
        }
        const ColorValue rest = apply_channel_calibration(scale_by_brightness(still_color(s, p.thermal), s.brightness), cal);
        fit_colours(p.list, target_leds(target, p.list.size()), [&](std::size_t) { return rest; });
    } else if (s.mode != THERMAL_AURA_MODE && !state.sync_all && device.mode == CUSTOM_MODE && !device.leds.empty()) {
        for (const auto& led : device.leds) p.list.push_back(shown(led.color));
        // After a resize the LED list no longer matches the controller: cut, or go on with
        // the colours the zones record for the LEDs beyond it.
        fit_colours(p.list, target_leds(target, p.list.size()), [&](std::size_t k) {
            const std::string* own = own_led_color(device, k);
            return own ? shown(*own) : shown(device.target_color);
        });
    } else {
        const std::size_t n = target_leds(target, device.led_count == 0 ? 1 : device.led_count);
        p.list.assign(n, apply_channel_calibration(scale_by_brightness(still_color(s, p.thermal), s.brightness), cal));
    }
    if (p.out.openrgb_update_leds) p.out.openrgb_update_leds(target.index, p.list);
}

// The devices of the state that go out on one way, in list order.
void push_devices_on(PushContext& p, OutputSink sink) {
    for (const ArgbDevice& device : p.state.devices) {
        if (!device.is_enabled) continue;
        const LightingRoute route = lighting_route(p.state, device);
        if (route.way == LightingRoute::Way::Nowhere || route.sink() != sink) continue;
        p.list.clear();
        switch (route.way) {
            case LightingRoute::Way::BoardOverHid: push_motherboard_hid(p, device); break;
            case LightingRoute::Way::BoardOverOpenRgb: push_motherboard_openrgb(p, device, route.target); break;
            case LightingRoute::Way::DeviceOverOpenRgb: push_other_openrgb(p, device, route.target); break;
            case LightingRoute::Way::Nowhere: break;
        }
    }
}

// The state as it stands (nothing when none was built yet).
std::optional<ArgbState> stored_state(ArgbStatics& statics) {
    auto lock = statics.ARGB_STATE.lock();
    if (lock.poisoned()) platform::throw_failure("the lighting state lock is poisoned");
    if (!lock->has_value()) return std::nullopt;
    return argb_records::clone_argb_state(**lock);
}

}  // namespace

void push_state_to_hardware(ArgbStatics& statics, const ArgbServices& services, const ArgbState& state) {
    PushContext p{state, services.output, parse_hex_color(state.global_color),
                  parse_hex_color(state.current_thermal_color), {}};
    run_as_one_output(services, [&] {
        for (OutputSink sink : OUTPUT_SINKS)
            (void)statics.OUTPUT_ORDER.of(sink).send_in_order(state.generation, [&] {
                // Checked in the turn: a calibration test that set its hold sends in a later
                // turn, so nothing of this push comes after the test colour.
                if (!calibration_hold_active(statics, services)) push_devices_on(p, sink);
            });
    });
}

void push_state_to_hardware(const ArgbState& state) { push_state_to_hardware(argb_statics(), process_argb_services(), state); }

void request_background_apply(ArgbStatics& statics, const ArgbServices& services) {
    statics.WORKER.request(LightingWorker::Job::Apply, [&statics, &services] {
        if (std::optional<ArgbState> state = stored_state(statics); state && services.push_state_to_hardware)
            services.push_state_to_hardware(*state);
    });
}

void request_background_apply() { request_background_apply(argb_statics(), process_argb_services()); }

void spawn_background_apply(ArgbStatics& statics, const ArgbServices& services, ArgbState state) {
    statics.WORKER.request(LightingWorker::Job::Apply, [&statics, &services, handed = std::move(state)] {
        const std::optional<ArgbState> stored = stored_state(statics);
        if (services.push_state_to_hardware) services.push_state_to_hardware(stored ? *stored : handed);
    });
}

void run_as_one_output(const ArgbServices& services, const std::function<void()>& body) {
    if (services.as_one_output) services.as_one_output(body);
    else body();
}

}  // namespace halvex::argb
