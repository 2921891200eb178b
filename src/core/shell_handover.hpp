#pragma once
// Where start-up hands the process over to the desktop shell: assembling the shell with the
// program's handlers, building the application context and running the event loop, which
// never gives control back.
#include "sidecar_channel/sidecar_snapshot.hpp"

namespace halvex::core {

[[noreturn]] void run_desktop_shell(halvex::sidecar_channel::SidecarSnapshotHandle snapshot);

}  // namespace halvex::core
