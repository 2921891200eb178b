#pragma once
// Writing to a pipe whose reader may be gone: the write reports EPIPE as an error instead of
// raising SIGPIPE, and a reader that stops reading cannot hold the writer forever.
#include <chrono>
#include <string>
#include <string_view>

namespace halvex::platform {

// Writes all of data to fd. Answers 0 on success, else the errno of the failure (EPIPE for
// a closed reader, ETIMEDOUT when the pipe stayed full for longer than timeout).
// SIGPIPE is never delivered for this write, whatever the process's signal disposition.
int write_all_no_sigpipe(int fd, std::string_view data,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The operating system's text for an errno value ("Broken pipe").
std::string error_text(int err);

}  // namespace halvex::platform
