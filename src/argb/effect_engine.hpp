#pragma once
// The effect engine: one thread per process, started once the lighting module is installed,
// that animates "strobe", "breathing", "color_cycle" and "rainbow_wave". It waits 500 ms,
// asks for the OpenRGB server once, then sleeps 66 ms before each pass; a pass renders and
// sends a frame only while an animated mode is in use and no calibration test hold lies
// ahead.
//
// Lock order of a pass: ENGINE_LAST_FRAME and ARGB_STATE one after the other, each released
// before the next; then ENGINE_PHASE, held through the output's turns (OutputOrder), in which
// the calibration hold is checked (CALIBRATION_TEST_HOLD) and the frame rendered and sent (the
// senders take their own locks inside them).
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "argb/argb_state.hpp"
#include "argb/effect_engine_output.hpp"
#include "platform/guarded.hpp"

namespace halvex::argb {

// The engine's process-wide statics; tests build their own.
struct EffectEngineStatics {
    // Set once, by the call that starts the thread; never cleared.
    std::atomic<bool> EFFECT_ENGINE_STARTED{false};
    // When the previous pass began its work; empty before the first pass.
    platform::Guarded<std::optional<std::chrono::steady_clock::time_point>> ENGINE_LAST_FRAME;
    // The animation phase in radians, 0 <= phase < 2π; moves only in rendered frames.
    platform::Guarded<double> ENGINE_PHASE{0.0};
};

EffectEngineStatics& effect_engine_statics();

// What the engine reaches outside itself; the process's from process_effect_engine_services().
struct EffectEngineServices {
    std::function<bool()> module_installed;
    std::function<void()> start_openrgb_server;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep_for;
    EffectSenders senders;
    // Runs the body on a new thread; throws std::system_error when none can be made.
    std::function<void(std::function<void()>)> start_thread;
    // The engine passes while this answers true (empty: for as long as the process lives).
    // The process's answers false once stop_effect_engine has been called.
    std::function<bool()> keep_running;
};

EffectEngineServices& process_effect_engine_services();

// Everything one engine works with.
struct EffectEngine {
    EffectEngineStatics& statics;
    ArgbStatics& argb;
    const ArgbServices& argb_services;
    const EffectEngineServices& services;
};

EffectEngine process_effect_engine();

// Starts the engine thread when the module is installed and no thread was started yet. The
// module is asked about on every call (the process's answer is argb_module_installed_memo:
// checked afresh only when its places can have changed). A thread that cannot be made throws a failure.
void ensure_effect_engine(const EffectEngine& engine);
void ensure_effect_engine();

// Ends the process's engine thread and waits for it (a pass under way is let finish); no
// engine starts afterwards. For a process that ends by returning from main: the program
// itself ends with _Exit and never calls it.
void stop_effect_engine();

// The thread's body, inside the thread guard: the start delay, the one server start, then
// passes (for ever in the process).
void effect_engine_loop(const EffectEngine& engine);

enum class EnginePass { Held, Still, Rendered };

// One pass: the sleep, the time step, the state copy, the hold and animation checks, and
// when both allow it the frame, unless what went out meanwhile was made from a newer state
// (Still). Poisoned engine or state locks throw a failure.
EnginePass effect_engine_pass(const EffectEngine& engine);

}  // namespace halvex::argb
