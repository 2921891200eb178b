#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace halvex::platform {
namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttr {
    posix_spawnattr_t value;
    SpawnAttr() { posix_spawnattr_init(&value); }
    ~SpawnAttr() { posix_spawnattr_destroy(&value); }
};

// A descriptor number of 3 or more, so that the child's dup2 onto 0 or 1 always makes a
// fresh, inheritable copy (a pipe end that happened to be 0 would stay close-on-exec).
int above_standard(int fd) {
    if (fd >= 3) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(above_standard(fds[0]));
    write_end.reset(above_standard(fds[1]));
    return read_end.valid() && write_end.valid();
}

}  // namespace

std::optional<ChildProcess> spawn_process(const SpawnOptions& options, std::error_code& ec) {
    ec.clear();
    UniqueFd stdin_read, stdin_write, stdout_read, stdout_write;
    if (options.pipe_stdin && !make_pipe(stdin_read, stdin_write)) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if (options.pipe_stdout && !make_pipe(stdout_read, stdout_write)) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }

    FileActions actions;
    auto* fa = &actions.value;
    if (options.pipe_stdin) {
        posix_spawn_file_actions_adddup2(fa, stdin_read.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipe_stdout) {
        posix_spawn_file_actions_adddup2(fa, stdout_write.get(), STDOUT_FILENO);
    } else if (!options.inherit_output) {
        posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!options.inherit_output) {
        posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors inherited from whoever started us, without close-on-exec, stay with us too.
    posix_spawn_file_actions_addclosefrom_np(fa, 3);
    if (!options.working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(fa, options.working_dir.c_str());
    }

    SpawnAttr attr;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr.value, &empty_mask);
    posix_spawnattr_setsigdefault(&attr.value, &defaults);
    posix_spawnattr_setpgroup(&attr.value, 0);
    posix_spawnattr_setflags(&attr.value,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& arg : options.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = options.search_path
                 ? ::posix_spawnp(&pid, options.program.c_str(), fa, &attr.value, argv.data(), environ)
                 : ::posix_spawn(&pid, options.program.c_str(), fa, &attr.value, argv.data(), environ);
    if (rc != 0) {
        ec.assign(rc, std::generic_category());
        return std::nullopt;
    }

    ChildProcess child;
    child.pid = pid;
    child.pidfd.reset(open_pidfd(pid));
    if (options.pipe_stdin) child.stdin_pipe = std::move(stdin_write);
    if (options.pipe_stdout) child.stdout_pipe = std::move(stdout_read);
    return child;
}

bool kill_process(const ChildProcess& child) {
    if (child.pidfd.valid()) {
#ifdef SYS_pidfd_send_signal
        return ::syscall(SYS_pidfd_send_signal, child.pidfd.get(), SIGKILL, nullptr, 0) == 0;
#endif
    }
    // Without a pidfd the pid is still ours: it cannot be recycled before we reap it.
    if (child.pid <= 0) return false;
    return ::kill(child.pid, SIGKILL) == 0;
}

std::optional<int> wait_process(ChildProcess& child) {
    if (child.pid <= 0) return std::nullopt;
    siginfo_t info{};
    if (child.pidfd.valid()) {
        for (;;) {
            int rc = ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd.get()), &info, WEXITED);
            if (rc == 0) break;
            if (errno == EINTR) continue;
            if (errno == EINVAL) goto by_pid;  // kernel without P_PIDFD
            return std::nullopt;
        }
        child.pid = -1;
        return info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
    }
by_pid:
    int status = 0;
    for (;;) {
        pid_t rc = ::waitpid(child.pid, &status, 0);
        if (rc == child.pid) break;
        if (rc < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
    child.pid = -1;
    return status;
}

std::optional<int> run_to_end(const SpawnOptions& options) {
    std::error_code ec;
    auto child = spawn_process(options, ec);
    if (!child) return std::nullopt;
    return wait_process(*child);
}

}  // namespace halvex::platform
