#include "argb/direct_led_commands.hpp"

#include <algorithm>
#include <functional>

#include "argb/calibration_hold.hpp"
#include "argb/calibration_target.hpp"
#include "argb/central_apply.hpp"
#include "argb/lighting_route.hpp"
#include "argb/lighting_settings_rule.hpp"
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

// One direct send (a partial output) in its turn on its way, as one output; dropped when
// something made from a newer state went out that way meanwhile.
void send_in_order_on(ArgbStatics& statics, const ArgbServices& services, OutputSink sink, std::uint64_t generation,
                      const std::function<void()>& send) {
    run_as_one_output(services, [&] { (void)statics.OUTPUT_ORDER.of(sink).send_part_in_order(generation, send); });
}

// Zones whose LEDs a LED command sets: marked "custom", so that they show their LEDs' own
// colours while the device's other zones keep their own modes. A zone that did not show its LEDs
// yet has them all take the colour it showed (the thermal colour, its base colour), so that the
// LEDs not set keep what they show. What each zone showed is found before any is marked, as a
// mark changes what the device's other zones show. Called before the command changes the state.
void take_zones_by_hand(const ArgbState& state, ArgbDevice& device, const std::vector<ArgbZone*>& zones) {
    std::vector<std::optional<std::string>> shown;
    shown.reserve(zones.size());
    for (const ArgbZone* zone : zones)
        shown.push_back(zone_mode(state, device, *zone) != CUSTOM_MODE ? std::optional(still_color_text(state, device, *zone))
                                                                       : std::nullopt);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        ArgbZone& zone = *zones[i];
        if (shown[i]) {
            zone.current_color = *shown[i];
            for (auto& led : zone.leds) led.color = *shown[i];
        }
        zone.mode = std::string(CUSTOM_MODE);
    }
}

// The zones a whole-device list of n colours reaches (colour k goes to LED k counted across the
// zones), the first zone always.
std::vector<ArgbZone*> zones_reached(ArgbDevice& device, std::size_t n) {
    std::vector<ArgbZone*> reached;
    std::size_t first_led = 0;
    for (ArgbZone& zone : device.zones) {
        if (!reached.empty() && first_led >= n) break;
        reached.push_back(&zone);
        first_led += zone.leds.size();
    }
    return reached;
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
        ArgbDevice* d = device_with_id(*state, device_id);
        if (d) take_zones_by_hand(*state, *d, zones_reached(*d, colors.size()));
        state->sync_all = false;
        mark_argb_state_changed(statics, *state);
        if (d) {
            d->mode = std::string(CUSTOM_MODE);
            argb_records::set_device_led_colors(*d, colors);
            // The device's own list beyond the colours shows what the zones' LEDs show.
            for (std::size_t k = colors.size(); k < d->leds.size(); ++k)
                if (const argb_records::ArgbLed* led = argb_records::zone_led_at(*d, k)) d->leds[k].color = led->color;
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
        publish_argb_state(statics, copy);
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

    ArgbState copy;
    LightingRoute route;
    {
        auto state = lock_argb_state(statics, services);
        ArgbDevice* d = device_with_id(*state, device_id);
        if (d) {
            route = lighting_route(*state, *d);
            if (ArgbZone* z = zone_with_index(*d, zone)) {
                take_zones_by_hand(*state, *d, {z});
                const std::optional<argb_hardware::HidBoardZone> hid = argb_hardware::hid_board_zone(zone);
                if (route.way == LightingRoute::Way::BoardOverHid && hid && !hid->led_stream) {
                    // The controller shows this zone in one colour: every LED of it takes it.
                    for (auto& led : z->leds) led.color = text;
                    z->current_color = text;
                } else if (led_idx < z->leds.size()) {
                    z->leds[led_idx].color = text;
                }
            }
            d->mode = std::string(CUSTOM_MODE);
            d->leds.clear();
            for (const auto& zz : d->zones) d->leds.insert(d->leds.end(), zz.leds.begin(), zz.leds.end());
        } else {
            // An id no device has goes where a device of that id alone would.
            ArgbDevice unknown;
            unknown.id = device_id;
            route = lighting_route(*state, unknown);
        }
        state->sync_all = false;
        mark_argb_state_changed(statics, *state);
        copy = argb_records::clone_argb_state(*state);
        // What a reader is shown while someone else holds the state is this from now on.
        publish_argb_state(statics, copy);
    }

    const ArgbDevice* d = device_with_id(copy, device_id);
    const ArgbZone* z = d ? zone_with_index(*d, zone) : nullptr;
    if (route.way == LightingRoute::Way::Nowhere) {
        // Nothing to send.
    } else if (d && (z || route.way != LightingRoute::Way::BoardOverHid)) {
        // The device (of a board the zone) as the central apply sends it: what the state says.
        const bool board = route.way != LightingRoute::Way::DeviceOverOpenRgb;
        send_in_order_on(statics, services, route.sink(), copy.generation,
                         [&] { send_device_as_pushed(services.output, copy, *d, board ? z : nullptr); });
    } else {
        // A motherboard controller the state has no such zone of: the whole header or zone
        // takes the colour, with the global calibration.
        const DeviceCalibration cal = own_calibration(copy);
        const ColorValue shown =
            apply_channel_calibration(parse_hex_color(text), cal.channel_order, cal.r_gain, cal.g_gain, cal.b_gain);
        send_in_order_on(statics, services, OutputSink::Hid, copy.generation,
                         [&] { hid_board_zone_colour(services.output, zone, shown, 1.0f); });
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
    schedule_calibration_hold_end(statics, services);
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
    using Kind = CalibrationTarget::Kind;
    const CalibrationTarget aim = calibration_target(target);
    switch (aim.kind) {
        case Kind::Nothing: return;
        case Kind::Everything:
            openrgb_part = [&] { solid_each([&](const ArgbDevice&) { return colour; }); };
            if (board_hid) hid_part = [&] { hid_board_test_colours(out, colour, [](std::uint32_t) { return true; }); };
            break;
        case Kind::BoardZone:
            openrgb_part = [&] {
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
                                    z.index == aim.zone ? colour : BLACK);
                    fit_colours(list, target_leds(*t, list.size()), [](std::size_t) { return BLACK; });
                    if (out.openrgb_update_leds) out.openrgb_update_leds(t->index, list);
                }
            };
            if (board_hid && aim.zone < argb_hardware::HID_BOARD_ZONES)
                hid_part = [&] { hid_board_test_colours(out, colour, [&](std::uint32_t zone) { return zone == aim.zone; }); };
            break;
        case Kind::Memory:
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
            break;
        case Kind::Device:
            openrgb_part = [&] { solid_each([&](const ArgbDevice& d) { return d.id == target ? colour : BLACK; }); };
            if (board_hid) hid_part = [&] { hid_board_test_colours(out, colour, [](std::uint32_t) { return false; }); };
            break;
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
