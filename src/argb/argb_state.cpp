/*
 * Holds the process's one lighting state in ArgbStatics. ARGB_STATE is built on first lock from
 * the hardware scan and the saved configuration, and each change takes a generation from
 * STATE_CHANGES. LAST_STATE keeps a shared copy of the state. Readers that must not block, during
 * a rescan or while a command holds the lock, answer from that copy, while current_argb_state
 * takes the lock and refreshes it. Each read that takes the state, or answers the copy without
 * waiting, sets openrgb_connected from the services when that service is set.
 */
#include "argb/argb_state.hpp"

#include <exception>
#include <utility>

#include "platform/thread_guard.hpp"

namespace halvex::argb {

ArgbStatics& argb_statics() {
    // Built on the first call; at exit its destructor waits for the lighting worker.
    static ArgbStatics statics;
    return statics;
}

// Runs before any member is destroyed, so the worker's pending work still finds what it uses.
ArgbStatics::~ArgbStatics() { await_lighting_workers(*this); }

void await_lighting_workers(ArgbStatics& statics) { statics.WORKER.await_idle(); }

void mark_argb_state_changed(ArgbStatics& statics, argb_records::ArgbState& state) {
    // fetch_add answers the old count, so the first change gets generation 1, and generations stay
    // distinct across threads.
    state.generation = statics.STATE_CHANGES.fetch_add(1) + 1;
}

argb_records::ArgbState build_initial_argb_state(const ArgbServices& services) {
    argb_hardware::HardwareScan scan =
        services.scan_lighting_hardware ? services.scan_lighting_hardware() : argb_hardware::HardwareScan{};
    argb_records::ArgbState state;
    state.devices = std::move(scan.devices);
    state.motherboard_name = std::move(scan.motherboard_name);
    state.ram_modules_count = scan.ram_modules_count;
    state.gpu_name = std::move(scan.gpu_name);
    // Loaded after the devices are in place, because the configuration overlays them device by
    // device and zone by zone.
    if (services.load_argb_config) services.load_argb_config(state);
    if (services.openrgb_connected) state.openrgb_connected = services.openrgb_connected();
    return state;
}

ArgbStateGuard lock_argb_state(ArgbStatics& statics, const ArgbServices& services) {
    std::exception_ptr failed;
    {
        auto lock = statics.ARGB_STATE.lock();
        if (lock.poisoned()) platform::throw_failure("the lighting state lock is poisoned");
        // An existing state is only brought up to date; the build below runs only while the slot
        // is empty.
        if (lock->has_value()) {
            if (services.openrgb_connected) (*lock)->openrgb_connected = services.openrgb_connected();
            return ArgbStateGuard(std::move(lock));
        }
        try {
            *lock = build_initial_argb_state(services);
            mark_argb_state_changed(statics, **lock);
            publish_argb_state(statics, **lock);
            statics.ARGB_STATE_BUILT.store(true);
            return ArgbStateGuard(std::move(lock));
        } catch (...) {
            // A build that fails leaves no state and the lock sound: the next user builds again.
            lock->reset();
            failed = std::current_exception();
        }
    }
    // The exception is rethrown only after the lock's scope has ended, so the lock is released
    // before the caller sees the failure.
    std::rethrow_exception(failed);
}

ArgbStateGuard lock_argb_state() { return lock_argb_state(argb_statics(), process_argb_services()); }

void publish_argb_state(ArgbStatics& statics, const argb_records::ArgbState& state) {
    // The copy is made before LAST_STATE is locked, so that lock is held only for the swap.
    auto copy = std::make_shared<const argb_records::ArgbState>(argb_records::clone_argb_state(state));
    std::shared_ptr<const argb_records::ArgbState> old;
    {
        auto last = statics.LAST_STATE.lock();
        old = std::exchange(*last, std::move(copy));
    }
    // The old copy, if nobody else holds it, is freed here, outside the lock.
}

std::optional<argb_records::ArgbState> last_argb_state(ArgbStatics& statics) {
    std::shared_ptr<const argb_records::ArgbState> held;
    {
        auto last = statics.LAST_STATE.lock();
        // Only the pointer is taken under the lock; the clone is made outside it.
        held = *last;
    }
    if (!held) return std::nullopt;
    return argb_records::clone_argb_state(*held);
}

std::optional<argb_records::ArgbState> argb_state_during_rescan(ArgbStatics& statics) {
    if (statics.RESCAN_RUNNING.load() == 0) return std::nullopt;
    return last_argb_state(statics);
}

std::optional<argb_records::ArgbState> argb_state_during_rescan() { return argb_state_during_rescan(argb_statics()); }

std::optional<argb_records::ArgbState> current_argb_state_without_waiting(ArgbStatics& statics,
                                                                          const ArgbServices& services) {
    // During a rescan the published copy is answered without even trying the lock.
    if (auto during = argb_state_during_rescan(statics)) return during;
    if (!statics.ARGB_STATE_BUILT.load()) return std::nullopt;
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    {
        // try_lock never blocks: when someone holds the state, the answer falls back to the last
        // copy below.
        auto held = statics.ARGB_STATE.try_lock();
        if (held) {
            if (held->poisoned()) platform::throw_failure("the lighting state lock is poisoned");
            if (!(*held)->has_value()) return std::nullopt;  // a build that failed: built afresh
            if (services.openrgb_connected) (**held)->openrgb_connected = services.openrgb_connected();
            // Publishing here keeps the copy current for the next reader that cannot take the
            // lock.
            publish_argb_state(statics, ***held);
            return argb_records::clone_argb_state(***held);
        }
    }
    // As it last stood, but whether the server answers is told as it is now, as every lock of
    // the state tells it.
    auto last = last_argb_state(statics);
    if (last && services.openrgb_connected) last->openrgb_connected = services.openrgb_connected();
    return last;
}

std::optional<argb_records::ArgbState> current_argb_state_without_waiting() {
    return current_argb_state_without_waiting(argb_statics(), process_argb_services());
}

argb_records::ArgbState current_argb_state(ArgbStatics& statics, const ArgbServices& services) {
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    // On first use this builds the state; it throws when the build fails or the lock is poisoned.
    auto state = lock_argb_state(statics, services);
    publish_argb_state(statics, *state);
    return argb_records::clone_argb_state(*state);
}

argb_records::ArgbState current_argb_state() { return current_argb_state(argb_statics(), process_argb_services()); }

}  // namespace halvex::argb
