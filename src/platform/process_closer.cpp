/*
 * Ends processes through pidfds. hold opens a pidfd for a pid that is not protected, close_held
 * sends SIGKILL through it and waits, and close does both at once. The waits poll the pidfd, which
 * becomes readable once its process has ended.
 */
#include "platform/process_closer.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvex::platform {

bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Any failure to open the pidfd, such as no process having the pid, counts as ended.
    return !pidfd || pidfd_ended_within(pidfd.get(), limit);
}

bool pidfd_ended_within(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        // Rounding up makes 0.4 ms left a 1 ms poll rather than a 0 ms one.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (rc > 0) return true;
        if (rc == 0) return false;
        // On EINTR the loop polls again with the time that is left.
        if (errno != EINTR) return false;
    }
}

bool is_protected_pid(pid_t pid) { return pid <= 1 || pid == ::getpid() || pid == ::getppid(); }

std::optional<HeldProcess> PidfdProcessCloser::hold(pid_t pid) {
    if (is_protected_pid(pid)) return std::nullopt;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) return std::nullopt;
    return HeldProcess{pid, std::move(pidfd)};
}

bool PidfdProcessCloser::close_held(HeldProcess& process) {
    if (!process.pidfd || is_protected_pid(process.pid)) return false;
    if (::syscall(SYS_pidfd_send_signal, process.pidfd.get(), SIGKILL, nullptr, 0) != 0) return false;
    pollfd p{process.pidfd.get(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    return true;
}

bool PidfdProcessCloser::close(pid_t pid) {
    // Held only for this close: the pid is looked up now.
    auto held = hold(pid);
    return held && close_held(*held);
}

}  // namespace halvex::platform
