#include "telemetry/sidecar_output_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace halvex::telemetry {

void sidecar_stdout_reader(SidecarSnapshotHandle snapshot, platform::UniqueFd stdout_pipe) {
    // Drains the pipe until it ends, so the sidecar never blocks on a full pipe.
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(stdout_pipe.get(), buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    (void)snapshot;
}

}  // namespace halvex::telemetry
