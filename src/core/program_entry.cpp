// The program's entry: the start-up steps, then the desktop shell for the rest of the process.
// Apart from the steps themselves, which the tests run without a shell.
#include "core/shell_handover.hpp"
#include "core/startup.hpp"

namespace halvex::core {

void run() {
    StartedProgram started = run_startup_steps();
    run_desktop_shell(std::move(started.snapshot), std::move(started.first));
}

int user_main() { run(); }

}  // namespace halvex::core
