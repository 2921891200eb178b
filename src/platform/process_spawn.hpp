#pragma once
// Starting child processes from an argument list (never a shell line), and ending and
// reaping them through their pidfd.
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process.hpp"

namespace halvex::platform {

struct SpawnOptions {
    std::string program;                 // path of the executable (or a bare name with search_path)
    std::vector<std::string> arguments;  // arguments after argv[0]
    std::string working_dir;             // empty: the caller's current folder
    bool pipe_stdin = false;             // else /dev/null
    bool pipe_stdout = false;            // else /dev/null unless inherit_output
    bool inherit_output = false;         // stdout/stderr shared with us (stderr otherwise /dev/null)
    bool search_path = false;            // look the program up in PATH
};

// Starts the process in a process group of its own, with default signal dispositions and an
// empty signal mask, every other descriptor closed on exec. On failure answers nothing and
// sets ec to the operating system's error.
std::optional<ChildProcess> spawn_process(const SpawnOptions& options, std::error_code& ec);

// Sends SIGKILL to the child. False when it could not be signalled (for instance because it has
// been reaped already).
bool kill_process(const ChildProcess& child);

// Waits for the child to end and reaps it; answers its wait status, or nothing on failure.
std::optional<int> wait_process(ChildProcess& child);

// Runs the program to its end, output per options; answers the wait status or nothing when it
// could not start. Used for best-effort helper runs.
std::optional<int> run_to_end(const SpawnOptions& options);

}  // namespace halvex::platform
