#include "argb/argb_state.hpp"

#include <utility>

#include "platform/thread_guard.hpp"

namespace halvex::argb {

ArgbStatics& argb_statics() {
    static ArgbStatics statics;
    return statics;
}

argb_records::ArgbState build_initial_argb_state(const ArgbServices& services) {
    argb_hardware::HardwareScan scan =
        services.scan_lighting_hardware ? services.scan_lighting_hardware() : argb_hardware::HardwareScan{};
    argb_records::ArgbState state;
    state.devices = std::move(scan.devices);
    state.motherboard_name = std::move(scan.motherboard_name);
    state.ram_modules_count = scan.ram_modules_count;
    state.gpu_name = std::move(scan.gpu_name);
    if (services.load_argb_config) services.load_argb_config(state);
    if (services.openrgb_connected) state.openrgb_connected = services.openrgb_connected();
    return state;
}

ArgbStateGuard lock_argb_state(ArgbStatics& statics, const ArgbServices& services) {
    auto lock = statics.ARGB_STATE.lock();
    if (lock.poisoned()) platform::fatal_error("the lighting state lock is poisoned");
    if (!lock->has_value()) {
        *lock = build_initial_argb_state(services);
        statics.ARGB_STATE_BUILT.store(true);
    } else if (services.openrgb_connected) {
        (*lock)->openrgb_connected = services.openrgb_connected();
    }
    return ArgbStateGuard(std::move(lock));
}

ArgbStateGuard lock_argb_state() { return lock_argb_state(argb_statics(), process_argb_services()); }

argb_records::ArgbState current_argb_state(ArgbStatics& statics, const ArgbServices& services) {
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    auto state = lock_argb_state(statics, services);
    return argb_records::clone_argb_state(*state);
}

argb_records::ArgbState current_argb_state() { return current_argb_state(argb_statics(), process_argb_services()); }

}  // namespace halvex::argb
