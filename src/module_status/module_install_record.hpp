#pragma once
// The record that the lighting module's install completed. The installer writes it last into
// the fully unpacked folder, which then takes the module folder's place in one rename; a
// module folder without it (an install that stopped half-way) holds no installed module.
#include <filesystem>

namespace halvex::module_status {

inline constexpr const char* MODULE_INSTALL_RECORD = ".install-complete";

// True when folder holds the record as a regular file.
bool module_install_complete(const std::filesystem::path& folder);

}  // namespace halvex::module_status
