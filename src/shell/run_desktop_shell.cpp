// Placeholder until the desktop shell lands: keeps the process alive so that start-up and the
// stop paths (signals, fatal errors) can run end to end.
#include <chrono>
#include <thread>

#include "lib/shell_handover.hpp"

namespace halvex::lib {

void run_desktop_shell(halvex::telemetry::SidecarSnapshotHandle snapshot) {
    (void)snapshot;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace halvex::lib
