#include "argb/lighting_catalog_refresh.hpp"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

#include "argb/lighting_setters.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::argb {
namespace {

struct RefreshRequests {
    std::mutex mutex;
    std::condition_variable wanted_changed;
    bool wanted = false;
    bool thread_started = false;
};

RefreshRequests& refresh_requests() {
    static RefreshRequests requests;
    return requests;
}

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
    argb_hardware::OpenRgbDevices read = argb_hardware::enumerate_openrgb_devices();
    return read && layout_differs(described_now(), *read);
}

[[noreturn]] void refresh_loop(RefreshRequests& requests) {
    auto gap = kCatalogRefreshGap;
    for (;;) {
        bool wanted = false;
        {
            std::unique_lock lock(requests.mutex);
            wanted = requests.wanted_changed.wait_for(lock, kCatalogWatchInterval, [&] { return requests.wanted; });
            requests.wanted = false;
        }
        // A server that answers but whose controllers could not be read yet (one still in its
        // detection) is read again without waiting for the next send.
        if (!wanted && argb_hardware::openrgb_server_answers() && !argb_hardware::openrgb_layout_current()) wanted = true;
        if (!wanted && !server_layout_changed()) continue;
        const auto started = std::chrono::steady_clock::now();
        refresh_lighting_catalog(argb_statics(), process_argb_services(), &argb_hardware::hardware_scan_statics());
        // A server that keeps asking (one that lists no controllers) is read once a gap, which
        // grows while its controllers stay unread.
        gap = argb_hardware::openrgb_layout_current() ? kCatalogRefreshGap : std::min(gap * 2, kCatalogRefreshGapLimit);
        std::this_thread::sleep_until(started + gap);
    }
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

// The settings the old state holds, over the fresh one: the global ones, and each device's
// (found by id) and zone's (found by index) own, LED colours included, also those whose save
// is still on its way.
void carry_settings(const argb_records::ArgbState& old, argb_records::ArgbState& fresh) {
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
    for (auto& d : fresh.devices) {
        auto held = std::find_if(old.devices.begin(), old.devices.end(), [&](const auto& o) { return o.id == d.id; });
        if (held == old.devices.end()) {
            // As it would have from the global command, had it been there.
            if (fresh.sync_all) take_global_settings(fresh, d);
            continue;
        }
        carry_look(*held, d);
        d.speed = held->speed;
        carry_led_colours(held->leds, d.leds);
        for (auto& z : d.zones) {
            auto zone = std::find_if(held->zones.begin(), held->zones.end(), [&](const auto& o) { return o.index == z.index; });
            if (zone != held->zones.end()) {
                carry_look(*zone, z);
                carry_led_colours(zone->leds, z.leds);
                continue;
            }
            // A zone the device did not have follows the device, as the device command leaves it.
            z.mode = d.mode;
            z.target_color = z.current_color = d.target_color;
            z.brightness = d.brightness;
            for (auto& led : z.leds) led.color = d.target_color;
        }
    }
}

}  // namespace

void refresh_lighting_catalog(ArgbStatics& statics, const ArgbServices& services,
                              argb_hardware::HardwareScanStatics* scan_statics) {
    if (scan_statics) {
        auto scan = scan_statics->HARDWARE_SCAN_CACHE.lock();
        if (!scan.poisoned()) scan->reset();
    }
    auto lock = statics.ARGB_STATE.lock();
    if (lock.poisoned()) platform::fatal_error("the lighting state lock is poisoned");
    if (!lock->has_value()) return;
    argb_records::ArgbState state = build_initial_argb_state(services);
    // The settings the state holds carry over, as a save and a read would carry them, also those
    // whose save is still on its way.
    const argb_records::ArgbState& old = **lock;
    carry_settings(old, state);
    mark_argb_state_changed(statics, state);
    *lock = argb_records::clone_argb_state(state);
    publish_argb_state(statics, state);
    if (services.push_state_to_hardware) services.push_state_to_hardware(state);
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

namespace {

void start_refresh_thread(RefreshRequests& requests) {
    try {
        std::thread([&requests] {
            platform::name_this_thread("lighting-catalog");
            platform::run_guarded("lighting_catalog_refresh", [&] { refresh_loop(requests); });
        }).detach();
    } catch (const std::system_error&) {
        platform::fatal_error("failed to spawn thread");
    }
}

}  // namespace

void ensure_lighting_catalog_watch() {
    RefreshRequests& requests = refresh_requests();
    bool start = false;
    {
        std::lock_guard lock(requests.mutex);
        start = !std::exchange(requests.thread_started, true);
    }
    if (start) start_refresh_thread(requests);
}

void request_lighting_catalog_refresh() {
    RefreshRequests& requests = refresh_requests();
    bool start = false;
    {
        std::lock_guard lock(requests.mutex);
        requests.wanted = true;
        start = !std::exchange(requests.thread_started, true);
    }
    requests.wanted_changed.notify_one();
    if (start) start_refresh_thread(requests);
}

}  // namespace halvex::argb
