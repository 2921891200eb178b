#pragma once
// Halvex runs once per user. A start while it runs starts nothing of its own: before anything
// with an effect it asks the Halvex that runs to come forward (its window shown, unminimised
// and focused, as the tray's "show" does; served to a browser, it gives its dashboard's
// address) and ends with a line that says what that one did.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/log_line.hpp"
#include "platform/program_paths.hpp"
#include "shell/running_instance.hpp"
#include "shell/shell_app.hpp"

namespace halvex::core {

// How long a new version started by an update waits for the one it replaces to end.
inline constexpr std::chrono::seconds REPLACED_PROGRAM_WAIT{30};

struct StartIo {
    platform::LineWriter out;  // standard output
    platform::LineWriter err;  // standard error
};

struct StartDecision {
    // This start is the first of this user: held for the life of the process. Also nothing when
    // whether another runs cannot be told (a warning says why): the start goes on.
    std::unique_ptr<shell::FirstInstance> first;
    // Another Halvex of this user runs: this start ends with this exit code, its line written.
    std::optional<int> exit_code;
};

// A start that replaces another (a new version started by an update names the old one in
// HALVEX_REPLACES_PID) first waits for that one to end; then this start's place is decided.
StartDecision decide_start(const shell::InstanceChannels& channels, const StartIo& io,
                           const platform::EnvLookup& env = platform::process_env);

// The running program's side: a later start brings the main window forward and learns the
// dashboard's address when there is one.
void answer_later_starts(shell::FirstInstance& first, shell::App& app);

}  // namespace halvex::core
