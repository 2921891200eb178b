#pragma once
// The kernel sends a child its parent-death signal when the *thread* that forked it ends, not
// only when the program ends. So every child is forked on one thread of its own that lives as
// long as the program (up to its statics' end at a normal exit, where it is joined): a child
// started from a short-lived worker is not ended with the worker.
#include <sys/types.h>

#include "platform/process_spawn_child.hpp"

namespace halvex::platform {

struct ForkResult {
    pid_t pid = -1;  // -1: the fork failed
    int error = 0;   // errno of a failed fork
};

// Forks on the program's fork thread (started on first use) with every signal blocked around
// the fork; the child runs exec_child(plan). Waits for the fork and answers its outcome.
ForkResult fork_on_fork_thread(const ChildPlan& plan);

}  // namespace halvex::platform
