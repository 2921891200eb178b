#include "platform/process_terminate.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (child.pidfd.valid()) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{child.pidfd.get(), POLLIN, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) return false;
        }
    }
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::optional<int> terminate_process(ChildProcess& child, std::chrono::milliseconds grace) {
    if (child.pid <= 0) return std::nullopt;
    const bool asked = send_signal(child, SIGTERM);
    if (!asked || !ended_within(child, grace)) (void)send_signal(child, SIGKILL);
    auto status = wait_process(child);
    child = ChildProcess{};
    return status;
}

}  // namespace halvex::platform
