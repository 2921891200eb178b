#include "argb/effect_engine.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "argb/calibration_hold.hpp"
#include "argb/lighting_output.hpp"
#include "argb_hardware/openrgb_server_launch.hpp"
#include "module_status/module_installed_memo.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::argb {

EffectEngineStatics& effect_engine_statics() {
    static EffectEngineStatics statics;
    return statics;
}

namespace {

// The process's engine thread, kept so that stop_effect_engine can end it and wait for it.
// Never destroyed: the thread may look at it up to its very end.
struct EngineThread {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

EngineThread& engine_thread() {
    static auto* instance = new EngineThread;
    return *instance;
}

}  // namespace

EffectEngineServices& process_effect_engine_services() {
    static EffectEngineServices services = [] {
        EffectEngineServices s;
        s.module_installed = [] { return module_status::argb_module_installed_memo(); };
        s.start_openrgb_server = [] { argb_hardware::start_openrgb_server(); };
        s.now = [] { return std::chrono::steady_clock::now(); };
        s.sleep_for = [](std::chrono::milliseconds d) {
            EngineThread& engine = engine_thread();
            std::unique_lock lock(engine.mutex);
            engine.wake.wait_for(lock, d, [&] { return engine.stopping; });
        };
        s.senders.openrgb_update_leds = process_lighting_output().openrgb_update_leds;
        s.senders.send_native_hid_report = [](const argb_hardware::HidReport& report) {
            (void)argb_hardware::send_native_hid_report(report);
        };
        s.senders.send_hid_led_stream = [](std::uint8_t header_code, std::span<const ColorValue> colours) {
            argb_hardware::send_hid_led_stream(header_code, colours);
        };
        s.start_thread = [](std::function<void()> body) {
            EngineThread& engine = engine_thread();
            std::lock_guard lock(engine.mutex);
            if (engine.stopping) return;
            engine.thread = std::thread([body = std::move(body)] {
                platform::name_this_thread("effect-engine");
                body();
            });
        };
        s.keep_running = [] {
            EngineThread& engine = engine_thread();
            std::lock_guard lock(engine.mutex);
            return !engine.stopping;
        };
        return s;
    }();
    return services;
}

EffectEngine process_effect_engine() {
    return {effect_engine_statics(), argb_statics(), process_argb_services(), process_effect_engine_services()};
}

void ensure_effect_engine(const EffectEngine& engine) {
    if (!engine.services.module_installed || !engine.services.module_installed()) return;
    if (engine.statics.EFFECT_ENGINE_STARTED.exchange(true)) return;
    try {
        engine.services.start_thread([engine] { platform::run_guarded("<unnamed>", [&] { effect_engine_loop(engine); }); });
    } catch (const std::system_error&) {
        platform::fatal_error("failed to spawn thread");
    }
}

void ensure_effect_engine() { ensure_effect_engine(process_effect_engine()); }

void stop_effect_engine() {
    EngineThread& engine = engine_thread();
    std::thread thread;
    {
        std::lock_guard lock(engine.mutex);
        engine.stopping = true;
        thread = std::move(engine.thread);
    }
    engine.wake.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

void await_effect_frame_in_flight(EffectEngineStatics& statics) {
    // Taken and let go at once; a poisoned lock has no frame in flight either.
    (void)statics.ENGINE_PHASE.lock();
}

void effect_engine_loop(const EffectEngine& engine) {
    engine.services.sleep_for(ENGINE_START_DELAY);
    if (engine.services.start_openrgb_server) engine.services.start_openrgb_server();
    while (!engine.services.keep_running || engine.services.keep_running()) (void)effect_engine_pass(engine);
}

EnginePass effect_engine_pass(const EffectEngine& engine) {
    const EffectEngineServices& services = engine.services;
    services.sleep_for(ENGINE_FRAME_SLEEP);
    const auto now = services.now();

    double dt = ENGINE_FIRST_PASS_DT;
    {
        auto last = engine.statics.ENGINE_LAST_FRAME.lock();
        if (last.poisoned()) platform::fatal_error("the effect engine's frame clock lock is poisoned");
        dt = frame_dt(*last, now);
        *last = now;
    }

    argb_records::ArgbState state;
    {
        auto locked = lock_argb_state(engine.argb, engine.argb_services);
        state = argb_records::clone_argb_state(*locked);
    }

    // The hold is checked under the phase lock that the frame's sending holds too: a
    // calibration test that sets the hold waits for the frame in flight (see
    // await_effect_frame_in_flight) before it sends, so no frame that passed this check can
    // overwrite the test colour.
    auto phase = engine.statics.ENGINE_PHASE.lock();
    if (phase.poisoned()) platform::fatal_error("the effect engine's phase lock is poisoned");
    if (calibration_hold_active(engine.argb, services.now())) return EnginePass::Held;
    if (!animated_mode_in_use(state)) return EnginePass::Still;

    *phase = advance_phase(*phase, dt, speed_factor(state.global_speed));
    send_effect_frame(state, frame_values(*phase), services.senders);
    return EnginePass::Rendered;
}

}  // namespace halvex::argb
