#pragma once
// One log line to standard output or standard error: written whole (text and line end in
// one write) so lines from several threads never interleave.
#include <string_view>

namespace halvex::platform {

void write_stdout_line(std::string_view text);
void write_stderr_line(std::string_view text);

}  // namespace halvex::platform

#include <functional>

namespace halvex::platform {

// Where a component writes its log lines; tests collect them.
using LineWriter = std::function<void(std::string_view)>;

}  // namespace halvex::platform
