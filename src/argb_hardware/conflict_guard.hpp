#pragma once
// The Conflict Guard: keeps other makers' lighting software off the hardware. It stops their
// services, closes their processes (and any OpenRGB that is not our internal server), and a
// watchdog thread repeats that whenever such a process shows up while SERVICES_RUNNING is set.
//
// On this platform only Windows programs under Wine (names ending in ".exe") and foreign
// OpenRGB processes can be closed; processes are closed by pid, never by name, and never
// pid 1, this process or its parent. Each is held (its pidfd opened) as soon as the listing
// names it and checked to still bear a conflicting name after that, so that a pid taken by
// another process meanwhile is never touched. Services go through "systemctl --no-ask-password".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_line.hpp"
#include "platform/owned_thread.hpp"
#include "platform/process_closer.hpp"
#include "platform/process_list.hpp"
#include "platform/service_runner.hpp"

namespace halvex::argb_hardware {

// The name matcher: case and the ".exe" ending are ignored on either side.
bool is_conflicting_process(std::string_view name);

// A list of names as log lines print it: ["a", "b"].
std::string format_name_list(const std::vector<std::string>& names);

// What the guard works with; tests build their own.
struct ConflictGuardDeps {
    std::function<std::vector<platform::ProcessInfo>()> list_processes;
    // The watchdog's repeated look; when set, it may answer from names kept between looks
    // (a ProcessNameCache), and a conflict it names is confirmed by reread before it counts.
    std::function<std::vector<platform::ProcessInfo>()> watch_processes;
    std::function<platform::ProcessInfo(pid_t)> reread_process;
    // Reads one process afresh (by the proc tree, never from kept names): a listed process is
    // checked with it once it is held. Empty: no check (stand-ins that hold nothing real).
    std::function<platform::ProcessInfo(pid_t)> read_process;
    platform::ProcessCloser* closer = nullptr;
    platform::ServiceRunner* services = nullptr;
    platform::LineWriter out;
    std::atomic<bool>* services_running = nullptr;           // SERVICES_RUNNING
    const std::atomic<std::uint32_t>* openrgb_server_pid = nullptr;  // OPENRGB_SERVER_PID
    // Whether a process is a child of this one (the internal server a start is storing right
    // now among them): such a process is never a conflict. Empty: no process is.
    std::function<bool(pid_t)> is_own_child;
    std::chrono::milliseconds interval{1500};
};

class ConflictGuard {
public:
    explicit ConflictGuard(ConflictGuardDeps deps) : deps_(std::move(deps)), watchdog_("conflict-guard") {}
    ConflictGuard(const ConflictGuard&) = delete;
    ConflictGuard& operator=(const ConflictGuard&) = delete;
    // A watchdog it started is ended (SERVICES_RUNNING cleared) and waited for: its thread
    // never outlives the guard it works in.
    ~ConflictGuard();

    // With only_while_running, the second run is left out once SERVICES_RUNNING is clear.
    void stop_conflicting_services(bool only_while_running = false);
    std::vector<std::string> kill_conflicting_processes();
    // Sets SERVICES_RUNNING; when it was clear, starts the watchdog thread (a thread that
    // cannot be started throws the failure "failed to spawn thread"). A watchdog of an earlier
    // start that a stop did not wait for is ended and waited for first: one watchdog at most.
    void start_conflict_watchdog();
    // The watchdog's body; returns once it finds SERVICES_RUNNING clear, or its run stopped (a
    // newer watchdog started, or the guard goes).
    void conflict_watchdog_thread(const platform::OwnedThread::Control& control);
    // One look of the watchdog: the process list (from watch_processes when set), walked until
    // the first conflict.
    bool conflict_present();
    // Cuts the watchdog's current sleep short so that it looks at SERVICES_RUNNING at once.
    void wake();
    // Waits (at most limit) until a started watchdog has written its last line, and then for
    // its thread to have ended. Returns at once when none runs, or when called on the
    // watchdog thread itself.
    void await_stopped(std::chrono::milliseconds limit);

private:
    bool is_conflict(const platform::ProcessInfo& process, std::uint32_t server_pid) const;
    // Whether the watchdog is to go on: SERVICES_RUNNING set and its run not stopped.
    bool keep_watching(const platform::OwnedThread::Control& control) const;
    bool sleep_while_running(const platform::OwnedThread::Control& control) const;

    ConflictGuardDeps deps_;
    // Declared last: ended before what it works with goes.
    platform::OwnedThread watchdog_;
};

// The process instance, on the real /proc, closer and systemctl (HALVEX_PROC_ROOT and
// HALVEX_SYSTEMCTL replace the last two's defaults, for whole-program tests), with
// SERVICES_RUNNING of the core statics and the internal server's pid.
ConflictGuard& conflict_guard();

void stop_conflicting_services();
std::vector<std::string> kill_conflicting_processes();
void start_conflict_watchdog();
void wake_conflict_watchdog();
// The stop's wait for the watchdog's last line, bounded.
void await_conflict_watchdog_stopped();

}  // namespace halvex::argb_hardware
