#pragma once
// Starting child processes from an argument list (never a shell line), and ending and
// reaping them through their pidfd. Every child is recorded in a ChildRegistry until it is
// reaped, so that a stop ends whatever is still running.
#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/child_registry.hpp"

namespace halvex::platform {

struct SpawnOptions {
    std::string program;                 // path of the executable (or a bare name with search_path)
    std::vector<std::string> arguments;  // arguments after argv[0]
    std::string working_dir;             // empty: the caller's current folder
    // "NAME=value" entries the child gets besides our environment (each replaces ours of its name).
    std::vector<std::string> environment;
    bool pipe_stdin = false;             // else /dev/null
    bool pipe_stdout = false;            // else /dev/null unless inherit_output
    bool inherit_output = false;         // stdout/stderr shared with us (stderr otherwise /dev/null)
    bool search_path = false;            // look the program up in PATH
    // Sent to the child by the kernel when the program ends, however it ends, even by SIGKILL
    // (children are forked on a thread that lives as long as the program); 0 for none.
    int death_signal = SIGKILL;
    ChildRegistry* registry = nullptr;   // nullptr: the process's registry
    // Started with SIGPIPE ignored instead of at its default action: a server that writes to a
    // client that has hung up then gets an error on that write instead of ending.
    bool ignore_sigpipe = false;
    // A program meant to outlive us (the new version after an update): no death signal, not
    // recorded, so no stop ends it.
    bool detached = false;
};

// Starts the process in a process group of its own, with default signal dispositions (SIGPIPE
// ignored when asked) and an empty signal mask, every other descriptor closed on exec, and records it in the registry.
// On failure (including a program that cannot be executed, and a registry that is closed
// because the program is going) answers nothing and sets ec to the operating system's error.
std::optional<ChildProcess> spawn_process(const SpawnOptions& options, std::error_code& ec);

// Sends SIGKILL to the child. False when it could not be signalled (for instance because it has
// been reaped already).
bool kill_process(const ChildProcess& child);

// Sends sig to the child's whole process group (the child and whatever it started there).
bool signal_process_group(const ChildProcess& child, int sig);

// Waits for the child to end and reaps it; answers its wait status, or nothing on failure.
std::optional<int> wait_process(ChildProcess& child);

// Reaps the child when it has ended, without waiting; answers its wait status, or nothing
// while it runs.
std::optional<int> reap_if_ended(ChildProcess& child);

}  // namespace halvex::platform
