#include "core/stop_sequence.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "argb/argb_config_writer.hpp"
#include "argb/argb_state.hpp"
#include "argb/effect_engine.hpp"
#include "argb/lighting_catalog_refresh.hpp"
#include "argb_hardware/conflict_guard.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_connection_watch.hpp"
#include "core/command_thread.hpp"
#include "core/leftover_processes.hpp"
#include "platform/child_slot.hpp"
#include "platform/process_closer.hpp"
#include "shell/shell_app.hpp"
#include "telemetry/sensor_tree_reader.hpp"

namespace halvex::core {

StopContext process_stop_context() {
    StopContext context;
    context.core = &process_state::process_statics();
    context.openrgb_server = &argb_hardware::openrgb_server_statics();
    context.out = platform::write_stdout_line;
    context.wake_watchdog = argb_hardware::wake_conflict_watchdog;
    context.children = &platform::child_registry();
    context.await_watchdog = argb_hardware::await_conflict_watchdog_stopped;
    context.flush_saves = argb::finish_config_saves_before_exit;
    context.drop_openrgb_connection = [] {
        // The connection watch ends (it looks for the server and reconnects no more), the
        // catalog watch is asked to stop (a refresh under way still finishes) and the
        // connection is closed. A send still under way (a lighting command, the effect
        // engine) may connect once more; no server is started for it (SERVICES_RUNNING is
        // clear), and that connection ends with our server's stop below (with the process, when
        // the server is not ours).
        argb_hardware::stop_openrgb_connection_watch();
        argb::ask_lighting_catalog_watch_to_stop();
        argb_hardware::drop_openrgb_connection();
    };
    return context;
}

void stop_background_services(const StopContext& context) {
    (void)context.core->SERVICES_RUNNING.exchange(false);
    if (context.wake_watchdog) context.wake_watchdog();
    if (context.drop_openrgb_connection) context.drop_openrgb_connection();
    argb_hardware::stop_openrgb_server(*context.openrgb_server, context.out);
    terminate_sidecar(context);
    close_powershell_window(context);
    if (context.children) {
        // Only now: a sidecar start under way when the stop came is waited for and ended above.
        if (context.refuse_new_children) context.children->close();
        (void)context.children->end_all(platform::kChildStopGrace);
    }
    if (context.await_watchdog) context.await_watchdog();
    if (context.flush_saves) context.flush_saves();
}

void terminate_sidecar(const StopContext& context) {
    // The child's slot is held from before its input is closed until it has been ended: a
    // sidecar that ends by itself at the closed input is still this stop's to announce and
    // end, not its end watch's (which waits for the slot and then finds it empty).
    auto child_slot = context.core->SIDECAR_CHILD.try_lock_for(platform::kChildSlotLockTimeout);
    {
        auto lock = context.core->SIDECAR_STDIN.try_lock_for(platform::kSlotLockTimeout);
        if (lock && !lock->poisoned())
            **lock = std::nullopt;  // closes the sidecar's input pipe
        else
            context.out("[Tarnvel Sidecar] Could not close the helper's input: " +
                        platform::slot_lock_failure(!lock, platform::kSlotLockTimeout));
    }
    if (!child_slot || child_slot->poisoned()) {
        context.out("[Tarnvel Sidecar] Could not stop the helper child process, it may still run: " +
                    platform::slot_lock_failure(!child_slot, platform::kChildSlotLockTimeout));
        return;
    }
    std::optional<platform::ChildProcess> child = std::exchange(**child_slot, std::nullopt);
    if (!child) return;
    context.out("[Tarnvel Sidecar] Terminating helper child process (PID: " + std::to_string(child->pid) + ")...");
    platform::end_child(*child);
}

void close_powershell_window(const StopContext& context) {
    auto lock = context.core->POWERSHELL_CHILD.try_lock_for(platform::kSlotLockTimeout);
    if (!lock || lock->poisoned()) {
        context.out("[Halvex] Could not close the background PowerShell windows, they may still be open: " +
                    platform::slot_lock_failure(!lock, platform::kSlotLockTimeout));
        return;
    }
    std::vector<platform::ChildProcess> children = std::move(**lock);
    (*lock)->clear();
    for (auto& child : children) {
        context.out("[Halvex] Closing background PowerShell window (PID: " + std::to_string(child.pid) + ")...");
        platform::end_child(child);
    }
}

void stop_background_services() { stop_background_services(process_stop_context()); }
void terminate_sidecar() { terminate_sidecar(process_stop_context()); }
void close_powershell_window() { close_powershell_window(process_stop_context()); }

void stop_before_exit() {
    StopContext context = process_stop_context();
    context.refuse_new_children = true;
    stop_background_services(context);
}

void exit_all_services() {
    stop_before_exit();
    platform::PidfdProcessCloser closer;
    for (pid_t pid : leftover_processes()) (void)closer.close(pid);
    leave_process(0);
}

void leave_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void stop_threads_before_normal_exit() {
    // The commands first: a lighting command may start the engine or an apply.
    command_thread().stop();
    lighting_command_thread().stop();
    argb::stop_effect_engine();
    argb_hardware::stop_openrgb_connection_watch();
    argb::stop_lighting_catalog_watch();
    argb::await_lighting_workers(argb::argb_statics());
    // After what may hand it a save: what is pending is written first.
    argb::config_save_worker().stop();
    // A fetch under way ends now rather than at its time limit.
    telemetry::stop_sidecar_http_fetches();
}

bool handle_window_event(shell::Window& window, WindowEvent event, bool tray) {
    switch (event) {
        case WindowEvent::CloseRequested:
            if (tray) (void)window.hide();
            else (void)window.minimize();
            return true;
        case WindowEvent::Destroyed:
            stop_background_services();
            return false;
        case WindowEvent::Other:
            return false;
    }
    return false;
}

void handle_run_event(RunEvent event) {
    if (event == RunEvent::ExitRequested || event == RunEvent::Exit) stop_background_services();
}

}  // namespace halvex::core
