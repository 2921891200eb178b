/*
 * Builds the single process-wide ConflictGuard on the first call, wiring it to the real process
 * tree, a pidfd closer, a systemctl runner, the core SERVICES_RUNNING flag and the internal
 * server's pid; each free function below forwards to that one instance.
 */
#include "argb_hardware/conflict_guard.hpp"

#include <memory>
#include <mutex>

#include "argb_hardware/openrgb_server_slot.hpp"
#include "process_state/process_statics.hpp"
#include "platform/process_name_cache.hpp"
#include "platform/program_paths.hpp"

namespace halvex::argb_hardware {

ConflictGuard& conflict_guard() {
    // Constructed before the guard, so these statics are destroyed after it, and the raw pointers
    // the guard holds to them stay valid through its destructor.
    static platform::PidfdProcessCloser closer;
    static platform::SystemctlRunner services(platform::process_env("HALVEX_SYSTEMCTL").value_or("systemctl"),
                                              [](std::string_view line) {
                                                  platform::write_stderr_line("[Conflict Guard] " + std::string(line));
                                              });
    static ConflictGuard instance([] {
        ConflictGuardDeps deps;
        // Read once, on the first call; a later change to the variable has no effect on this
        // instance.
        std::string proc_root = platform::process_env("HALVEX_PROC_ROOT").value_or("/proc");
        deps.list_processes = [proc_root] { return platform::list_processes(proc_root); };
        // Only the watchdog thread looks through the kept names; the lock makes that a rule.
        struct Kept {
            explicit Kept(const std::string& root) : names(root) {}
            std::mutex mutex;
            platform::ProcessNameCache names;
        };
        // One cache and one mutex shared by both lambdas, so a reread sees the names the last
        // refresh kept; the shared pointer keeps them alive as long as any copy of either lambda
        // does.
        auto kept = std::make_shared<Kept>(proc_root);
        deps.watch_processes = [kept] {
            std::lock_guard lock(kept->mutex);
            return kept->names.refresh();
        };
        deps.reread_process = [kept](pid_t pid) {
            std::lock_guard lock(kept->mutex);
            return kept->names.reread(pid);
        };
        deps.read_process = [proc_root](pid_t pid) { return platform::read_process(proc_root, pid); };
        deps.is_own_child = [proc_root](pid_t pid) { return platform::is_child_of_this_process(proc_root, pid); };
        deps.closer = &closer;
        deps.services = &services;
        deps.out = platform::write_stdout_line;
        deps.services_running = &process_state::process_statics().SERVICES_RUNNING;
        deps.openrgb_server_pid = &openrgb_server_statics().OPENRGB_SERVER_PID;
        return deps;
    }());
    return instance;
}

void stop_conflicting_services() { conflict_guard().stop_conflicting_services(); }
std::vector<std::string> kill_conflicting_processes() { return conflict_guard().kill_conflicting_processes(); }
void start_conflict_watchdog() { conflict_guard().start_conflict_watchdog(); }
void wake_conflict_watchdog() { conflict_guard().wake(); }
void await_conflict_watchdog_stopped() { conflict_guard().await_stopped(std::chrono::seconds(2)); }

}  // namespace halvex::argb_hardware
