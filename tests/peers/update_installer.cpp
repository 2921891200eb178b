// Installs an update package the way the program does once its signature has been verified,
// with the program's own way out: usage: update_installer PACKAGE VERSION (the install root
// comes from HALVEX_INSTALL_ROOT). Exits 0 through the program's exit once the new version
// has started; prints the reason and exits 3 when the install fails.
#include <cstdio>

#include "lib/update_task_commands.hpp"
#include "updater/install_switch.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto target = halvex::updater::install_target_for_this_process([] { halvex::lib::exit_after_update(); });
    auto err = halvex::updater::install_package(argv[1], argv[2], target);
    std::printf("install failed: %s\n", err ? err->c_str() : "(returned without exiting)");
    return 3;
}
