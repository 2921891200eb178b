#pragma once
// The program's small registry: named keys holding typed values, kept per hive in one JSON
// file. A JSON string is a string value, a number a 32-bit word; any other JSON value is a
// value of another type, which string readers treat as missing.
//
//   {"Software\\Halvex": {"ARGB_MODULE_INSTALLED": "true", "INSTALL_TYPE": "Fresh"}}
//
// The hive files are JSON file stores (platform/json_file_store.hpp): writes replace the whole
// file atomically under the stores' lock, and a hive whose content cannot be used is kept aside
// before it is replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/program_paths.hpp"

namespace halvex::platform {

// One hive's file. A file larger than this, nesting deeper than 256 levels, holding a NUL byte
// or anything but a JSON object, reads as empty.
inline constexpr std::size_t MAX_REGISTRY_FILE_BYTES = 1024 * 1024;

class RegistryHive {
public:
    explicit RegistryHive(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    // The value as text when it is a string value; nothing when the key or the value is
    // missing or the value is of another type.
    std::optional<std::string> read_string(const std::string& key, const std::string& name) const;
    // Creates the key when missing and sets each value as a string value, keeping every other
    // key and value. Answers nothing on success, else the error text (no rights, for example).
    std::optional<std::string> write_strings(const std::string& key,
                                             const std::vector<std::pair<std::string, std::string>>& values) const;

private:
    std::filesystem::path file_;
};

// Where the two hives live: the current user's under the configuration folder
// (<APPDATA>/Halvex/registry.json), the machine's at /etc/halvex/registry.json
// (HALVEX_MACHINE_REGISTRY replaces that path, for tests).
struct RegistryFiles {
    std::filesystem::path current_user;
    std::filesystem::path local_machine;
};

RegistryFiles registry_files(const EnvLookup& env = process_env);

}  // namespace halvex::platform
