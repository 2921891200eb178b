/*
 * Builds the updater's settings from the application context and the environment, and runs one of
 * the two update commands on the calling thread. run_update_command takes the context from the App
 * and gets the settings through update_settings_for. A download sends each progress event through
 * app.emit. The install target is given exit_after_update as its way out of the process.
 */
#include "core/update_task_commands.hpp"

#include "core/stop_sequence.hpp"
#include "shell/shell_app.hpp"
#include "updater/update_commands.hpp"

namespace halvex::core {

updater::UpdaterSettings update_settings_for(const app_config::AppContext& context, const platform::EnvLookup& env) {
    updater::UpdaterSettings s;
    s.endpoints = context.config.updater.endpoints;
    s.pubkey = context.config.updater.pubkey;
    s.current_version = context.package_info.version;
    s.user_agent = "Halvex-Updater";
    // An endpoint from the environment replaces the whole configured list with that one address;
    // an unset or empty value keeps the configuration.
    if (auto endpoint = env("HALVEX_UPDATE_ENDPOINT"); endpoint && !endpoint->empty()) s.endpoints = {*endpoint};
    if (auto ca = env("HALVEX_UPDATE_CA_FILE"); ca && !ca->empty()) s.ca_file = *ca;
    s.install = updater::install_target_for_this_process([] { exit_after_update(); }, env);
    return s;
}

void exit_after_update() {
    stop_background_services();
    leave_process(0);
}

shell::CommandReply run_update_command(const std::string& command, shell::App& app) {
    const app_config::AppContext* context = app.app_context();
    if (!context) return {false, "Updater initialization error: the application context is not available"};
    const auto settings = update_settings_for(*context);
    updater::UpdateCommandResult r;
    // Any command other than check_app_update runs as the download and install.
    if (command == "check_app_update") {
        r = updater::check_app_update(settings);
    } else {
        r = updater::download_and_install_update(
            settings, [&app](const std::string& event, const std::string& payload) { app.emit(event, payload); });
    }
    return {r.ok, std::move(r.body)};
}

}  // namespace halvex::core
