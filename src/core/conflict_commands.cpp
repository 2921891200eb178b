/*
 * Runs the conflict guard on demand: it stops services first, then processes, and logs and returns
 * the names closed.
 */
#include "core/conflict_commands.hpp"

namespace halvex::core {

std::vector<std::string> close_conflicting_rgb_apps(argb_hardware::ConflictGuard& guard,
                                                    const platform::LineWriter& out) {
    guard.stop_conflicting_services();
    auto closed = guard.kill_conflicting_processes();
    if (!closed.empty()) {
        out("[Conflict Guard] Suppressed conflicting RGB applications: " + argb_hardware::format_name_list(closed));
    }
    return closed;
}

std::vector<std::string> close_conflicting_rgb_apps() {
    // Binds the process-wide guard and standard output to the general form.
    return close_conflicting_rgb_apps(argb_hardware::conflict_guard(), platform::write_stdout_line);
}

}  // namespace halvex::core
