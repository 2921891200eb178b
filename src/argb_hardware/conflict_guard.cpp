#include "argb_hardware/conflict_guard.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "argb_hardware/conflict_tables.hpp"
#include "platform/log_line.hpp"
#include "platform/thread_guard.hpp"
#include "platform/utf8_lossy.hpp"
#include "platform/thread_name.hpp"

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

void ConflictGuard::wake() {
    { std::lock_guard lock(sleep_mutex_); }
    sleep_cv_.notify_all();
}

bool ConflictGuard::keep_watching(std::uint64_t generation) {
    std::lock_guard lock(sleep_mutex_);
    return deps_.services_running->load() && generation == generation_;
}

bool ConflictGuard::sleep_while_running(std::uint64_t generation) {
    std::unique_lock lock(sleep_mutex_);
    sleep_cv_.wait_for(lock, deps_.interval,
                       [&] { return !deps_.services_running->load() || generation != generation_; });
    return deps_.services_running->load() && generation == generation_;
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
    std::thread ended;
    {
        std::unique_lock lock(sleep_mutex_);
        if (watchdog_thread_ == std::this_thread::get_id()) return;
        if (!sleep_cv_.wait_for(lock, limit, [&] { return !watchdog_running_; })) return;
        ended = std::move(watchdog_);
    }
    // Its last line is written; what is left of it is its end step and the thread's exit.
    if (ended.joinable()) ended.join();
}

ConflictGuard::~ConflictGuard() {
    std::thread watchdog;
    {
        std::lock_guard lock(sleep_mutex_);
        watchdog = std::move(watchdog_);
    }
    if (!watchdog.joinable()) return;
    if (watchdog.get_id() == std::this_thread::get_id()) {
        watchdog.detach();
        return;
    }
    deps_.services_running->store(false);
    wake();
    watchdog.join();
}

void ConflictGuard::conflict_watchdog_thread() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(sleep_mutex_);
        watchdog_thread_ = std::this_thread::get_id();
        generation = generation_;
    }
    // However the body ends, a stop waiting for it is let go.
    struct Finished {
        ConflictGuard& guard;
        ~Finished() {
            {
                std::lock_guard lock(guard.sleep_mutex_);
                guard.watchdog_running_ = false;
            }
            guard.sleep_cv_.notify_all();
        }
    } finished{*this};
    deps_.out("[Conflict Guard] Background RGB watchdog active \u2014 bus collision shielding engaged.");
    if (deps_.services_running->load()) stop_conflicting_services(true);
    auto list = kill_conflicting_processes();
    if (!list.empty()) {
        deps_.out("[Conflict Guard] Suppressed conflicting RGB applications: " + format_name_list(list));
        deps_.out("[Conflict Guard] Startup cleanup terminated: " + format_name_list(list));
    }

    for (;;) {
        if (!keep_watching(generation)) break;
        if (!sleep_while_running(generation)) break;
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
    // A watchdog from before a stop that did not wait for it sees the newer generation at its
    // next look (woken now) and ends; it is waited for before the new one starts, so that it
    // neither looks on beside it nor marks it stopped.
    std::thread previous;
    {
        std::lock_guard lock(sleep_mutex_);
        previous = std::move(watchdog_);
        ++generation_;
    }
    sleep_cv_.notify_all();
    if (previous.joinable()) {
        if (previous.get_id() == std::this_thread::get_id()) previous.detach();
        else previous.join();
    }
    try {
        std::lock_guard lock(sleep_mutex_);
        watchdog_running_ = true;
        watchdog_ = std::thread([this] {
            platform::name_this_thread("conflict-guard");
            platform::run_guarded("conflict-watchdog", [this] { conflict_watchdog_thread(); });
        });
    } catch (const std::system_error&) {
        platform::throw_failure("failed to spawn thread");
    }
}

}  // namespace halvex::argb_hardware
