#pragma once
// Ending a process that is not our child, by pid (what the forced close of another program
// becomes here). Never pid 1, this process or its parent.
#include <sys/types.h>

namespace halvex::platform {

class ProcessCloser {
public:
    virtual ~ProcessCloser() = default;
    // Ends the process forcibly and waits briefly for it to be gone. False when refused or failed.
    virtual bool close(pid_t pid) = 0;
};

// True for the pids no close may touch: 0 and below, 1, ourselves, our parent.
bool is_protected_pid(pid_t pid);

// SIGKILL through a pidfd, then waits up to a second for the process to be gone.
class PidfdProcessCloser final : public ProcessCloser {
public:
    bool close(pid_t pid) override;
};

}  // namespace halvex::platform
