#pragma once
// The child's side of a start: everything between fork and exec. The plan is made in full
// before the fork, so that the child only makes system calls (nothing that allocates or
// locks: another thread of ours may have held such a lock at the fork).
#include <sys/types.h>

namespace halvex::platform {

struct ChildPlan {
    const char* const* candidates = nullptr;  // paths to try in order, null-terminated
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_dir = nullptr;  // nullptr: stay
    int stdin_fd = -1;                  // dup'ed onto 0
    int stdout_fd = -1;                 // dup'ed onto 1; -1: inherited
    int stderr_fd = -1;                 // dup'ed onto 2; -1: inherited
    int error_fd = -1;                  // close-on-exec pipe: the errno of a failed start
    int death_signal = 0;
    bool ignore_sigpipe = false;        // SIGPIPE ignored rather than at its default action
    pid_t parent = -1;
};

// Own process group, default signal dispositions, the parent-death signal, the standard
// streams, every other descriptor closed on exec, the working folder, an empty signal mask,
// then exec. Never returns: on failure writes the errno to error_fd and exits with 127.
[[noreturn]] void exec_child(const ChildPlan& plan) noexcept;

}  // namespace halvex::platform
