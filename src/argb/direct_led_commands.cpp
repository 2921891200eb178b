#include "argb/direct_led_commands.hpp"

#include <algorithm>
#include <functional>

#include "argb/calibration_hold.hpp"
#include "argb/central_apply.hpp"
#include "argb/lighting_route.hpp"
#include "argb/lighting_settings_rule.hpp"
#include "argb/lighting_setters.hpp"
#include "argb/openrgb_targets.hpp"
#include "argb_hardware/native_hid.hpp"
#include "argb_records/device_kind.hpp"
#include "platform/ascii_case.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::device_with_id;
using argb_records::ArgbState;
using argb_records::ArgbZone;
using argb_records::zone_with_index;

constexpr std::size_t kDirectHeaderLeds = 24;
constexpr std::size_t kMemoryTestLeds = 8;

template <typename T>
DeviceCalibration own_calibration(const T& level) {
    return {level.channel_order, level.r_gain, level.g_gain, level.b_gain};
}

std::vector<ColorValue> calibrated(const std::vector<ColorValue>& colours, const DeviceCalibration& c) {
    std::vector<ColorValue> out;
    out.reserve(colours.size());
    for (ColorValue v : colours) out.push_back(apply_channel_calibration(v, c.channel_order, c.r_gain, c.g_gain, c.b_gain));
    return out;
}


void openrgb_solid(const LightingOutput& out, std::uint32_t index, std::size_t n, ColorValue colour) {
    if (!out.openrgb_update_leds) return;
    const std::vector<ColorValue> leds(n, colour);
    out.openrgb_update_leds(index, leds);
}

// Motherboard zone `zone` over USB HID: the whole header as one colour, or the zone's effect
// at the brightness; nothing for a zone the controller does not have.
void hid_board_zone_colour(const LightingOutput& out, std::uint32_t zone, ColorValue colour, float brightness) {
    const std::optional<argb_hardware::HidBoardZone> hid = argb_hardware::hid_board_zone(zone);
    if (!hid) return;
    if (hid->led_stream) {
        if (!out.send_hid_led_stream) return;
        const std::vector<ColorValue> leds(kDirectHeaderLeds, colour);
        out.send_hid_led_stream(hid->code, leds);
    } else if (out.send_hid_zone_effect) {
        out.send_hid_zone_effect(hid->code, colour, brightness);
    }
}

// Every zone of the controller, in zone order: `colour` at full brightness where lit(zone),
// else black at brightness 0.
void hid_board_test_colours(const LightingOutput& out, ColorValue colour, const std::function<bool(std::uint32_t)>& lit) {
    for (std::uint32_t zone = 0; zone < argb_hardware::HID_BOARD_ZONES; ++zone)
        hid_board_zone_colour(out, zone, lit(zone) ? colour : BLACK, lit(zone) ? 1.0f : 0.0f);
}

// One direct send in its turn on its way, as one output; dropped when something made from a
// newer state went out that way meanwhile.
void send_in_order_on(ArgbStatics& statics, const ArgbServices& services, OutputSink sink, std::uint64_t generation,
                      const std::function<void()>& send) {
    run_as_one_output(services, [&] { (void)statics.OUTPUT_ORDER.of(sink).send_in_order(generation, send); });
}

}  // namespace

ArgbState apply_ram_led_colors(ArgbStatics& statics, const ArgbServices& services, const std::string& device_id,
                               const std::vector<std::string>& colors) {
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    std::vector<ColorValue> parsed;
    parsed.reserve(colors.size());
    for (const auto& c : colors) parsed.push_back(parse_hex_color(c));

    ArgbState copy;
    std::optional<OpenRgbTarget> target;
    std::size_t leds = 0;
    std::vector<std::string> own;  // every LED's recorded colour, the new ones included
    DeviceCalibration cal;
    {
        auto state = lock_argb_state(statics, services);
        state->sync_all = false;
        mark_argb_state_changed(statics, *state);
        if (ArgbDevice* d = device_with_id(*state, device_id)) {
            d->mode = std::string(CUSTOM_MODE);
            for (std::size_t j = 0; j < colors.size(); ++j) {
                if (!d->zones.empty() && j < d->zones.front().leds.size()) d->zones.front().leds[j].color = colors[j];
                if (j < d->leds.size()) d->leds[j].color = colors[j];
            }
            target = openrgb_target(*state, *d);
            if (target) {
                leds = target_leds(*target, parsed.size());
                for (std::size_t k = parsed.size(); k < leds; ++k) {
                    const std::string* c = own_led_color(*d, k);
                    own.push_back(c ? *c : d->target_color);
                }
                cal = own_calibration(*d);
            }
        }
        copy = argb_records::clone_argb_state(*state);
    }
    if (target) {
        std::vector<ColorValue> colours = calibrated(parsed, cal);
        fit_colours(colours, leds, [&](std::size_t k) {
            const ColorValue c = parse_hex_color(own[k - parsed.size()]);
            return apply_channel_calibration(c, cal.channel_order, cal.r_gain, cal.g_gain, cal.b_gain);
        });
        send_in_order_on(statics, services, OutputSink::OpenRgb, copy.generation, [&] {
            if (services.output.openrgb_update_leds) services.output.openrgb_update_leds(target->index, colours);
        });
    }
    if (services.spawn_config_save) services.spawn_config_save(copy);
    return copy;
}

ArgbState apply_single_led(ArgbStatics& statics, const ArgbServices& services, const std::string& device_id,
                           std::optional<std::uint32_t> zone_idx, std::uint32_t led_idx, const std::string& color) {
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    const std::uint32_t zone = zone_idx.value_or(0);
    const std::string text = platform::ascii_upper(color);
    const ColorValue value = parse_hex_color(text);

    ArgbState copy;
    LightingRoute route;
    std::vector<ColorValue> zone_colours, device_colours;
    std::size_t fill = 1, zone_leds = 0, device_leds = 0;
    ColorValue zone_rest = BLACK, device_rest = BLACK;  // for the LEDs beyond the recorded lists
    {
        auto state = lock_argb_state(statics, services);
        state->sync_all = false;
        mark_argb_state_changed(statics, *state);
        if (ArgbDevice* d = device_with_id(*state, device_id)) {
            d->mode = std::string(CUSTOM_MODE);
            auto z = std::find_if(d->zones.begin(), d->zones.end(), [&](const ArgbZone& x) { return x.index == zone; });
            if (z != d->zones.end()) {
                if (led_idx < z->leds.size()) z->leds[led_idx].color = text;
                for (const auto& led : z->leds) zone_colours.push_back(parse_hex_color(led.color));
            }
            d->leds.clear();
            for (const auto& zz : d->zones) d->leds.insert(d->leds.end(), zz.leds.begin(), zz.leds.end());
            for (const auto& led : d->leds) device_colours.push_back(parse_hex_color(led.color));
            fill = d->led_count == 0 ? 1 : d->led_count;
            route = lighting_route(*state, *d);
            if (route.over_openrgb()) {
                const OpenRgbTarget& target = route.target;
                fill = target_leds(target, fill);
                device_leds = target_leds(target, device_colours.size());
                zone_leds = target_zone_leds(target, *d, zone, zone_colours.size());
                device_rest = parse_hex_color(d->target_color);
                zone_rest = z != d->zones.end() ? parse_hex_color(z->target_color) : device_rest;
            }
        } else {
            // An id no device has goes where a device of that id alone would.
            ArgbDevice unknown;
            unknown.id = device_id;
            route = lighting_route(*state, unknown);
        }
        copy = argb_records::clone_argb_state(*state);
    }

    const LightingOutput& out = services.output;
    if (route.over_openrgb()) {
        const bool motherboard = route.way == LightingRoute::Way::BoardOverOpenRgb;
        const std::uint32_t index = route.target.index;
        DeviceCalibration cal;
        {
            auto state = lock_argb_state(statics, services);
            const ArgbDevice* d = device_with_id(*state, device_id);
            const ArgbZone* z = d && motherboard ? zone_with_index(*d, zone) : nullptr;
            cal = z ? own_calibration(*z) : (d ? own_calibration(*d) : own_calibration(*state));
        }
        auto fitted = [&](std::vector<ColorValue> colours, std::size_t n, ColorValue rest) {
            fit_colours(colours, n, [rest](std::size_t) { return rest; });
            return calibrated(colours, cal);
        };
        send_in_order_on(statics, services, OutputSink::OpenRgb, copy.generation, [&] {
            if (motherboard && !zone_colours.empty()) {
                if (out.openrgb_update_zone_leds)
                    out.openrgb_update_zone_leds(index, zone, fitted(zone_colours, zone_leds, zone_rest));
            } else if (!device_colours.empty()) {
                if (out.openrgb_update_leds) out.openrgb_update_leds(index, fitted(device_colours, device_leds, device_rest));
            } else {
                openrgb_solid(out, index, fill,
                              apply_channel_calibration(value, cal.channel_order, cal.r_gain, cal.g_gain, cal.b_gain));
            }
        });
    } else if (route.way == LightingRoute::Way::BoardOverHid) {
        DeviceCalibration cal;
        {
            auto state = lock_argb_state(statics, services);
            const ArgbDevice* d = device_with_id(*state, device_id);
            const ArgbZone* z = d ? zone_with_index(*d, zone) : nullptr;
            cal = z ? own_calibration(*z) : own_calibration(*state);
        }
        const ColorValue shown = apply_channel_calibration(value, cal.channel_order, cal.r_gain, cal.g_gain, cal.b_gain);
        send_in_order_on(statics, services, OutputSink::Hid, copy.generation,
                         [&] { hid_board_zone_colour(out, zone, shown, 1.0f); });
    }
    if (services.spawn_config_save) services.spawn_config_save(copy);
    return copy;
}

void send_calibration_test_signal(ArgbStatics& statics, const ArgbServices& services, const std::string& target,
                                  const std::string& hex_color) {
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    const ColorValue colour = parse_hex_color(hex_color);
    // Every push or frame that takes its turn after this sees the hold; one that had its turn
    // before ends before the test colour is sent in a later turn.
    start_calibration_hold(statics, services);
    remember_calibration_test(statics, target, hex_color);

    auto lock = statics.ARGB_STATE.lock();
    if (lock.poisoned()) platform::throw_failure("the lighting state lock is poisoned");
    if (!lock->has_value()) return;
    send_calibration_test_colour(statics, services, **lock, target, colour);
}

void send_calibration_test_colour(ArgbStatics& statics, const ArgbServices& services, const ArgbState& state,
                                  const std::string& target, ColorValue colour) {
    const LightingOutput& out = services.output;
    const bool board_hid = board_on_hid(state);
    auto leds_of = [](const ArgbDevice& d) { return std::max<std::size_t>(d.led_count, 1); };
    // Every device's own controller once it may take its colours, with the LEDs it has now.
    auto solid_each = [&](const std::function<ColorValue(const ArgbDevice&)>& colour_of) {
        for (const ArgbDevice& d : state.devices)
            if (auto t = openrgb_target(state, d)) openrgb_solid(out, t->index, target_leds(*t, leds_of(d)), colour_of(d));
    };

    // What goes to the OpenRGB server and what to the motherboard's controller; each goes out
    // in its turn, after every output that began before the hold was set.
    std::function<void()> openrgb_part, hid_part;
    if (target.empty() || target == "global") {
        openrgb_part = [&] { solid_each([&](const ArgbDevice&) { return colour; }); };
        if (board_hid) hid_part = [&] { hid_board_test_colours(out, colour, [](std::uint32_t) { return true; }); };
    } else if (target.starts_with(MOBO_ZONE_TARGET)) {
        const std::optional<std::uint32_t> n = mobo_zone_number(std::string_view(target).substr(MOBO_ZONE_TARGET.size()));
        if (!n) return;
        openrgb_part = [&, n] {
            for (const ArgbDevice& d : state.devices) {
                const std::optional<OpenRgbTarget> t = openrgb_target(state, d);
                if (!t) continue;
                if (argb_records::device_kind(d) != argb_records::DeviceKind::Board) {
                    openrgb_solid(out, t->index, target_leds(*t, leds_of(d)), BLACK);
                    continue;
                }
                std::vector<ColorValue> list;
                for (const ArgbZone& z : d.zones)
                    list.insert(list.end(), target_zone_leds(*t, d, z.index, std::max<std::size_t>(z.led_count, 1)),
                                z.index == *n ? colour : BLACK);
                fit_colours(list, target_leds(*t, list.size()), [](std::size_t) { return BLACK; });
                if (out.openrgb_update_leds) out.openrgb_update_leds(t->index, list);
            }
        };
        if (board_hid && *n < argb_hardware::HID_BOARD_ZONES)
            hid_part = [&, n] { hid_board_test_colours(out, colour, [n](std::uint32_t zone) { return zone == *n; }); };
    } else if (target.find("ram") != std::string::npos) {
        openrgb_part = [&] {
            // The memory modules sit at controllers 0 and 1 unless the server described either
            // as another kind of device; a module it describes elsewhere is lit where it is.
            for (std::uint32_t i : {0u, 1u})
                if (auto t = openrgb_target_at(state, i, argb_records::DeviceKind::Memory))
                    openrgb_solid(out, i, target_leds(*t, kMemoryTestLeds), colour);
            for (const ArgbDevice& d : state.devices) {
                if (argb_records::device_kind(d) != argb_records::DeviceKind::Memory || !d.openrgb_index ||
                    *d.openrgb_index < 2)
                    continue;
                if (auto t = openrgb_target(state, d))
                    openrgb_solid(out, t->index, target_leds(*t, std::max<std::size_t>(d.led_count, kMemoryTestLeds)),
                                  colour);
            }
        };
    } else {
        openrgb_part = [&] { solid_each([&](const ArgbDevice& d) { return d.id == target ? colour : BLACK; }); };
        if (board_hid) hid_part = [&] { hid_board_test_colours(out, colour, [](std::uint32_t) { return false; }); };
    }
    run_as_one_output(services, [&] {
        statics.OUTPUT_ORDER.openrgb.send_in_turn(openrgb_part);
        if (hid_part) statics.OUTPUT_ORDER.hid.send_in_turn(hid_part);
    });
}

ArgbState apply_ram_led_colors(const std::string& device_id, const std::vector<std::string>& colors) {
    return apply_ram_led_colors(argb_statics(), process_argb_services(), device_id, colors);
}

ArgbState apply_single_led(const std::string& device_id, std::optional<std::uint32_t> zone_idx, std::uint32_t led_idx,
                           const std::string& color) {
    return apply_single_led(argb_statics(), process_argb_services(), device_id, zone_idx, led_idx, color);
}

void send_calibration_test_signal(const std::string& target, const std::string& hex_color) {
    send_calibration_test_signal(argb_statics(), process_argb_services(), target, hex_color);
}

}  // namespace halvex::argb
