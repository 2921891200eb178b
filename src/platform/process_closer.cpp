#include "platform/process_closer.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvex::platform {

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
