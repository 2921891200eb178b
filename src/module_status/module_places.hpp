#pragma once
// Where the lighting module lives and where the OpenRGB executable is looked for.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_paths.hpp"

namespace halvex::module_status {

// OpenRGB's executable on this platform.
inline constexpr const char* OPENRGB_EXE_NAME = "openrgb";

// What the search looks at; the process's own values come from process_module_places().
struct ModulePlaces {
    platform::EnvLookup env = platform::process_env;          // LOCALAPPDATA and its fallbacks
    std::optional<std::filesystem::path> program_dir;          // the running program's folder
    std::vector<std::filesystem::path> system_files;           // fixed OpenRGB installations
};

// The system-wide installations looked at last. HALVEX_OPENRGB_SYSTEM_PATHS (colon-separated,
// empty for none) replaces them, for tests.
std::vector<std::filesystem::path> default_openrgb_system_files(const platform::EnvLookup& env);
ModulePlaces process_module_places();

// <LOCALAPPDATA>/Halvex/modules/argb; the relative modules/argb when there is no such folder.
std::filesystem::path argb_module_dir(const ModulePlaces& places);
std::filesystem::path argb_module_dir();

// The folders searched, in order: the module folder, the program's own folders, the current
// folder's and <LOCALAPPDATA>/Halvex/openrgb (relative ones as they are).
std::vector<std::filesystem::path> openrgb_search_folders(const ModulePlaces& places);

// An OpenRGB executable the search passed over because the system cannot start it.
struct UnstartableOpenRgb {
    std::filesystem::path path;
    std::string reason;  // platform::program_format_obstacle's clause
};

struct OpenRgbSearch {
    std::optional<std::filesystem::path> found;
    std::optional<UnstartableOpenRgb> passed_over;  // the first one, when any
};

// The first OpenRGB executable in the module folder (when its install completed, or it holds
// a runnable executable and no install stopped half-way: see module_install_record.hpp), the
// program's own folders, the current folder's, <LOCALAPPDATA>/Halvex/openrgb and the
// system-wide installations, in that order, whose format the system can start (an ELF
// program for this machine, or a script whose interpreter exists; platform/program_format.hpp).
// One it cannot start is passed over and noted.
OpenRgbSearch search_openrgb_exe(const ModulePlaces& places);
std::optional<std::filesystem::path> find_openrgb_exe(const ModulePlaces& places);
std::optional<std::filesystem::path> find_openrgb_exe();

// Depth-first search of folder and three levels of sub-folders below it (depth counts from 0
// at the start folder); a folder's own executable wins over anything below it.
std::optional<std::filesystem::path> find_openrgb_exe_in(const std::filesystem::path& folder, int depth);

}  // namespace halvex::module_status
