#include "platform/restart_with_variable.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/program_paths.hpp"

namespace halvex::platform {

void restart_with_variable(const char* name, const char* value, char* const* argv) {
    if (std::getenv(name) || ::setenv(name, value, 0) != 0) return;
    // The running file by its own path, so that the process keeps its name (ps, top and the
    // process lists show the file's name). A file removed since the start is not run again.
    const auto program = program_path();
    if (program) ::execv(program->c_str(), argv);
}

}  // namespace halvex::platform
