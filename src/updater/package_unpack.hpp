#pragma once
// Unpacking an update package (a .tar.gz of the install folder) into a new folder. Every
// name is checked: nothing lands outside the folder, and only plain files and folders are
// made — no links, devices or other special files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halvex::updater {

struct UnpackLimits {
    std::uint64_t max_total_bytes = 2ull << 30;
    std::uint64_t max_entries = 100000;
};

// The folder to must exist and be empty. Answers nothing on success, else the reason; a
// failure can leave part of the package in to, which the caller removes.
std::optional<std::string> unpack_package(const std::filesystem::path& package, const std::filesystem::path& to,
                                          const UnpackLimits& limits = {});

// The entry's name as a relative path inside the folder ("./" prefixes and a trailing "/"
// dropped); nullopt when it is absolute, climbs out with "..", or is otherwise unusable.
// An empty result names the folder itself.
std::optional<std::string> checked_entry_name(const std::string& name);

}  // namespace halvex::updater
