#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/fork_thread.hpp"
#include "platform/process_spawn_child.hpp"

extern char** environ;

namespace halvex::platform {
namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// A descriptor number of 3 or more, so that the child's dup2 onto 0, 1 or 2 always makes a
// fresh, inheritable copy (a pipe end that happened to be 0 would stay close-on-exec).
int above_standard(int fd) {
    if (fd < 0 || fd >= 3) return fd;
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

// The paths an exec tries: the program itself, or each PATH folder's entry for a bare name.
std::vector<std::string> exec_candidates(const SpawnOptions& options) {
    if (!options.search_path || options.program.find('/') != std::string::npos) return {options.program};
    const char* env = std::getenv("PATH");
    std::string list = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = list.find(':', start);
        std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back((folder.empty() ? std::string(".") : folder) + "/" + options.program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<ChildProcess> fail_with(std::error_code& ec, int error) {
    ec.assign(error, std::generic_category());
    return std::nullopt;
}

}  // namespace

std::optional<ChildProcess> spawn_process(const SpawnOptions& options, std::error_code& ec) {
    ec.clear();
    UniqueFd stdin_read, stdin_write, stdout_read, stdout_write, error_read, error_write;
    if (options.pipe_stdin && !make_pipe(stdin_read, stdin_write)) return fail_with(ec, errno);
    if (options.pipe_stdout && !make_pipe(stdout_read, stdout_write)) return fail_with(ec, errno);
    if (!make_pipe(error_read, error_write)) return fail_with(ec, errno);
    UniqueFd null_in(above_standard(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    UniqueFd null_out(above_standard(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    if (!null_in || !null_out) return fail_with(ec, errno);

    // Everything the child uses is built here, before the fork.
    const std::vector<std::string> candidates = exec_candidates(options);
    std::vector<const char*> candidate_ptrs;
    for (const auto& c : candidates) candidate_ptrs.push_back(c.c_str());
    candidate_ptrs.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& arg : options.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (!options.environment.empty()) {
        auto replaced = [&](const char* entry) {
            const std::string_view text(entry);
            return std::any_of(options.environment.begin(), options.environment.end(), [&](const std::string& own) {
                const std::size_t name = own.find('=') + 1;
                return name > 0 && text.substr(0, name) == std::string_view(own).substr(0, name);
            });
        };
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry)) envp.push_back(*entry);
        for (const auto& own : options.environment) envp.push_back(const_cast<char*>(own.c_str()));
        envp.push_back(nullptr);
    }

    ChildPlan plan;
    plan.candidates = candidate_ptrs.data();
    plan.argv = argv.data();
    plan.envp = envp.empty() ? environ : envp.data();
    plan.working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
    plan.stdin_fd = options.pipe_stdin ? stdin_read.get() : null_in.get();
    plan.stdout_fd = options.pipe_stdout ? stdout_write.get() : options.inherit_output ? -1 : null_out.get();
    plan.stderr_fd = options.inherit_output ? -1 : null_out.get();
    plan.error_fd = error_write.get();
    plan.death_signal = options.detached ? 0 : options.death_signal;
    plan.parent = ::getpid();
    plan.ignore_sigpipe = options.ignore_sigpipe;

    ChildRegistry& registry = options.registry ? *options.registry : child_registry();
    auto held = registry.lock_for_start();
    if (!options.detached && !registry.admitting(held)) return fail_with(ec, ECANCELED);
    if (options.detached) held.unlock();

    // Forked on the program's fork thread (every signal blocked there, so none is handled in
    // the child before its dispositions are back to default): the death signal then follows
    // the program, not the thread that asked for the start.
    const ForkResult forked = fork_on_fork_thread(plan);
    const pid_t pid = forked.pid;
    if (pid < 0) return fail_with(ec, forked.error);

    (void)::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
    ChildProcess child;
    child.pid = pid;
    child.pidfd.reset(open_pidfd(pid));
    child.registry = &registry;
    if (!options.detached) {
        registry.add(held, pid, child.pidfd.get());
        held.unlock();
    }

    // The child's ends are closed here; the error pipe reads end-of-file once exec succeeds.
    error_write.reset();
    stdin_read.reset();
    stdout_write.reset();
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(error_read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        (void)wait_process(child);
        return fail_with(ec, child_error);
    }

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

bool signal_process_group(const ChildProcess& child, int sig) {
    // Until the child is reaped its pid (and so its group id) cannot be given out again.
    if (child.pid <= 0) return false;
    return ::kill(-child.pid, sig) == 0 || ::kill(child.pid, sig) == 0;
}

std::optional<int> wait_process(ChildProcess& child) {
    if (child.pid <= 0) return std::nullopt;
    ChildRegistry& registry = child.registry ? *child.registry : child_registry();
    auto status = registry.reap_child(child.pid, child.pidfd.get(), true);
    if (status) child.pid = -1;
    return status;
}

std::optional<int> reap_if_ended(ChildProcess& child) {
    if (child.pid <= 0) return std::nullopt;
    ChildRegistry& registry = child.registry ? *child.registry : child_registry();
    auto status = registry.reap_child(child.pid, child.pidfd.get(), false);
    if (status) child.pid = -1;
    return status;
}

}  // namespace halvex::platform
