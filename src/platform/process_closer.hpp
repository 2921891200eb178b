#pragma once
// Ending a process that is not our child, by pid (what the forced close of another program
// becomes here). Never pid 1, this process or its parent.
//
// A pid names whichever process has it now: one that ends and is reaped leaves its pid free
// for the next process the system starts. Whoever lists processes and closes them later
// therefore holds each one first (hold), when it lists it, and closes what it holds: the close
// then reaches that process or, when it has ended meanwhile, nothing.
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

// One process, held from the moment it was opened: its pidfd keeps naming it, whatever
// process takes its pid after it has ended.
struct HeldProcess {
    pid_t pid = 0;
    UniqueFd pidfd;  // absent for a stand-in that holds nothing real
};

class ProcessCloser {
public:
    virtual ~ProcessCloser() = default;
    // Ends the process forcibly and waits briefly for it to be gone. False when refused or failed.
    virtual bool close(pid_t pid) = 0;
    // Holds the process that has the pid now; nothing when it is gone, refused or cannot be
    // opened. A stand-in that ends nothing real holds the pid alone.
    virtual std::optional<HeldProcess> hold(pid_t pid) { return HeldProcess{pid, UniqueFd()}; }
    // Ends the held process forcibly and waits briefly for it to be gone; never any other
    // process. False when it had ended already or the close failed. A stand-in closes the pid.
    virtual bool close_held(HeldProcess& process) { return close(process.pid); }
};

// Waits until the process that has the pid now has ended, for at most `limit` (at once when no
// process has it). False when it still runs after the limit.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit);

// Waits until the process of the pidfd has ended, for at most `limit`, without reaping it. False
// when it still runs after the limit (or the wait failed).
bool pidfd_ended_within(int pidfd, std::chrono::milliseconds limit);

// True for the pids no close may touch: 0 and below, 1, ourselves, our parent.
bool is_protected_pid(pid_t pid);

// SIGKILL through a pidfd, then waits up to a second for the process to be gone.
class PidfdProcessCloser final : public ProcessCloser {
public:
    bool close(pid_t pid) override;
    std::optional<HeldProcess> hold(pid_t pid) override;
    bool close_held(HeldProcess& process) override;
};

}  // namespace halvex::platform
