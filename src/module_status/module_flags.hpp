#pragma once
// The two persistent "module installed" flags: the registry values under Software\Halvex
// (current user first, then the machine) and the argb_module_installed member of
// settings.json. Reads never fail; writes are best effort.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/registry_store.hpp"

namespace halvex::module_status {

inline constexpr const char* MODULE_REGISTRY_KEY = "Software\\Halvex";
inline constexpr const char* INSTALLED_VALUE = "ARGB_MODULE_INSTALLED";
inline constexpr const char* INSTALL_TYPE_VALUE = "INSTALL_TYPE";
inline constexpr const char* FRESH_INSTALL_TYPE = "Fresh";
inline constexpr const char* SETTINGS_FLAG_MEMBER = "argb_module_installed";

struct ModuleRegistryFlags {
    std::optional<bool> installed;  // nothing when no hive decides
    std::string install_type = FRESH_INSTALL_TYPE;
};

ModuleRegistryFlags read_module_registry_flags(const platform::RegistryFiles& files);
void write_module_registry_flags(const platform::RegistryFiles& files, bool installed, const std::string& install_type);

// Held by whoever reads the flags to decide what to write to them: the status check's repair and
// the installer's record must not interleave, or an older reading is written over a newer one.
std::unique_lock<std::mutex> lock_module_flags();

// Both flags set to "installed" with this install type, under the flags' lock.
void record_module_installed(const platform::RegistryFiles& files, const std::filesystem::path& settings_file,
                             const std::string& install_type);

std::optional<bool> read_module_settings_flag(const std::filesystem::path& settings_file);
// Read, modify, write under the settings-file lock; other members are kept. A write that
// fails is logged.
void write_module_settings_flag(const std::filesystem::path& settings_file, bool installed);

}  // namespace halvex::module_status
