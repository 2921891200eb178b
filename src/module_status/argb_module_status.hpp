#pragma once
// The lighting module's state as the page and the installer see it, and its JSON form.
#include <optional>
#include <string>

namespace halvex::module_status {

inline constexpr const char* MODULE_CORRUPTED_TEXT =
    "ARGB module files are missing or corrupted. Please repair and re-download the module.";
inline constexpr float MODULE_PACKAGE_SIZE_MB = 48.9f;
inline constexpr const char* MODULE_VERSION = "1.0.0";

struct ArgbModuleStatus {
    bool installed = false;
    std::string install_type;
    std::optional<std::string> module_path;
    float package_size_mb = 0.0f;
    std::string version;
    bool is_corrupted = false;
    std::optional<std::string> error_message;
};

// One compact object, the seven members in declared order, nulls written out,
// package_size_mb in its shortest form (48.9).
std::string serialize_argb_module_status(const ArgbModuleStatus& status);

}  // namespace halvex::module_status
