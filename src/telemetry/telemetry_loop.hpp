#pragma once
// The telemetry loop: one task on the async runtime that collects a snapshot, stores it as
// the latest one, emits "telemetry-update" and sleeps for POLL_INTERVAL_MS, for ever.
#include "telemetry/sidecar_snapshot.hpp"

namespace halvex::shell {
class App;
}

namespace halvex::telemetry {

// Starts the loop as a task on app.runtime(); returns at once. Called once by the shell's set-up.
void start_telemetry_loop(shell::App& app, SidecarSnapshotHandle snapshot);

}  // namespace halvex::telemetry
