#pragma once
// The thread body that reads the sidecar's output lines into the shared snapshot.
#include <string_view>

#include "platform/unique_fd.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"

namespace halvex::sidecar_channel {

// Runs until the pipe ends; owns the pipe from the call on.
void sidecar_stdout_reader(SidecarSnapshotHandle snapshot, platform::UniqueFd stdout_pipe);

// Applies one output line (without its line end) to the record; answers false when the line
// was skipped (empty, not UTF-8 or not JSON) and changed nothing.
bool apply_sidecar_output_line(SharedSidecarSnapshot& shared, std::string_view line);

}  // namespace halvex::sidecar_channel
