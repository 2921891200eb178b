/*
 * Builds the process's check environment and runs the module check. One search for the executable
 * decides the answer, and the registry and settings flags are rewritten to agree with it. The
 * flags lock is held through the reads, the search and the writes.
 */
#include "module_status/module_status_check.hpp"

#include "settings_file/settings_file.hpp"
#include "module_status/module_flags.hpp"
#include "platform/utf8_lossy.hpp"

namespace halvex::module_status {

ModuleStatusEnv process_module_status_env() {
    ModuleStatusEnv env;
    env.places = process_module_places();
    env.registry = platform::registry_files();
    // A function, so the settings location is looked up again at each check.
    env.settings_path = [] { return settings_file::settings_path(); };
    env.out = platform::write_stdout_line;
    return env;
}

std::string unstartable_module_text(const std::filesystem::path& exe, const std::string& reason) {
    return "The ARGB module's OpenRGB program " + platform::utf8_lossy(exe.string()) + " cannot be started: it " +
           reason + ". Please repair and re-download the module.";
}

ArgbModuleStatus check_argb_module_status(const ModuleStatusEnv& env) {
    // From the flags' reading to the repair's write nothing else may write them.
    auto flags_lock = lock_module_flags();
    const auto registry = read_module_registry_flags(env.registry);
    const auto settings_file = env.settings_path();
    const auto settings_flag = read_module_settings_flag(settings_file);
    const OpenRgbSearch search = search_openrgb_exe(env.places);
    const auto& exe = search.found;

    ArgbModuleStatus status;
    status.install_type = registry.install_type;
    status.package_size_mb = MODULE_PACKAGE_SIZE_MB;
    status.version = MODULE_VERSION;
    const bool registry_true = registry.installed.value_or(false);
    const bool settings_true = settings_flag.value_or(false);
    if (exe) {
        // Writes only when a flag is not already true, so a module that stays installed costs no
        // writes.
        if (!(registry_true && settings_true)) {
            write_module_settings_flag(settings_file, true);
            write_module_registry_flags(env.registry, true, registry.install_type);
        }
        status.installed = true;
        status.module_path = platform::utf8_lossy(exe->string());
    } else if (registry_true || settings_true) {
        // Both flags are cleared even when only one was true.
        if (env.out) env.out(MODULE_FILES_MISSING_WARNING);
        write_module_settings_flag(settings_file, false);
        write_module_registry_flags(env.registry, false, registry.install_type);
        status.is_corrupted = true;
        status.error_message = MODULE_CORRUPTED_TEXT;
    }
    // An executable that is there but cannot be started is no installed module; the status
    // says what is wrong with it, whatever the flags said.
    if (!exe && search.passed_over) {
        status.is_corrupted = true;
        status.error_message = unstartable_module_text(search.passed_over->path, search.passed_over->reason);
    }
    return status;
}

ArgbModuleStatus check_argb_module_status() { return check_argb_module_status(process_module_status_env()); }

}  // namespace halvex::module_status
