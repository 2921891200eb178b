#include "platform/process_closer.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

bool is_protected_pid(pid_t pid) { return pid <= 1 || pid == ::getpid() || pid == ::getppid(); }

bool PidfdProcessCloser::close(pid_t pid) {
    if (is_protected_pid(pid)) return false;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // The pidfd pins the process we looked at: a pid recycled meanwhile cannot be hit.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) return false;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0) return false;
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    return true;
#else
    return ::kill(pid, SIGKILL) == 0;
#endif
}

}  // namespace halvex::platform
