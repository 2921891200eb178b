#include "argb/effect_engine.hpp"

#include <system_error>

#include "argb/calibration_hold.hpp"
#include "argb/central_apply.hpp"
#include "argb/lighting_output.hpp"
#include "argb_hardware/openrgb_server_launch.hpp"
#include "module_status/module_installed_memo.hpp"
#include "platform/owned_thread.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {

EffectEngineStatics& effect_engine_statics() {
    static EffectEngineStatics statics;
    return statics;
}

namespace {

// The process's engine thread, kept so that stop_effect_engine can end it and wait for it.
// Made at the engine's start, after the statics the engine works with (its own, the lighting
// state's and the services', which the start has made by then): so at the process's exit it
// goes, and the thread with it, before they do.
platform::OwnedThread& engine_thread() {
    static platform::OwnedThread thread("effect-engine");
    return thread;
}

}  // namespace

EffectEngineServices& process_effect_engine_services() {
    static EffectEngineServices services = [] {
        EffectEngineServices s;
        s.module_installed = [] { return module_status::argb_module_installed_memo(); };
        s.start_openrgb_server = [] { argb_hardware::start_openrgb_server(); };
        s.now = [] { return std::chrono::steady_clock::now(); };
        // Both are asked on the engine thread, of the run it belongs to.
        s.sleep_for = [](std::chrono::milliseconds d) { (void)engine_thread().control().wait_for(d); };
        s.senders = process_lighting_output();
        s.start_thread = [](std::function<void()> body) {
            platform::OwnedThread& engine = engine_thread();
            if (engine.start([body = std::move(body)](const platform::OwnedThread::Control&) { body(); })) return;
            if (engine.closed()) return;  // stopped for good: no engine starts
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        s.keep_running = [] { return !engine_thread().control().stop_requested(); };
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
        platform::throw_failure("failed to spawn thread");
    }
}

void ensure_effect_engine() { ensure_effect_engine(process_effect_engine()); }

void stop_effect_engine() { engine_thread().close(); }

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
        if (last.poisoned()) platform::throw_failure("the effect engine's frame clock lock is poisoned");
        dt = frame_dt(*last, now);
        *last = now;
    }

    argb_records::ArgbState state;
    {
        auto locked = lock_argb_state(engine.argb, engine.argb_services);
        state = argb_records::clone_argb_state(*locked);
    }

    if (calibration_hold_active(engine.argb, services.now())) return EnginePass::Held;
    if (!animated_mode_in_use(state)) return EnginePass::Still;

    auto phase = engine.statics.ENGINE_PHASE.lock();
    if (phase.poisoned()) platform::throw_failure("the effect engine's phase lock is poisoned");
    // Each way to the lights takes the frame in its turn, and not at all when a push or frame
    // made from a newer state has gone out that way since this copy was taken. The hold is
    // checked again in the turn: a calibration test that set it sends in a later turn, so no
    // frame comes after the test colour.
    bool held = false, owed = false;
    std::optional<FrameValues> frame;
    run_as_one_output(engine.argb_services, [&] {
        for (OutputSink sink : OUTPUT_SINKS)
            owed |= engine.argb.OUTPUT_ORDER.of(sink).send_in_order(state.generation, [&] {
                if (held || calibration_hold_active(engine.argb, services.now())) {
                    held = true;
                    return;
                }
                if (!frame) {
                    *phase = advance_phase(*phase, dt, speed_factor(state.global_speed));
                    frame = frame_values(*phase);
                }
                send_effect_frame(state, *frame, services.senders, sink);
            }) == OutputFate::StateOwed;
    });
    // A frame dropped for a LED command's newer colours: the newest state goes out whole (the
    // next frame, when the state is still animated, follows it).
    if (owed) request_background_apply(engine.argb, engine.argb_services);
    if (frame) return EnginePass::Rendered;
    return held ? EnginePass::Held : EnginePass::Still;
}

}  // namespace halvex::argb
