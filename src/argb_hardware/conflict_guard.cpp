#include "argb_hardware/conflict_guard.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <utility>

#include "argb_hardware/conflict_tables.hpp"
#include "platform/log_line.hpp"
#include "platform/thread_guard.hpp"
#include "platform/utf8_lossy.hpp"

namespace halvex::argb_hardware {
namespace {

bool is_openrgb_name(const std::string& lower) { return lower == "openrgb" || lower == "openrgb.exe"; }

// Only a name that ends in ".exe" or is OpenRGB's can be a conflict (ASCII letters keep their
// place through the lossy UTF-8 reading, so the raw name tells). Every other process is passed
// over before anything is copied or asked of the system: a pass then costs next to nothing
// per process.
bool may_conflict(std::string_view raw) {
    return platform::ascii_iends_with(raw, ".exe") || platform::ascii_iequals(raw, "openrgb");
}

struct Candidate {
    std::string name;
    std::uint32_t pid = 0;
    std::optional<platform::HeldProcess> held;
};

}  // namespace

bool ConflictGuard::is_conflict(const platform::ProcessInfo& process, std::uint32_t server_pid) const {
    if (!may_conflict(process.name) || platform::is_protected_pid(process.pid)) return false;
    const std::string lower = platform::ascii_lower(platform::utf8_lossy(process.name));
    const auto pid = static_cast<std::uint32_t>(process.pid);
    // Only a Windows program (under Wine) can be one of the listed programs here: a native
    // program of the same base name (a compiler called gcc) is left alone.
    const bool conflicting = is_openrgb_name(lower) ? server_pid == 0 || server_pid != pid
                                                    : lower.ends_with(".exe") && is_conflicting_process(lower);
    // Our own child is spared whatever the recorded pid says: the internal server is listed
    // from its spawn on, and its pid is recorded only once the spawn has returned.
    return conflicting && !(deps_.is_own_child && deps_.is_own_child(process.pid));
}

void ConflictGuard::stop_conflicting_services(bool only_while_running) {
    if (!deps_.services) return;
    std::vector<std::string> stop{"stop", "--"};
    std::vector<std::string> disable{"disable", "--"};
    for (auto name : CONFLICTING_SERVICES) {
        stop.emplace_back(name);
        disable.emplace_back(name);
    }
    deps_.services->run(stop);
    if (only_while_running && !deps_.services_running->load()) return;
    deps_.services->run(disable);
}

std::vector<std::string> ConflictGuard::kill_conflicting_processes() {
    std::vector<platform::ProcessInfo> processes = deps_.list_processes();
    const std::uint32_t server_pid = deps_.openrgb_server_pid ? deps_.openrgb_server_pid->load() : 0;

    // Each conflict is held as it is listed, before any close (a close waits up to a second):
    // what is closed below is the process listed, never one that took its pid later.
    std::vector<Candidate> candidates;
    for (const auto& process : processes) {
        if (!is_conflict(process, server_pid)) continue;
        Candidate candidate{platform::utf8_lossy(process.name), static_cast<std::uint32_t>(process.pid), std::nullopt};
        if (deps_.closer) {
            candidate.held = deps_.closer->hold(process.pid);
            if (!candidate.held) continue;  // ended already
            // The pid was read before the process was held: it counts only if the process held
            // still bears the conflicting name the listing matched.
            if (deps_.read_process) {
                const platform::ProcessInfo now = deps_.read_process(process.pid);
                if (now.pid != process.pid || now.name != process.name || !is_conflict(now, server_pid)) continue;
            }
        }
        candidates.push_back(std::move(candidate));
    }

    std::vector<std::string> closed;
    for (auto& candidate : candidates) {
        deps_.out("[Conflict Guard] Closing conflicting RGB process: " + candidate.name +
                  " (PID: " + std::to_string(candidate.pid) + ")");
        if (deps_.closer && candidate.held) (void)deps_.closer->close_held(*candidate.held);
        if (std::find(closed.begin(), closed.end(), candidate.name) == closed.end()) {
            closed.push_back(candidate.name);
        }
    }
    return closed;
}

void ConflictGuard::wake() { watchdog_.wake(); }

bool ConflictGuard::keep_watching(const platform::OwnedThread::Control& control) const {
    return !control.stop_requested() && deps_.services_running->load();
}

bool ConflictGuard::sleep_while_running(const platform::OwnedThread::Control& control) const {
    // A wake-up only makes it look at SERVICES_RUNNING at once; the pause goes on while set.
    const auto until = platform::OwnedThread::Clock::now() + deps_.interval;
    while (deps_.services_running->load() && platform::OwnedThread::Clock::now() < until)
        if (!control.wait_until(until)) return false;
    return keep_watching(control);
}

bool ConflictGuard::conflict_present() {
    const std::vector<platform::ProcessInfo> processes =
        deps_.watch_processes ? deps_.watch_processes() : deps_.list_processes();
    const std::uint32_t server_pid = deps_.openrgb_server_pid ? deps_.openrgb_server_pid->load() : 0;
    return std::any_of(processes.begin(), processes.end(), [&](const platform::ProcessInfo& p) {
        if (!is_conflict(p, server_pid)) return false;
        if (!deps_.watch_processes || !deps_.reread_process) return true;
        // A kept name may be out of date; only what the process is called now counts.
        const platform::ProcessInfo now = deps_.reread_process(p.pid);
        return now.pid != 0 && is_conflict(now, server_pid);
    });
}

void ConflictGuard::await_stopped(std::chrono::milliseconds limit) {
    // Its last line is written once its body has returned; what is left is the thread's exit.
    (void)watchdog_.join_within(limit);
}

ConflictGuard::~ConflictGuard() {
    // The watchdog itself (a fatal error there running the stop) leaves the flag to the stop.
    if (watchdog_.running() && !watchdog_.on_own_thread()) deps_.services_running->store(false);
    watchdog_.stop();
}

void ConflictGuard::conflict_watchdog_thread(const platform::OwnedThread::Control& control) {
    deps_.out("[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged.");
    if (deps_.services_running->load()) stop_conflicting_services(true);
    auto list = kill_conflicting_processes();
    if (!list.empty()) {
        deps_.out("[Conflict Guard] Suppressed conflicting RGB applications: " + format_name_list(list));
        deps_.out("[Conflict Guard] Startup cleanup terminated: " + format_name_list(list));
    }

    for (;;) {
        if (!keep_watching(control)) break;
        if (!sleep_while_running(control)) break;
        // A check that fails is logged; the next one follows after the usual pause.
        try {
            if (!conflict_present()) continue;
            deps_.out("[Conflict Guard] Conflicting RGB software detected in background! Closing...");
            auto closed = kill_conflicting_processes();
            if (deps_.services_running->load()) stop_conflicting_services(true);
            if (!closed.empty()) deps_.out("[Conflict Guard] Watchdog auto-closed: " + format_name_list(closed));
        } catch (const std::exception& e) {
            platform::write_stderr_line(std::string("[Conflict Guard] A watchdog check failed: ") + e.what());
        } catch (...) {
            platform::write_stderr_line("[Conflict Guard] A watchdog check failed");
        }
    }
    deps_.out("[Conflict Guard] Watchdog stopped.");
}

void ConflictGuard::start_conflict_watchdog() {
    if (deps_.services_running->exchange(true)) return;
    // A watchdog from before a stop that did not wait for it is told to stop and waited for
    // first: it neither looks on beside the new one nor outlives its start.
    const bool started = watchdog_.start([this](const platform::OwnedThread::Control& control) {
        platform::run_guarded("conflict-watchdog", [&] { conflict_watchdog_thread(control); });
    }).has_value();
    if (!started) platform::throw_failure("failed to spawn thread");
}

}  // namespace halvex::argb_hardware
