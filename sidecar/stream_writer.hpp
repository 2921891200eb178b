#pragma once
// Writing whole lines to a pipe that may be slow, full or closed, without ever blocking the
// sidecar for long or dying of SIGPIPE (which the sidecar ignores).
#include <string_view>

namespace tarnvel {

enum class WriteResult { Written, Dropped, Closed };

// Writes text to fd when the pipe can take it now; a line the pipe cannot take at once is
// dropped whole. Closed: the reader is gone (EPIPE or an error), stop writing to this fd.
WriteResult write_line(int fd, std::string_view text);

// One diagnostic line on standard error, "[Tarnvel] " + message; dropped when stderr is full
// or closed.
void log_error(std::string_view message);

}  // namespace tarnvel
