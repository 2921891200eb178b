#pragma once
// Runs a helper program of the system-information facility (lsblk, smartctl) from an
// argument list, with empty input and its standard output captured.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halvex::platform {

struct CapturedRun {
    int exit_code = -1;  // -1 when it ended by a signal (including our own kill at the deadline)
    std::string output;  // standard output, at most max_output bytes
};

// Nothing when the program could not be started. A program still running at the deadline is
// killed and reaped.
std::optional<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(20),
                                        std::size_t max_output = 16u << 20);

}  // namespace halvex::platform
