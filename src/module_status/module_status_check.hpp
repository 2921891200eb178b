#pragma once
// Whether the lighting module is installed, decided afresh on each call by the presence of
// the OpenRGB executable; the two flags are brought into line with what was found.
#include <filesystem>
#include <functional>
#include <string>

#include "module_status/argb_module_status.hpp"
#include "module_status/module_places.hpp"
#include "platform/log_line.hpp"
#include "platform/registry_store.hpp"

namespace halvex::module_status {

inline constexpr const char* MODULE_FILES_MISSING_WARNING =
    "[ARGB Module] Warning: ARGB_MODULE_INSTALLED is true but module files are missing. Flipping state to false.";

// What one check reads and writes; the process's own come from process_module_status_env().
struct ModuleStatusEnv {
    ModulePlaces places;
    platform::RegistryFiles registry;
    std::function<std::filesystem::path()> settings_path;
    platform::LineWriter out;  // standard output
};

ModuleStatusEnv process_module_status_env();

// The status's error text for an OpenRGB executable the system cannot start, with the reason
// (platform::program_format_obstacle's clause).
std::string unstartable_module_text(const std::filesystem::path& exe, const std::string& reason);

ArgbModuleStatus check_argb_module_status(const ModuleStatusEnv& env);
ArgbModuleStatus check_argb_module_status();

}  // namespace halvex::module_status
