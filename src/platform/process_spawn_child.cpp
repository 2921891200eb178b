#include "platform/process_spawn_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace halvex::platform {
namespace {

[[noreturn]] void fail(const ChildPlan& plan, int error) {
    while (::write(plan.error_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

void close_others_on_exec(int keep) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != keep) ::close(fd);
    }
}

}  // namespace

void exec_child(const ChildPlan& plan) noexcept {
    // Every signal back to its default action; the mask (all blocked since before the fork)
    // is cleared just before exec, so no handler of ours ever runs here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
    }
    if (plan.ignore_sigpipe) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        (void)::sigaction(SIGPIPE, &ign, nullptr);
    }
    (void)::setpgid(0, 0);
    if (plan.death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail(plan, errno);
        // The parent may have gone before the request was made.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    if (::dup2(plan.stdin_fd, STDIN_FILENO) < 0) fail(plan, errno);
    if (plan.stdout_fd >= 0 && ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0) fail(plan, errno);
    if (plan.stderr_fd >= 0 && ::dup2(plan.stderr_fd, STDERR_FILENO) < 0) fail(plan, errno);
    close_others_on_exec(plan.error_fd);
    if (plan.working_dir && ::chdir(plan.working_dir) != 0) fail(plan, errno);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Like a PATH search: a candidate that exists but may not be run is remembered, and the
    // search goes on.
    int error = ENOENT;
    bool denied = false;
    for (const char* const* path = plan.candidates; *path; ++path) {
        ::execve(*path, plan.argv, plan.envp);
        if (errno == EACCES) denied = true;
        else if (errno != ENOENT && errno != ENOTDIR) {
            error = errno;
            break;
        }
    }
    fail(plan, denied && error == ENOENT ? EACCES : error);
}

}  // namespace halvex::platform
