#include "argb/lighting_catalog_refresh.hpp"

#include <algorithm>
#include <optional>
#include <mutex>

#include "argb/calibration_hold.hpp"
#include "argb/central_apply.hpp"
#include "argb/direct_led_commands.hpp"
#include "argb/lighting_setters.hpp"
#include "argb_records/device_identity.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "platform/env_number.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace {

// Reads the server's controllers when the state came from a server that still answers, and
// tells whether they changed since.
bool server_layout_changed() {
    if (!argb_hardware::openrgb_server_answers()) return false;
    auto described_now = [] {
        argb_records::ArgbState held;  // only the devices read from the server
        auto lock = argb_statics().ARGB_STATE.lock();
        if (lock.poisoned() || !lock->has_value()) return held;
        for (const auto& d : (*lock)->devices)
            if (d.openrgb_zone_leds) {
                argb_records::ArgbDevice& kept = held.devices.emplace_back();
                kept.category = d.category;
                kept.openrgb_index = d.openrgb_index;
                kept.openrgb_zone_leds = d.openrgb_zone_leds;
                for (const auto& z : d.zones) kept.zones.emplace_back().is_resizable = z.is_resizable;
            }
        return held;
    };
    // Only a resizable zone can change its count under the program; other changes come with
    // the server's device-list notice.
    const argb_records::ArgbState held = described_now();
    if (std::none_of(held.devices.begin(), held.devices.end(), [](const auto& d) {
            return std::any_of(d.zones.begin(), d.zones.end(), [](const auto& z) { return z.is_resizable; });
        }))
        return false;
    // On the connection the program holds: a re-read every few seconds makes no connections.
    // A server that describes no controllers now has let them all go (one that re-serves another
    // server whose connection it lost, and that tells its clients nothing): when they come
    // back they are made anew, and the catalog must have seen them go to know it.
    bool none_described = false;
    argb_hardware::OpenRgbDevices read = argb_hardware::reread_openrgb_devices(&none_described);
    if (none_described) return true;
    return read && layout_differs(described_now(), *read);
}

template <typename Record>
void carry_look(const Record& from, Record& to) {
    to.current_color = from.current_color;
    to.target_color = from.target_color;
    to.mode = from.mode;
    to.brightness = from.brightness;
    to.is_enabled = from.is_enabled;
    to.channel_order = from.channel_order;
    to.r_gain = from.r_gain;
    to.g_gain = from.g_gain;
    to.b_gain = from.b_gain;
}

void carry_led_colours(const std::vector<argb_records::ArgbLed>& from, std::vector<argb_records::ArgbLed>& to) {
    for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) to[i].color = from[i].color;
}

// A zone count the zone command set (or one taken from the server since), on the zone read
// afresh (whose settings were carried); answers whether the zone's count is other than the one
// kept. A device the program made up keeps its count: no server holds another. For a device the
// server describes it depends on why it was read. The device may have come back (a new
// connection, a device-list notice, a device that left and returned): a server that holds
// another count lost the one kept, and is sent it again. The watch's re-read found the count
// changed on the connection held: another client resized the zone (or the server made it anew
// and said nothing; the two look alike), so the server's count is taken, and kept from then on.
bool keep_set_led_count(const ArgbServices& services, CatalogRead cause, const argb_records::ArgbZone& held,
                        argb_records::ArgbState& fresh, argb_records::ArgbDevice& d, argb_records::ArgbZone& z) {
    if (!held.led_count_set || !z.is_resizable) return false;
    z.led_count_set = true;
    const bool described = d.openrgb_index && d.openrgb_zone_leds && z.index < d.openrgb_zone_leds->size();
    if (described && cause == CatalogRead::ZoneCountsChanged) return z.led_count != held.led_count;
    const std::uint32_t n = z.led_count == held.led_count ? z.led_count : resize_zone_leds(fresh, d, z, held.led_count);
    if (!described) return false;
    std::uint32_t& server = (*d.openrgb_zone_leds)[z.index];
    if (server == n) return false;
    if (services.openrgb_resize_zone) services.openrgb_resize_zone(*d.openrgb_index, z.index, n);
    server = n;
    return false;
}

// A device's own settings, its zones' (found by index), LED colours and the counts the zone
// command set, from the device it was (`held`) onto the device read afresh. Answers whether a
// kept count gave way to the server's.
bool carry_device(const ArgbServices& services, CatalogRead cause, const argb_records::ArgbDevice& held,
                  argb_records::ArgbState& fresh, argb_records::ArgbDevice& d) {
    carry_look(held, d);
    d.speed = held.speed;
    bool taken = false;
    for (auto& z : d.zones) {
        if (const argb_records::ArgbZone* zone = argb_records::zone_with_index(held, z.index)) {
            carry_look(*zone, z);
            taken = keep_set_led_count(services, cause, *zone, fresh, d, z) || taken;
            carry_led_colours(zone->leds, z.leds);
            continue;
        }
        // A zone the device did not have follows the device, as the device command leaves it.
        z.mode = d.mode;
        z.target_color = z.current_color = d.target_color;
        z.brightness = d.brightness;
        for (auto& led : z.leds) led.color = d.target_color;
    }
    // After the zones: a count kept makes the device's own list again.
    carry_led_colours(held.leds, d.leds);
    return taken;
}

// The settings the old state holds, over the fresh one: the global ones, and each device's on
// the same device (argb_records::match_devices), also those whose save is still on its way. A
// device the server identifies that was not in the old state (or only as one the program made
// up) takes back the settings it left with earlier in the run, if it did (`departed`); a device
// of the old state that nothing takes leaves with its settings into `departed`. Answers whether
// a kept count gave way to the server's.
bool carry_settings(const ArgbServices& services, CatalogRead cause, const argb_records::ArgbState& old,
                    argb_records::ArgbState& fresh, DepartedDevices* departed) {
    fresh.sync_all = old.sync_all;
    fresh.global_mode = old.global_mode;
    fresh.global_color = old.global_color;
    fresh.global_brightness = old.global_brightness;
    fresh.global_speed = old.global_speed;
    fresh.channel_order = old.channel_order;
    fresh.r_gain = old.r_gain;
    fresh.g_gain = old.g_gain;
    fresh.b_gain = old.b_gain;
    fresh.current_thermal_color = old.current_thermal_color;
    const auto same = argb_records::match_devices(argb_records::device_marks(old.devices),
                                                  argb_records::device_marks(fresh.devices));
    std::vector<bool> stayed(old.devices.size(), false);
    bool taken = false;
    for (std::size_t i = 0; i < fresh.devices.size(); ++i) {
        argb_records::ArgbDevice& d = fresh.devices[i];
        if (same[i]) stayed[*same[i]] = true;
        std::optional<argb_records::ArgbDevice> back;
        if (departed && d.server_identity && (!same[i] || !old.devices[*same[i]].server_identity))
            back = departed->take_back(*d.server_identity);
        const argb_records::ArgbDevice* held = back ? &*back : same[i] ? &old.devices[*same[i]] : nullptr;
        // A device back sends its kept count again whatever the read: the server never had it.
        if (held) taken = carry_device(services, back ? CatalogRead::Asked : cause, *held, fresh, d) || taken;
        // As it would have from the global command, had it been there.
        if ((!held || back) && fresh.sync_all) take_global_settings(fresh, d);
    }
    if (!departed) return taken;
    for (std::size_t j = 0; j < old.devices.size(); ++j)
        if (!stayed[j]) departed->remember(old.devices[j]);
    return taken;
}

// Whether the controllers the server describes now, by index, are other than those the old
// state was read from: another number of them, or another device at an index.
bool controllers_replaced(const argb_records::ArgbState& old, const argb_records::ArgbState& fresh) {
    auto read = [](const argb_records::ArgbState& s) {
        std::vector<const argb_records::ArgbDevice*> out;
        for (const auto& d : s.devices)
            if (d.server_identity && d.openrgb_index) out.push_back(&d);
        std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return *a->openrgb_index < *b->openrgb_index; });
        return out;
    };
    const auto before = read(old), now = read(fresh);
    if (before.size() != now.size()) return true;
    for (std::size_t i = 0; i < now.size(); ++i)
        if (*now[i]->openrgb_index != *before[i]->openrgb_index ||
            !argb_records::same_server_device(*now[i]->server_identity, *before[i]->server_identity))
            return true;
    return false;
}

}  // namespace

std::optional<LightingClock::time_point> push_lighting_follow_up(ArgbStatics& statics, const ArgbServices& services,
                                                                 const argb_records::ArgbState& state) {
    const std::optional<LightingClock::time_point> hold = calibration_hold_deadline(statics);
    if (hold && lighting_now(services) < *hold) {
        // The test's colour, on what the server describes now: the test may have gone out
        // before the server was found, and landed nowhere.
        if (auto test = last_calibration_test(statics))
            send_calibration_test_colour(statics, services, state, test->target, parse_hex_color(test->hex_color));
        return hold;
    }
    // The lighting worker sends the state as it stands when its turn comes.
    request_background_apply(statics, services);
    return std::nullopt;
}

std::optional<LightingClock::time_point> refresh_lighting_catalog(ArgbStatics& statics, const ArgbServices& services,
                                                                  argb_hardware::HardwareScanStatics* scan_statics,
                                                                  CatalogRead cause) {
    auto lock = statics.ARGB_STATE.lock();
    // Emptied only with the state held, as every scan runs: a scan under way when this refresh
    // was asked for (a rescan's, which read the server while its list changed) may not fill the
    // cache this refresh then reads from; the refresh scans after it, afresh.
    if (scan_statics) {
        auto scan = scan_statics->HARDWARE_SCAN_CACHE.lock();
        if (!scan.poisoned()) scan->reset();
    }
    if (lock.poisoned()) platform::throw_failure("the lighting state lock is poisoned");
    if (!lock->has_value()) return std::nullopt;
    argb_records::ArgbState state = build_initial_argb_state(services);
    // The settings the state holds carry over, as a save and a read would carry them, also those
    // whose save is still on its way.
    const argb_records::ArgbState& old = **lock;
    bool count_taken = false;
    {
        auto departed = statics.DEPARTED_DEVICES.lock();
        count_taken = carry_settings(services, cause, old, state, departed.poisoned() ? nullptr : &*departed);
    }
    // A server whose list changed made its controllers anew, in their hardware's modes (one that
    // re-serves another server makes them anew when that one comes back, and tells its own
    // clients nothing): every device is switched again, as on a new connection. So is a zone
    // count the re-read found changed: another client's resize leaves the device as it was, but
    // a server that made it anew at another count and said nothing looks just the same.
    const bool made_anew = controllers_replaced(old, state) || cause == CatalogRead::ZoneCountsChanged;
    if (made_anew && services.reset_openrgb_custom_modes) services.reset_openrgb_custom_modes();
    mark_argb_state_changed(statics, state);
    *lock = argb_records::clone_argb_state(state);
    publish_argb_state(statics, state);
    // The saved settings follow a count taken from the server, as they follow the zone command's.
    if (count_taken && services.spawn_config_save) services.spawn_config_save(state);
    return push_lighting_follow_up(statics, services, state);
}

void keep_set_led_counts(const ArgbServices& services, const argb_records::ArgbState& old, argb_records::ArgbState& fresh) {
    const auto same = argb_records::match_devices(argb_records::device_marks(old.devices),
                                                  argb_records::device_marks(fresh.devices));
    for (std::size_t i = 0; i < fresh.devices.size(); ++i) {
        if (!same[i]) continue;
        const argb_records::ArgbDevice& held = old.devices[*same[i]];
        argb_records::ArgbDevice& d = fresh.devices[i];
        for (auto& z : d.zones)
            if (const argb_records::ArgbZone* zone = argb_records::zone_with_index(held, z.index))
                (void)keep_set_led_count(services, CatalogRead::ZoneCountsChanged, *zone, fresh, d, z);
    }
}

std::optional<LightingClock::time_point> push_stored_lighting(ArgbStatics& statics, const ArgbServices& services) {
    auto lock = statics.ARGB_STATE.lock();
    if (lock.poisoned()) platform::throw_failure("the lighting state lock is poisoned");
    if (!lock->has_value()) return std::nullopt;
    if (services.openrgb_connected) (*lock)->openrgb_connected = services.openrgb_connected();
    return push_lighting_follow_up(statics, services, **lock);
}

HoldEnd hold_end(std::optional<LightingClock::time_point> stored, LightingClock::time_point owed) {
    if (!stored) return {};                       // ended by a setter, which pushed its state
    if (*stored > owed) return {false, stored};   // a later test holds the lights now
    return {true, std::nullopt};
}

bool layout_differs(const argb_records::ArgbState& state, const std::vector<argb_records::ArgbDevice>& read) {
    std::size_t held = 0;
    for (const auto& d : state.devices) held += d.openrgb_zone_leds ? 1 : 0;
    std::size_t described = 0;
    for (const auto& r : read) {
        if (!r.openrgb_zone_leds) continue;
        ++described;
        auto same = std::find_if(state.devices.begin(), state.devices.end(), [&](const auto& d) {
            return d.openrgb_zone_leds && d.openrgb_index == r.openrgb_index;
        });
        if (same == state.devices.end() || same->category != r.category || *same->openrgb_zone_leds != *r.openrgb_zone_leds)
            return true;
    }
    return described != held;
}

LightingFollowThread::LightingFollowThread(LightingFollowWork work, std::chrono::milliseconds watch_interval,
                                           std::chrono::milliseconds first_gap, std::chrono::milliseconds gap_limit)
    : work_(std::move(work)), watch_interval_(watch_interval), gap_(first_gap, gap_limit), thread_("lighting-catalog") {}

void LightingFollowThread::start_locked() {
    // Started once: its run ends only with the stop.
    if (stopping_ || started_ > 0) return;
    const bool started = thread_
                             .start([this](const platform::OwnedThread::Control& control) {
                                 platform::run_guarded("lighting_catalog_refresh", [&] { run(control); });
                             })
                             .has_value();
    if (!started) platform::throw_failure("failed to spawn thread");
    ++started_;
}

void LightingFollowThread::ensure_started() {
    std::lock_guard lock(mutex_);
    start_locked();
}

void LightingFollowThread::request_refresh() {
    {
        std::lock_guard lock(mutex_);
        refresh_wanted_ = true;
        start_locked();
    }
    thread_.wake();
}

void LightingFollowThread::request_follow_up() {
    {
        std::lock_guard lock(mutex_);
        follow_wanted_ = true;
        start_locked();
    }
    thread_.wake();
}

void LightingFollowThread::ask_to_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.request_stop();
}

void LightingFollowThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.close();
}

std::uint64_t LightingFollowThread::threads_started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool LightingFollowThread::rest_until(const platform::OwnedThread::Control& control, LightingClock::time_point until) {
    // Requests made meanwhile wait for the rest's end: their wake-ups only cut a wait short.
    while (LightingClock::now() < until)
        if (!control.wait_until(until)) return false;
    return true;
}

std::optional<LightingClock::time_point> LightingFollowThread::refresh_spaced(const platform::OwnedThread::Control& control,
                                                                             CatalogRead cause) {
    const auto started = LightingClock::now();
    const auto& refresh =
        cause == CatalogRead::ZoneCountsChanged && work_.refresh_after_watch ? work_.refresh_after_watch : work_.refresh;
    auto held = refresh ? refresh() : std::nullopt;
    // A server whose controllers could not be read is read once a gap, which grows while they
    // stay unread; one that answers that it has none (it re-serves another server, which is
    // away) is read again every watch interval: its list comes back when that one does.
    const bool read = !work_.layout_current || work_.layout_current();
    const bool none = !read && work_.server_lists_none && work_.server_lists_none();
    if (read || none) gap_.reset();
    else (void)gap_.take();
    (void)rest_until(control, started + (none ? watch_interval_ : gap_.pause()));
    return held;
}

void LightingFollowThread::run(const platform::OwnedThread::Control& control) {
    auto now = [&] { return work_.now ? work_.now() : LightingClock::now(); };
    auto ask = [](const std::function<bool()>& f) { return f && f(); };
    // A push that a calibration test's hold held back: owed once the hold's deadline passes.
    std::optional<LightingClock::time_point> owed;
    for (;;) {
        bool refresh = false, follow = false;
        auto until = LightingClock::now() + watch_interval_;
        if (owed) until = std::min(until, LightingClock::now() + (*owed - now()));
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                refresh = std::exchange(refresh_wanted_, false);
                follow = std::exchange(follow_wanted_, false);
            }
            // A request sets its flag before its wake-up: none is missed between the two.
            if (refresh || follow || LightingClock::now() >= until) break;
            if (!control.wait_until(until)) return;
        }
        // While the connection watch looks for a server there is none to read or push to: the
        // watch asks again once it has one. (A refresh would only wait for a server under the
        // lighting state's lock.)
        if (ask(work_.server_looked_for)) refresh = follow = false;
        // A server that answers but whose controllers could not be read yet (one still in its
        // detection) is read again without waiting for the next send; so is one a follow-up is
        // for, when the catalog was not read from it.
        const bool unread = !ask(work_.server_looked_for) && ask(work_.server_answers) && !ask(work_.layout_current);
        if (refresh || unread || (follow && !ask(work_.layout_current))) {
            owed = refresh_spaced(control);
            continue;
        }
        if (follow) {
            owed = work_.push_stored ? work_.push_stored() : std::nullopt;
            continue;
        }
        if (owed && now() >= *owed) {
            const HoldEnd end = hold_end(work_.hold_deadline ? work_.hold_deadline() : std::nullopt, *owed);
            owed = end.wait_until;
            if (end.push && work_.push_stored) owed = work_.push_stored();
            continue;
        }
        if (owed) continue;  // woken early: the hold is still on
        if (!ask(work_.server_looked_for) && ask(work_.layout_changed)) owed = refresh_spaced(control, CatalogRead::ZoneCountsChanged);
    }
}

LightingFollowWork process_lighting_follow_work() {
    LightingFollowWork work;
    work.refresh = [] {
        return refresh_lighting_catalog(argb_statics(), process_argb_services(), &argb_hardware::hardware_scan_statics());
    };
    work.refresh_after_watch = [] {
        return refresh_lighting_catalog(argb_statics(), process_argb_services(), &argb_hardware::hardware_scan_statics(),
                                        CatalogRead::ZoneCountsChanged);
    };
    work.push_stored = [] { return push_stored_lighting(argb_statics(), process_argb_services()); };
    work.layout_current = [] { return argb_hardware::openrgb_layout_current(); };
    work.server_answers = [] { return argb_hardware::openrgb_server_answers(); };
    work.server_looked_for = [] { return argb_hardware::openrgb_client().looking(); };
    work.server_lists_none = [] { return argb_hardware::openrgb_client().server_lists_none(); };
    work.layout_changed = [] { return server_layout_changed(); };
    work.hold_deadline = [] { return calibration_hold_deadline(argb_statics()); };
    work.now = [] { return lighting_now(process_argb_services()); };
    return work;
}

namespace {

LightingFollowThread& process_follow_thread() {
    static LightingFollowThread thread(process_lighting_follow_work(), [] {
        const auto ms = platform::env_whole_number(platform::process_env, "HALVEX_OPENRGB_REREAD_MS", 600000);
        return ms && *ms > 0 ? std::chrono::milliseconds(*ms) : kCatalogWatchInterval;
    }());
    return thread;
}

}  // namespace

void ensure_lighting_catalog_watch() { process_follow_thread().ensure_started(); }
void request_lighting_catalog_refresh() { process_follow_thread().request_refresh(); }
void request_lighting_follow_up() { process_follow_thread().request_follow_up(); }
void ask_lighting_catalog_watch_to_stop() { process_follow_thread().ask_to_stop(); }
void stop_lighting_catalog_watch() { process_follow_thread().stop(); }

}  // namespace halvex::argb
