#include "platform/process_terminate.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process_closer.hpp"
#include "platform/process_spawn.hpp"

namespace halvex::platform {
namespace {

bool send_signal(const ChildProcess& child, int sig) {
#ifdef SYS_pidfd_send_signal
    if (child.pidfd.valid()) return ::syscall(SYS_pidfd_send_signal, child.pidfd.get(), sig, nullptr, 0) == 0;
#endif
    return child.pid > 0 && ::kill(child.pid, sig) == 0;
}

// Whether the child ended within timeout, without reaping it.
bool ended_within(const ChildProcess& child, std::chrono::milliseconds timeout) {
    if (child.pidfd.valid()) return pidfd_ended_within(child.pidfd.get(), timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether a process of the group is left (a zombie among them, until it is reaped).
bool group_left(pid_t group) { return ::kill(-group, 0) == 0 || errno != ESRCH; }

// Waits until the group is empty or deadline passes; true when it is empty.
bool group_emptied_by(pid_t group, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (!group_left(group)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::optional<int> terminate_process_group(ChildProcess& child, std::chrono::milliseconds grace) {
    if (child.pid <= 0) return std::nullopt;
    const pid_t group = child.pid;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Until the child is reaped its pid, and so the group's id, cannot be given out again.
    const bool asked = signal_process_group(child, SIGTERM) || send_signal(child, SIGTERM);
    if (!asked || !ended_within(child, grace)) {
        (void)::kill(-group, SIGKILL);
        (void)send_signal(child, SIGKILL);
    }
    auto status = wait_process(child);
    child = ChildProcess{};
    // What the child started in its group has the rest of the grace to follow it.
    if (!group_emptied_by(group, deadline)) {
        (void)::kill(-group, SIGKILL);
        (void)group_emptied_by(group, std::chrono::steady_clock::now() + grace);
    }
    return status;
}

void end_process_group_members(pid_t group, std::chrono::milliseconds grace) {
    if (group <= 0 || ::kill(-group, SIGTERM) != 0) return;
    if (group_emptied_by(group, std::chrono::steady_clock::now() + grace)) return;
    (void)::kill(-group, SIGKILL);
    (void)group_emptied_by(group, std::chrono::steady_clock::now() + grace);
}

}  // namespace halvex::platform
