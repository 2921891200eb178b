#pragma once
// A child process started by us, identified by its pid and a pidfd so that it is killed and
// waited for without any risk of hitting a recycled pid. Releasing it closes the handles and
// does not end the process.
#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

class ChildRegistry;

struct ChildProcess {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd stdin_pipe;   // write end of the child's standard input, when piped
    UniqueFd stdout_pipe;  // read end of the child's standard output, when piped
    ChildRegistry* registry = nullptr;  // where it is recorded until reaped
};

}  // namespace halvex::platform
