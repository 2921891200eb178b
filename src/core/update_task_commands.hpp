#pragma once
// The two update commands as the dispatcher runs them: the updater's settings taken from the
// application handle's configuration, progress events sent through the shell, and the way
// out of the process once the new version has started.
#include <string>

#include "app_config/app_config.hpp"
#include "core/invoke_handler.hpp"
#include "platform/program_paths.hpp"
#include "updater/updater.hpp"

namespace halvex::shell {
class App;
}

namespace halvex::core {

// Runs check_app_update or download_and_install_update to its end on the calling (runtime)
// thread.
shell::CommandReply run_update_command(const std::string& command, shell::App& app);

// The updater's settings from the application configuration. Two settings are read from the
// environment only when set, so that tests can point a real program at a loopback server:
// HALVEX_UPDATE_ENDPOINT (the manifest address) and HALVEX_UPDATE_CA_FILE (the certificates
// trusted instead of the system's). The install root follows HALVEX_INSTALL_ROOT likewise.
updater::UpdaterSettings update_settings_for(const app_config::AppContext& context,
                                             const platform::EnvLookup& env = platform::process_env);

// After the new version has started: the shared stop sequence, then exit with code 0.
[[noreturn]] void exit_after_update();

}  // namespace halvex::core
