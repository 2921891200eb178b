#pragma once
// The thread body that reads the sidecar's output lines into the shared snapshot.
#include "platform/unique_fd.hpp"
#include "telemetry/sidecar_snapshot.hpp"

namespace halvex::telemetry {

// Runs until the pipe ends; owns the pipe from the call on.
void sidecar_stdout_reader(SidecarSnapshotHandle snapshot, platform::UniqueFd stdout_pipe);

}  // namespace halvex::telemetry
