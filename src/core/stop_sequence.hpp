#pragma once
// The stop sequence that every exit path runs, and the paths that end the whole program.
// Each slot is taken under its own lock, one after the other, so concurrent runs end each
// process at most once; a second run finds every slot empty and writes nothing.
#include <functional>

#include "argb_hardware/openrgb_server_slot.hpp"
#include "process_state/process_statics.hpp"
#include "platform/child_registry.hpp"
#include "platform/log_line.hpp"

namespace halvex::shell {
class Window;
}

namespace halvex::core {

// What one stop works on; tests build their own statics and collect the lines.
struct StopContext {
    process_state::ProcessStatics* core = nullptr;
    argb_hardware::OpenRgbServerStatics* openrgb_server = nullptr;
    platform::LineWriter out;            // standard output
    std::function<void()> wake_watchdog;  // lets the watchdog see the cleared flag at once
    // Every child still running at the end (a tool a thread waits for) is ended and reaped.
    platform::ChildRegistry* children = nullptr;
    bool refuse_new_children = false;  // the program is going: nothing may start after the stop
    std::function<void()> await_watchdog;  // lets the watchdog write its last line
    std::function<void()> flush_saves;    // lets queued lighting-configuration saves finish
    // Ends the OpenRGB connection watch and the lighting's catalog thread (nothing reconnects
    // or reads the catalog after the stop), then resets the connection to the OpenRGB server
    // before the server is stopped, so that no side of it holds the server's port afterwards.
    std::function<void()> drop_openrgb_connection;
};

// The process's statics, standard output and the process's watchdog.
StopContext process_stop_context();

void stop_background_services(const StopContext& context);
void terminate_sidecar(const StopContext& context);
void close_powershell_window(const StopContext& context);

void stop_background_services();
void terminate_sidecar();
void close_powershell_window();

// The stop on the way out of the program: no child may start any more, then the stop sequence.
void stop_before_exit();

// The full exit: the stop sequence, then every leftover sidecar or OpenRGB process of ours is
// ended by pid (see leftover_processes.hpp), then the process exits with code 0 at once.
[[noreturn]] void exit_all_services();

// Ends the process at once with `code` once standard output and error are flushed: no
// process-wide object is destroyed while the threads that use it may still run. The program
// leaves through here (or, on a signal, by its default action), never through exit().
[[noreturn]] void leave_process(int code);

// For a process that ends by returning from main (the test programs; the program itself
// leaves through leave_process): ends the command threads, the effect engine, the OpenRGB
// connection watch, the lighting's catalog thread, the lighting state's apply and first
// build, the lighting configuration's saves and the sensor tree's fetches, and waits for each,
// so that none of them runs on while the process-wide objects and libraries it uses are torn
// down.
void stop_threads_before_normal_exit();

enum class WindowEvent { CloseRequested, Destroyed, Other };
enum class RunEvent { ExitRequested, Exit, Other };

// The shell's window-event handler. Answers true when the shell must prevent the close: a
// close request hides the window instead when the tray can show it again, and otherwise
// minimises it, so that the desktop's window list brings it back (a failure of either is
// ignored).
bool handle_window_event(shell::Window& window, WindowEvent event, bool tray);
// The shell's run-event handler; it never prevents an exit.
void handle_run_event(RunEvent event);

}  // namespace halvex::core
