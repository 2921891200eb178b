#include "platform/child_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvex::platform {
namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

int status_of(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED: return W_EXITCODE(info.si_status, 0);
        case CLD_KILLED: return info.si_status;
        case CLD_DUMPED: return info.si_status | 0x80;
        default: return info.si_status;
    }
}

// waitid on the pidfd when there is one, else on the pid.
int wait_for(pid_t pid, int pidfd, siginfo_t& info, int flags) {
    for (;;) {
        info = siginfo_t{};
        int rc = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, flags)
                            : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
        if (rc == 0 || errno != EINTR) return rc;
    }
}

bool has_ended(int pidfd) {
    if (pidfd < 0) return false;
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The group first; when there is no such group (not yet, or no longer), the child itself, but
// by its number only while it is unreaped: a reaped child's number may already be someone else's.
void signal_group(pid_t pid, int pidfd, bool unreaped, int sig) {
    if (::kill(-pid, sig) == 0) return;
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return;
#endif
    if (unreaped) ::kill(pid, sig);
}

}  // namespace

ChildRegistry& child_registry() {
    static ChildRegistry instance;
    return instance;
}

bool ChildRegistry::admitting(const std::unique_lock<std::mutex>&) const { return !closed_; }

void ChildRegistry::add(const std::unique_lock<std::mutex>&, pid_t pid, int pidfd) {
    Entry entry;
    entry.pid = pid;
    if (pidfd >= 0) entry.pidfd.reset(::fcntl(pidfd, F_DUPFD_CLOEXEC, 3));
    entries_.push_back(std::move(entry));
}

ChildRegistry::Entry* ChildRegistry::find(pid_t pid) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pid == pid; });
    return it == entries_.end() ? nullptr : &*it;
}

bool ChildRegistry::reap_locked(Entry& entry, bool block) {
    if (entry.reaped) return true;
    siginfo_t info{};
    if (wait_for(entry.pid, entry.pidfd.get(), info, WEXITED | (block ? 0 : WNOHANG)) != 0) {
        if (errno != ECHILD) return false;
        entry.reaped = true;  // reaped elsewhere: nothing more to learn
        entry.status = 0;
        return true;
    }
    if (info.si_pid == 0) return false;
    entry.reaped = true;
    entry.status = status_of(info);
    return true;
}

std::optional<int> ChildRegistry::reap_child(pid_t pid, int pidfd, bool block) {
    if (pid <= 0) return std::nullopt;
    if (block) {
        // Wait for the end without reaping and without the lock; the reap itself is quick.
        siginfo_t info{};
        (void)wait_for(pid, pidfd, info, WEXITED | WNOWAIT);
    }
    std::unique_lock lock(mutex_);
    Entry* entry = find(pid);
    if (!entry) {
        lock.unlock();
        siginfo_t info{};
        if (wait_for(pid, pidfd, info, WEXITED | (block ? 0 : WNOHANG)) != 0 || info.si_pid == 0) return std::nullopt;
        return status_of(info);
    }
    if (!reap_locked(*entry, false)) return std::nullopt;
    const int status = entry->status;
    entries_.erase(entries_.begin() + (entry - entries_.data()));
    changed_.notify_all();
    return status;
}

void ChildRegistry::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::vector<pid_t> ChildRegistry::running() const {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (const auto& e : entries_)
        if (!e.reaped) pids.push_back(e.pid);
    return pids;
}

std::size_t ChildRegistry::end_all(std::chrono::milliseconds grace) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    std::vector<pid_t> groups;
    for (auto& e : entries_) {
        if (e.reaped) continue;
        groups.push_back(e.pid);
        signal_group(e.pid, e.pidfd.get(), true, SIGTERM);
    }
    if (groups.empty()) return 0;

    // Until every signalled child has ended (or been reaped by its owner), or the time is up.
    auto wait_until = [&](clock::time_point deadline, auto done) {
        while (!done() && clock::now() < deadline) changed_.wait_for(lock, std::chrono::milliseconds(10));
    };
    auto signalled = [&](const Entry& e) { return std::find(groups.begin(), groups.end(), e.pid) != groups.end(); };
    auto all_ended = [&] {
        return std::all_of(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return !signalled(e) || e.reaped || has_ended(e.pidfd.get()); });
    };
    wait_until(clock::now() + grace, all_ended);

    // Whatever is left in those groups (a child that ignores SIGTERM, or a helper of a child
    // that did end) is killed. The groups are ours: each was made by a child of ours and a
    // group id is not given out again while the group has members. A child its owner reaped
    // meanwhile is not signalled by number.
    for (pid_t group : groups) {
        Entry* e = find(group);
        signal_group(group, e ? e->pidfd.get() : -1, e && !e->reaped, SIGKILL);
    }
    wait_until(clock::now() + grace, all_ended);

    // The owners reap their children as they see them end; what nobody reaps in time is
    // reaped here, its status kept for a late owner.
    auto all_reaped = [&] {
        return std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return signalled(e) && !e.reaped; });
    };
    wait_until(clock::now() + grace, all_reaped);
    for (auto& e : entries_) {
        if (signalled(e) && !e.reaped) (void)reap_locked(e, false);
    }
    return groups.size();
}

}  // namespace halvex::platform
