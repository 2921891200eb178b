#pragma once
// The record that the lighting module's install completed, and the signs of an install that
// stopped half-way. The installer unpacks into a staging folder beside the module folder,
// writes the record into it last, and puts it in the module folder's place in one rename (on a
// file system without an exchange the old folder is set aside first). A module folder placed
// by hand, or by an installer that wrote no record, holds no record: it counts as installed
// when its executable can be run and no staging or set-aside folder shows an install of ours
// that stopped half-way.
#include <filesystem>

namespace halvex::module_status {

inline constexpr const char* MODULE_INSTALL_RECORD = ".install-complete";

// True when folder holds the record as a regular file.
bool module_install_complete(const std::filesystem::path& folder);

// ".<name>.staging" and ".<name>.previous" beside the module folder <name>.
std::filesystem::path module_staging_dir(const std::filesystem::path& module_dir);
std::filesystem::path module_set_aside_dir(const std::filesystem::path& module_dir);

// True when the staging or the set-aside folder of an install exists beside the module folder.
bool module_install_interrupted(const std::filesystem::path& module_dir);

// True for a non-empty regular file (links followed) that this process may run.
bool is_runnable_file(const std::filesystem::path& path);

}  // namespace halvex::module_status
