#pragma once
// Where start-up hands the process over to the desktop shell: assembling the shell with the
// program's handlers, building the application context and running the event loop, which
// never gives control back.
#include <memory>

#include "core/setup_app.hpp"
#include "shell/running_instance.hpp"
#include "shell/shell_host.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"

namespace halvex::core {

// first: this start's place as the user's one Halvex; later starts are answered once the shell
// runs (nullptr: none to answer).
[[noreturn]] void run_desktop_shell(halvex::sidecar_channel::SidecarSnapshotHandle snapshot,
                                    std::unique_ptr<shell::FirstInstance> first);

// The program's handlers of the shell's events, its set-up hook (whose tasks services keeps) and
// its dispatcher.
shell::ShellHandlers assemble_shell(sidecar_channel::SidecarSnapshotHandle snapshot, AppServices& services);

}  // namespace halvex::core
