#pragma once
// The sidecar's output lines read into the shared snapshot. The sidecar writes one line per
// reading; nobody waits for it: whoever wants the readings first takes in the lines that have
// arrived (read_sidecar_output), so a reading costs no wake-up of its own.
#include <string_view>

#include "platform/unique_fd.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"

namespace halvex::sidecar_channel {

// Attaches the sidecar's output pipe (made non-blocking here) to the record, which owns it
// from then on.
void attach_sidecar_output(SharedSidecarSnapshot& shared, platform::UniqueFd stdout_pipe);

// Reads what the attached pipe holds now, without waiting, and applies each whole line in
// order; a line cut between two reads waits for its rest. At the pipe's end a last line
// without its "\n" is applied too and the pipe is closed. Answers whether a pipe is still
// attached.
bool read_sidecar_output(SharedSidecarSnapshot& shared);

// Applies one output line (without its line end) to the record; answers false when the line
// was skipped (empty, not UTF-8 or not JSON) and changed nothing.
bool apply_sidecar_output_line(SharedSidecarSnapshot& shared, std::string_view line);

}  // namespace halvex::sidecar_channel
