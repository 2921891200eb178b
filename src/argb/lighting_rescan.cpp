#include "argb/lighting_rescan.hpp"

#include "argb/lighting_catalog_refresh.hpp"
#include "argb_hardware/conflict_guard.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "module_status/module_status_check.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace {

void empty_caches(argb_hardware::HardwareScanStatics& caches) {
    {
        auto scan = caches.HARDWARE_SCAN_CACHE.lock();
        if (!scan.poisoned()) scan->reset();
    }
    if (caches.RAM_MODULE_CACHE) {
        auto modules = caches.RAM_MODULE_CACHE->lock();
        if (!modules.poisoned()) modules->reset();
    }
}

}  // namespace

RescanServices& process_rescan_services() {
    static RescanServices services = [] {
        RescanServices s;
        s.module_installed = [] { return module_status::check_argb_module_status().installed; };
        s.stop_conflicting_services = [] { argb_hardware::stop_conflicting_services(); };
        s.kill_conflicting_processes = [] { return argb_hardware::kill_conflicting_processes(); };
        s.reset_openrgb_custom_modes = [] { argb_hardware::reset_openrgb_custom_modes(); };
        s.scan_statics = &argb_hardware::hardware_scan_statics();
        s.out = [](std::string_view line) { platform::write_stdout_line(line); };
        return s;
    }();
    return services;
}

argb_records::ArgbState resync_lighting_hardware(ArgbStatics& statics, const ArgbServices& services,
                                   const RescanServices& rescan) {
    const bool installed = rescan.module_installed && rescan.module_installed();
    if (!installed) {
        argb_records::ArgbState state = build_initial_argb_state(services);
        state.backend_status = MODULE_NOT_INSTALLED_STATUS;
        state.openrgb_connected = false;
        return state;
    }

    // Readers that find the state held meanwhile answer the state as it stood before the
    // rescan began (the telemetry loop and get_argb_state never wait for the scan).
    {
        auto lock = statics.ARGB_STATE.lock();
        if (!lock.poisoned() && lock->has_value()) publish_argb_state(statics, **lock);
    }
    statics.RESCAN_RUNNING.fetch_add(1);
    struct EndOfRescan {
        ArgbStatics& s;
        ~EndOfRescan() { s.RESCAN_RUNNING.fetch_sub(1); }
    } end_of_rescan{statics};

    // The scan and the push are one: once the scan found no server answering, the push skips
    // the server rather than waiting for it once more.
    auto push = argb_hardware::openrgb_push_scope();

    if (rescan.stop_conflicting_services) rescan.stop_conflicting_services();
    std::vector<std::string> closed;
    if (rescan.kill_conflicting_processes) closed = rescan.kill_conflicting_processes();
    if (!closed.empty() && rescan.out) {
        rescan.out("[Conflict Guard] Suppressed conflicting RGB applications: " +
                   argb_hardware::format_name_list(closed));
    }
    if (services.ensure_effect_engine) services.ensure_effect_engine();
    if (rescan.scan_statics) empty_caches(*rescan.scan_statics);
    if (rescan.reset_openrgb_custom_modes) rescan.reset_openrgb_custom_modes();

    // Not lock_argb_state: the old state is replaced, never built.
    auto lock = statics.ARGB_STATE.lock();
    if (lock.poisoned()) platform::throw_failure("the lighting state lock is poisoned");
    argb_records::ArgbState state = build_initial_argb_state(services);
    // The LED counts the user set are kept, as every other reading of the server keeps them.
    if (lock->has_value()) keep_set_led_counts(services, **lock, state);
    {
        // What left the server's list before is forgotten: the rescan starts from the server,
        // the saved file and the counts set.
        auto departed = statics.DEPARTED_DEVICES.lock();
        if (!departed.poisoned()) departed->forget();
    }
    mark_argb_state_changed(statics, state);
    *lock = argb_records::clone_argb_state(state);
    publish_argb_state(statics, state);
    if (services.push_state_to_hardware) services.push_state_to_hardware(state);
    return state;
}

argb_records::ArgbState resync_lighting_hardware() {
    return resync_lighting_hardware(argb_statics(), process_argb_services(), process_rescan_services());
}

}  // namespace halvex::argb
