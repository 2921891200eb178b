#include "argb/thermal_color.hpp"

#include <cmath>

#include "argb/calibration_hold.hpp"
#include "argb/central_apply.hpp"
#include "argb/lighting_settings_rule.hpp"
#include "platform/log_line.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace {

constexpr float kCoolLimit = 42.0f;
constexpr float kWarmSpan = 30.0f;
constexpr float kHotLimit = 72.0f;
constexpr float kHotSpan = 18.0f;
constexpr float kGreenAtCoolEnd = 230.0f;
constexpr float kGreenShareLost = 0.4f;
constexpr float kGreenAtHotLimit = 138.0f;

std::uint8_t channel(float v) {
    if (!(v > 0.0f)) return 0;
    return static_cast<std::uint8_t>(v >= 255.0f ? 255.0f : std::trunc(v));
}

float unit(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

// Recolours what shows the thermal colour; answers whether anything did.
bool recolour(argb_records::ArgbState& s, const std::string& text) {
    if (s.sync_all) {
        if (s.global_mode != THERMAL_AURA_MODE) return false;
        for (auto& d : s.devices) {
            d.current_color = text;
            for (auto& z : d.zones) {
                z.current_color = text;
                for (auto& led : z.leds) led.color = text;
            }
            for (auto& led : d.leds) led.color = text;
        }
        return true;
    }
    bool any = false;
    for (auto& d : s.devices) {
        const bool device_thermal = d.mode == THERMAL_AURA_MODE;
        if (device_thermal) {
            any = true;
            d.current_color = text;
            for (auto& led : d.leds) led.color = text;
        }
        for (auto& z : d.zones) {
            // A zone that shows its LEDs' own colours (its device left in "custom") keeps them.
            if (zone_mode(s, d, z) == CUSTOM_MODE) continue;
            if (z.mode == THERMAL_AURA_MODE || (z.mode.empty() && device_thermal)) {
                any = true;
                z.current_color = text;
                for (auto& led : z.leds) led.color = text;
            }
        }
    }
    return any;
}

}  // namespace

ColorValue thermal_color(float t) {
    if (t < kCoolLimit) return {0, 230, 255};
    if (t < kHotLimit) {
        const float a = unit((t - kCoolLimit) / kWarmSpan);
        return {channel(a * 255.0f), channel((1.0f - kGreenShareLost * a) * kGreenAtCoolEnd), channel((1.0f - a) * 255.0f)};
    }
    const float a = std::isnan(t) ? 1.0f : unit((t - kHotLimit) / kHotSpan);
    return {255, channel((1.0f - a) * kGreenAtHotLimit), 0};
}

std::string thermal_color_text(float celsius) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const ColorValue c = thermal_color(celsius);
    std::string text = "#";
    for (std::uint8_t v : c) {
        text += kHex[v >> 4];
        text += kHex[v & 0x0F];
    }
    return text;
}

namespace {

// The thermal update on the held state: stores the colour, recolours, keeps a copy as the
// last state; after the lock is released the caller starts the apply when one is due.
struct ThermalUpdate {
    argb_records::ArgbState copy;
    bool apply = false;
};

ThermalUpdate thermal_update_on(ArgbStatics& statics, argb_records::ArgbState& state, const std::string& text) {
    ThermalUpdate u;
    const bool changed = state.current_thermal_color != text;
    state.current_thermal_color = text;
    if (changed) {
        u.apply = recolour(state, text);
        mark_argb_state_changed(statics, state);
    }
    u.copy = argb_records::clone_argb_state(state);
    publish_argb_state(statics, u.copy);
    return u;
}

argb_records::ArgbState finish_thermal_update(ArgbStatics& statics, const ArgbServices& services, ThermalUpdate u) {
    // The apply sends the state as it stands when it goes out: a later change is never
    // overtaken by this one.
    if (u.apply && !calibration_hold_active(statics, services)) request_background_apply(statics, services);
    return std::move(u.copy);
}

}  // namespace

std::optional<argb_records::ArgbState> thermal_update_for_snapshot(ArgbStatics& statics, const ArgbServices& services,
                                                                   float celsius) {
    if (!statics.ARGB_STATE_BUILT.load()) {
        if (services.ensure_effect_engine) services.ensure_effect_engine();
        {
            // Kept for the first build, which shows it at once.
            auto early = statics.EARLY_THERMAL_COLOR.lock();
            if (!early.poisoned()) *early = thermal_color_text(celsius);
        }
        if (statics.FIRST_BUILD_FAILED.exchange(false)) start_first_state_build(statics, services);
        return std::nullopt;
    }
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    const std::string text = thermal_color_text(celsius);
    ThermalUpdate u;
    {
        // Never waits: while someone holds the state (a rescan scanning and pushing, a zone
        // resize waiting on the server) this cycle shows the last state and skips the thermal
        // colour; the next cycle that finds the state free stores it.
        auto held = statics.ARGB_STATE.try_lock();
        if (!held) return last_argb_state(statics);
        if (held->poisoned()) platform::throw_failure("the lighting state lock is poisoned");
        if (!(*held)->has_value()) return std::nullopt;
        u = thermal_update_on(statics, ***held, text);
    }
    return finish_thermal_update(statics, services, std::move(u));
}

std::optional<argb_records::ArgbState> thermal_update_for_snapshot(float celsius) {
    return thermal_update_for_snapshot(argb_statics(), process_argb_services(), celsius);
}

void start_first_state_build(ArgbStatics& statics, const ArgbServices& services) {
    statics.WORKER.request(LightingWorker::Job::FirstBuild, [&statics, &services] {
        try {
            // Marked under the lock: whoever then sees the mark waits for this release.
            auto state = lock_argb_state(statics, services);
            // The temperature the telemetry saw meanwhile: its colour goes out with the first
            // state, and the cycles after it see no change to send.
            std::optional<std::string> early;
            {
                auto seen = statics.EARLY_THERMAL_COLOR.lock();
                if (!seen.poisoned()) early = std::move(*seen);
            }
            if (early) (void)thermal_update_on(statics, *state, *early);
            // Until something is sent the LEDs keep whatever they showed before; with a steady
            // thermal colour nothing else would send the first state. The worker pushes it
            // once this build is done.
            request_background_apply(statics, services);
            statics.ARGB_STATE_BUILT.store(true);
        } catch (const std::exception& e) {
            // Logged; the next telemetry cycle starts another build.
            platform::write_stderr_line(std::string("[ARGB Engine] The lighting state could not be built: ") + e.what());
            statics.FIRST_BUILD_FAILED.store(true);
        }
    });
}

void start_first_state_build() { start_first_state_build(argb_statics(), process_argb_services()); }

}  // namespace halvex::argb
