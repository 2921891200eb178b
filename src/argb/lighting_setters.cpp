#include "argb/lighting_setters.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "argb/argb_config_file.hpp"
#include "argb/calibration_target.hpp"
#include "argb_records/device_kind.hpp"
#include "argb_records/led_limits.hpp"
#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

namespace halvex::argb {
namespace {

using argb_records::device_with_id;
using argb_records::zone_with_index;

float clamp_unit(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }  // NaN becomes 0
std::uint32_t clamp_speed(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, 10); }

// A made-up LED name is the zone's name, " #" and the number, within the LED names' bound.
constexpr std::size_t kMadeUpLedNameBytes = argb_records::MAX_LED_NAME_BYTES - 6;

// The most LEDs the zone may have: the zone cap, what its device has left beside the zone's own
// LEDs, and what the controllers a server describes have left of the total. The budget is the
// real controllers': devices no server describes (made up by the catalog) take none of it.
std::uint32_t resize_room(const argb_records::ArgbState& s, const argb_records::ArgbDevice& d,
                          const argb_records::ArgbZone& zone) {
    std::uint64_t device = 0, total = 0;
    for (const auto& z : d.zones)
        if (&z != &zone) device += z.led_count;
    for (const auto& other : s.devices)
        if (&other != &d && other.openrgb_zone_leds) total += other.led_count;
    if (d.openrgb_zone_leds) total += device;
    auto left = [](std::uint32_t cap, std::uint64_t used) {
        return used >= cap ? 0u : static_cast<std::uint32_t>(cap - used);
    };
    const std::uint32_t room = std::min(left(argb_records::MAX_DEVICE_LEDS, device),
                                        d.openrgb_zone_leds ? left(argb_records::MAX_TOTAL_LEDS, total)
                                                            : argb_records::MAX_TOTAL_LEDS);
    return std::min(argb_records::MAX_ZONE_LEDS, room);
}

// The device's LED count: the sum of its zones'.
void sum_device_leds(argb_records::ArgbDevice& d) {
    std::uint64_t total = 0;
    for (const auto& z : d.zones) total += z.led_count;
    d.led_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

template <typename T>
void calibrate(T& target, const std::string& order, float r, float g, float b) {
    target.channel_order = order;
    target.r_gain = r;
    target.g_gain = g;
    target.b_gain = b;
}

// Refuses a calibration whose target does not name a device called device_name (when one is
// given) now: `found` is the device it names, if any. The names are shown within the bound of
// the names the state keeps, however long the caller's.
void expect_device_named(const std::string& target, const argb_records::ArgbDevice* found,
                         const std::optional<std::string>& device_name) {
    if (!device_name || (found && found->name == *device_name)) return;
    using argb_records::bounded_name;
    throw CalibrationTargetMoved(
        "The calibration target " + target + " no longer names " + bounded_name(*device_name, argb_records::MAX_NAME_BYTES) +
        (found ? " (it names " + bounded_name(found->name, argb_records::MAX_NAME_BYTES) + " now)" : " (it names no device now)") +
        ": nothing was calibrated");
}

// Every setter's frame around its change: starts the effect engine when it is not running,
// changes the state under its lock and copies it, drops a held calibration test, saves the copy
// (waiting for the save, or handing it to the save worker) and pushes it to the hardware.
template <typename Change>
argb_records::ArgbState run_setter(ArgbStatics& statics, const ArgbServices& services, bool save_and_wait, Change change) {
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    argb_records::ArgbState copy;
    std::exception_ptr failure;
    {
        auto state = lock_argb_state(statics, services);
        // The change is made on a copy that replaces the state only once it is whole: a change
        // that cannot be made (a zone resized beyond what memory holds) leaves the state as it
        // was, and its lock usable, and fails the command once the lock is released.
        try {
            argb_records::ArgbState changed = argb_records::clone_argb_state(*state);
            change(changed);
            mark_argb_state_changed(statics, changed);
            copy = argb_records::clone_argb_state(changed);
            // What a reader is shown while someone else holds the state is this from now on.
            publish_argb_state(statics, copy);
            *state = std::move(changed);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    {
        auto hold = statics.CALIBRATION_TEST_HOLD.lock();
        if (!hold.poisoned()) *hold = std::nullopt;
    }
    if (save_and_wait) {
        if (services.save_argb_config) services.save_argb_config(copy);
    } else if (services.spawn_config_save) {
        services.spawn_config_save(copy);
    }
    if (services.push_state_to_hardware) services.push_state_to_hardware(copy);
    return copy;
}

}  // namespace

argb_records::ArgbState apply_global_config(ArgbStatics& statics, const ArgbServices& services, bool sync_all,
                              const std::string& mode, const std::string& color, float brightness,
                              std::uint32_t speed) {
    return run_setter(statics, services, false, [&](argb_records::ArgbState& s) {
        s.sync_all = sync_all;
        s.global_mode = mode;
        s.global_color = color;
        s.global_brightness = clamp_unit(brightness);
        s.global_speed = clamp_speed(speed);
        if (!sync_all) return;
        for (auto& d : s.devices) take_global_settings(s, d);
    });
}

void take_global_settings(const argb_records::ArgbState& s, argb_records::ArgbDevice& d) {
    d.mode = s.global_mode;
    d.target_color = s.global_color;
    d.brightness = s.global_brightness;
    d.speed = s.global_speed;
    for (auto& z : d.zones) {
        z.mode = s.global_mode;
        z.target_color = s.global_color;
        z.brightness = s.global_brightness;
        for (auto& led : z.leds) led.color = s.global_color;
    }
    for (auto& led : d.leds) led.color = s.global_color;
}

argb_records::ArgbState apply_device_config(ArgbStatics& statics, const ArgbServices& services, const std::string& device_id,
                              const DeviceChanges& c) {
    return run_setter(statics, services, false, [&](argb_records::ArgbState& s) {
        argb_records::ArgbDevice* d = device_with_id(s, device_id);
        if (!d) return;
        if (c.enabled) d->is_enabled = *c.enabled;
        if (c.mode) {
            d->mode = *c.mode;
            for (auto& z : d->zones) z.mode = *c.mode;
            s.sync_all = false;
        }
        if (c.color) {
            d->target_color = d->current_color = *c.color;
            for (auto& z : d->zones) {
                z.target_color = z.current_color = *c.color;
                for (auto& led : z.leds) led.color = *c.color;
            }
            for (auto& led : d->leds) led.color = *c.color;
            s.sync_all = false;
        }
        if (c.brightness) {
            const float x = clamp_unit(*c.brightness);
            d->brightness = x;
            for (auto& z : d->zones) z.brightness = x;
            s.sync_all = false;
        }
    });
}

std::uint32_t resize_zone_leds(argb_records::ArgbState& s, argb_records::ArgbDevice& d, argb_records::ArgbZone& z,
                               std::uint32_t requested) {
    // Limits in the wrong order still give a count between them.
    const std::uint32_t lo = std::min(z.leds_min, z.leds_max), hi = std::max(z.leds_min, z.leds_max);
    // The LED caps bound the zone's growth as well as the server's maximum does; they never take
    // from it what it has.
    const std::uint32_t n = std::min(std::clamp(requested, lo, hi), std::max(resize_room(s, d, z), z.led_count));
    z.led_count = n;
    z.leds.clear();
    z.leds.reserve(n);
    const std::string prefix = argb_records::bounded_name(z.name, kMadeUpLedNameBytes) + " #";
    for (std::uint32_t j = 0; j < n; ++j)
        z.leds.push_back({j, prefix + std::to_string(static_cast<std::uint64_t>(j) + 1), z.target_color});
    // The device's own list follows its zones again (zone-local numbers), so that per-LED
    // colours and counts read from it match the LEDs it has now.
    d.leds.clear();
    for (const auto& zone : d.zones) d.leds.insert(d.leds.end(), zone.leds.begin(), zone.leds.end());
    sum_device_leds(d);
    return n;
}

argb_records::ArgbState apply_zone_config(ArgbStatics& statics, const ArgbServices& services, const std::string& device_id,
                            std::uint32_t zone_idx, const ZoneChanges& c) {
    return run_setter(statics, services, false, [&](argb_records::ArgbState& s) {
        argb_records::ArgbDevice* d = device_with_id(s, device_id);
        if (!d) return;
        if (argb_records::ArgbZone* z = zone_with_index(*d, zone_idx)) {
            if (c.enabled) z->is_enabled = *c.enabled;
            if (c.mode) {
                z->mode = *c.mode;
                s.sync_all = false;
            }
            if (c.color) {
                z->target_color = z->current_color = *c.color;
                for (auto& led : z->leds) led.color = *c.color;
                s.sync_all = false;
            }
            if (c.brightness) {
                z->brightness = clamp_unit(*c.brightness);
                s.sync_all = false;
            }
            if (c.led_count && z->is_resizable) {
                const std::uint32_t n = resize_zone_leds(s, *d, *z, *c.led_count);
                // Kept while the program runs, whatever the server's catalog says when it is read again.
                z->led_count_set = true;
                if (d->openrgb_index && services.openrgb_resize_zone)
                    services.openrgb_resize_zone(*d->openrgb_index, zone_idx, n);
                // The server applies the resize at once: later colour updates carry n LEDs.
                if (d->openrgb_zone_leds && zone_idx < d->openrgb_zone_leds->size())
                    (*d->openrgb_zone_leds)[zone_idx] = n;
            }
        }
        sum_device_leds(*d);
    });
}

argb_records::ArgbState apply_calibration(ArgbStatics& statics, const ArgbServices& services, const std::string& target,
                            const std::string& channel_order, float r_gain, float g_gain, float b_gain,
                            const std::optional<std::string>& device_name) {
    const std::string order = platform::ascii_upper(channel_order);
    const float r = clamp_unit(r_gain), g = clamp_unit(g_gain), b = clamp_unit(b_gain);
    return run_setter(statics, services, true, [&](argb_records::ArgbState& s) {
        using Kind = CalibrationTarget::Kind;
        const CalibrationTarget aim = calibration_target(target);
        switch (aim.kind) {
            case Kind::Everything: calibrate(s, order, r, g, b); break;
            case Kind::Nothing: break;
            case Kind::BoardZone: {
                auto board = std::find_if(s.devices.begin(), s.devices.end(), [](const argb_records::ArgbDevice& d) {
                    return argb_records::device_kind(d) == argb_records::DeviceKind::Board;
                });
                expect_device_named(target, board == s.devices.end() ? nullptr : &*board, device_name);
                if (board == s.devices.end()) break;
                if (argb_records::ArgbZone* z = zone_with_index(*board, aim.zone)) calibrate(*z, order, r, g, b);
                break;
            }
            case Kind::Memory:
                for (auto& d : s.devices) {
                    if (argb_records::device_kind(d) != argb_records::DeviceKind::Memory) continue;
                    calibrate(d, order, r, g, b);
                    for (auto& z : d.zones) calibrate(z, order, r, g, b);
                }
                break;
            case Kind::Device: {
                argb_records::ArgbDevice* d = device_with_id(s, target);
                expect_device_named(target, d, device_name);
                if (d) {
                    calibrate(*d, order, r, g, b);
                    for (auto& z : d->zones) calibrate(z, order, r, g, b);
                }
                break;
            }
        }
    });
}

argb_records::ArgbState apply_global_config(bool sync_all, const std::string& mode, const std::string& color, float brightness,
                              std::uint32_t speed) {
    return apply_global_config(argb_statics(), process_argb_services(), sync_all, mode, color, brightness, speed);
}
argb_records::ArgbState apply_device_config(const std::string& device_id, const DeviceChanges& changes) {
    return apply_device_config(argb_statics(), process_argb_services(), device_id, changes);
}
argb_records::ArgbState apply_zone_config(const std::string& device_id, std::uint32_t zone_idx, const ZoneChanges& changes) {
    return apply_zone_config(argb_statics(), process_argb_services(), device_id, zone_idx, changes);
}
argb_records::ArgbState apply_calibration(const std::string& target, const std::string& channel_order, float r_gain, float g_gain,
                            float b_gain, const std::optional<std::string>& device_name) {
    return apply_calibration(argb_statics(), process_argb_services(), target, channel_order, r_gain, g_gain, b_gain,
                             device_name);
}

}  // namespace halvex::argb
