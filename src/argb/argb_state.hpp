#pragma once
// The one lighting state of the process, built on first use under its lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "argb/departed_devices.hpp"
#include "argb/lighting_output.hpp"
#include "argb/lighting_worker.hpp"
#include "argb/output_order.hpp"
#include "argb_records/argb_state_records.hpp"
#include "argb_hardware/lighting_catalog.hpp"
#include "platform/guarded.hpp"
#include "platform/timer_thread.hpp"

namespace halvex::argb {

// A calibration test as it was asked for.
struct CalibrationTest {
    std::string target;
    std::string hex_color;
};

// The lighting engine's process-wide state. One instance serves the process; tests build
// their own.
struct ArgbStatics {
    platform::Guarded<std::optional<argb_records::ArgbState>> ARGB_STATE;
    // The calibration test's deadline: until it passes, the central push sends nothing.
    // The lighting setters end it.
    platform::Guarded<std::optional<std::chrono::steady_clock::time_point>> CALIBRATION_TEST_HOLD;
    // The last calibration test's target and colour text: while its hold lasts, a server found
    // anew is shown the test colour (see lighting_catalog_refresh.hpp).
    platform::Guarded<std::optional<CalibrationTest>> LAST_CALIBRATION_TEST;
    // True from a request for a background apply until the lighting worker has pushed the last
    // one asked for; at most one runs at a time.
    std::atomic<bool> APPLY_IN_FLIGHT{false};
    // The thermal colour text of the last telemetry cycle that came before the state was first
    // built; the first build shows it at once.
    platform::Guarded<std::optional<std::string>> EARLY_THERMAL_COLOR;
    // Set once the state has been built the first time; the telemetry loop never waits for it.
    std::atomic<bool> ARGB_STATE_BUILT{false};
    // Set when the build the telemetry started failed; the next cycle starts another.
    std::atomic<bool> FIRST_BUILD_FAILED{false};
    // A copy of the state as it last stood when someone read or built it; what the telemetry
    // loop and get_argb_state show while the state itself is held (a rescan, a zone resize
    // waiting on the server). Its lock is only ever held to swap or copy the pointer.
    platform::Guarded<std::shared_ptr<const argb_records::ArgbState>> LAST_STATE;
    // The devices that left the server's list since the last rescan, with their settings, for
    // when they come back (lighting_catalog_refresh.hpp). Taken only under ARGB_STATE's lock.
    platform::Guarded<DepartedDevices> DEPARTED_DEVICES;
    // How many rescans are under way (the installer's runs beside the lighting thread's): a
    // count, so that the first to end does not say none runs while another still scans.
    std::atomic<unsigned> RESCAN_RUNNING{0};

    // How many changes the state has seen: each change of the state under its lock takes the
    // next number as the state's generation (mark_argb_state_changed).
    std::atomic<std::uint64_t> STATE_CHANGES{0};
    // The order of the colour outputs on each way to the lights.
    OutputOrders OUTPUT_ORDER;

    // The thread of the first build and the background applies. After the members its work
    // uses, so that it ends before them.
    LightingWorker WORKER{APPLY_IN_FLIGHT};
    // Ends each calibration test's hold at its deadline (end_passed_calibration_hold); started
    // by the first test. After the worker, so that it ends first: its task asks the worker.
    platform::TimerThread HOLD_END_TIMER{"lighting-hold"};

    ArgbStatics() = default;
    ArgbStatics(const ArgbStatics&) = delete;
    ArgbStatics& operator=(const ArgbStatics&) = delete;
    ~ArgbStatics();
};

ArgbStatics& argb_statics();

// Waits until the first build and every background apply asked for have been done (at once on
// the lighting worker's own thread).
void await_lighting_workers(ArgbStatics& statics);

// Marks the held state as changed: it takes the next generation. Called under ARGB_STATE by
// whatever changes what the lights show.
void mark_argb_state_changed(ArgbStatics& statics, argb_records::ArgbState& state);

// What the lighting engine reaches outside itself. The process's are process_argb_services()
// (set up once; tests of the dispatcher may replace members before they call); other tests
// hand in their own.
struct ArgbServices {
    std::function<argb_hardware::HardwareScan()> scan_lighting_hardware;
    // Overlays the saved configuration onto a state in place; never fails.
    std::function<void(argb_records::ArgbState&)> load_argb_config;
    // Starts the effect engine once when the lighting module is installed.
    std::function<void()> ensure_effect_engine;
    // Hands a copy of the state to the configuration saver and returns at once.
    std::function<void(const argb_records::ArgbState&)> spawn_config_save;
    // Saves the state's configuration and returns once it is written.
    std::function<void(const argb_records::ArgbState&)> save_argb_config;
    // Sends a whole state to the hardware (the central apply).
    std::function<void(const argb_records::ArgbState&)> push_state_to_hardware;
    // Asks the OpenRGB server to resize a zone: device index, zone index, LED count. The
    // result is dropped: a failure never reaches the page.
    std::function<void(std::uint32_t, std::uint32_t, std::uint32_t)> openrgb_resize_zone;
    // The OpenRGB server's controllers are not those the state was read from: the next update
    // of every device switches it to its custom (direct) mode again.
    std::function<void()> reset_openrgb_custom_modes;
    // The monotonic clock the calibration test hold is measured against; empty means
    // steady_clock. Tests hand in a clock they move themselves.
    std::function<std::chrono::steady_clock::time_point()> now;
    // The hardware sends of the central apply and the direct LED commands.
    LightingOutput output;
    // Whether an OpenRGB server answers now; every lock of the state brings its
    // openrgb_connected up to date from it. Empty: the state keeps the value it has.
    std::function<bool()> openrgb_connected;
    // Runs one whole output (a push, a frame, a direct send) as one push of the OpenRGB client:
    // once a reconnect schedule has ended unanswered since it began (its wait for its turn
    // included), the rest of it skips the server. Empty: the body runs as it is.
    std::function<void(const std::function<void()>&)> as_one_output;
};

ArgbServices& process_argb_services();

// The state under the lock; present for as long as the guard lives.
class ArgbStateGuard {
public:
    explicit ArgbStateGuard(platform::Guarded<std::optional<argb_records::ArgbState>>::Lock lock) : lock_(std::move(lock)) {}
    argb_records::ArgbState& operator*() { return **lock_; }
    argb_records::ArgbState* operator->() { return &**lock_; }

private:
    platform::Guarded<std::optional<argb_records::ArgbState>>::Lock lock_;
};

// A fresh state from the hardware scan and the initial values, with the saved
// configuration applied. Sends nothing and saves nothing.
argb_records::ArgbState build_initial_argb_state(const ArgbServices& services);

// Locks ARGB_STATE, building the state first when the slot is empty. A poisoned lock throws
// a failure: the state may be half-changed.
ArgbStateGuard lock_argb_state(ArgbStatics& statics, const ArgbServices& services);
ArgbStateGuard lock_argb_state();

// Keeps a copy of state as the last one built (see LAST_STATE).
void publish_argb_state(ArgbStatics& statics, const argb_records::ArgbState& state);
// A copy of the last state kept by publish_argb_state, if any.
std::optional<argb_records::ArgbState> last_argb_state(ArgbStatics& statics);

// While a rescan runs: the last state built before it, so that a reader need not wait for the
// scan. Nothing when no rescan runs or no state was ever built (the reader then waits).
std::optional<argb_records::ArgbState> argb_state_during_rescan(ArgbStatics& statics);
std::optional<argb_records::ArgbState> argb_state_during_rescan();

// get_argb_state beside the lighting commands: once the state was built, a copy of it as it
// stands, or, while someone holds it (a lighting command waiting on the server, a rescan), as
// it last stood; never waits for its lock. Nothing before the first build (the caller then
// builds it through current_argb_state).
std::optional<argb_records::ArgbState> current_argb_state_without_waiting(ArgbStatics& statics,
                                                                          const ArgbServices& services);
std::optional<argb_records::ArgbState> current_argb_state_without_waiting();

// A copy of the state (the body of get_argb_state); nothing is changed, saved or sent.
argb_records::ArgbState current_argb_state(ArgbStatics& statics, const ArgbServices& services);
argb_records::ArgbState current_argb_state();

}  // namespace halvex::argb
