/*
 * Spawns a program with its standard output on a pipe and reads that pipe until end of file or a
 * deadline. It returns what was read together with the exit status. At the deadline the process
 * group gets SIGKILL, and the pipe is closed before the child is reaped.
 */
#include "platform/system_info_command.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process_spawn.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {

std::optional<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds deadline, std::size_t max_output) {
    SpawnOptions options;
    options.program = program;
    options.arguments = arguments;
    options.pipe_stdout = true;
    std::error_code ec;
    auto child = spawn_process(options, ec);
    if (!child) return std::nullopt;
    UniqueFd read_end = std::move(child->stdout_pipe);

    CapturedRun run;
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool killed = false;
    char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Once the deadline has passed, the child's process group is killed and reading stops.
        if (left.count() <= 0) {
            (void)signal_process_group(*child, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the deadline check, which ends the loop once time is
        // up.
        if (ready <= 0) continue;
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file means the child closed its output; a read error also ends the reading.
        if (n <= 0) break;
        // Output beyond max_output is still read but dropped, so the child is not left blocked on
        // a full pipe.
        if (run.output.size() < max_output)
            run.output.append(buffer, std::min(static_cast<std::size_t>(n), max_output - run.output.size()));
    }
    read_end.reset();
    const auto status = wait_process(*child);
    // Only a normal exit gives a status; a kill at the deadline, a death by signal or a failed
    // wait all give -1.
    run.exit_code = (!killed && status && WIFEXITED(*status)) ? WEXITSTATUS(*status) : -1;
    return run;
}

}  // namespace halvex::platform
