#pragma once
// An install of the lighting module is all or nothing: the package is unpacked into a staging
// folder beside the module folder, the record that the install completed is written into it
// last, and it takes the module folder's place in one rename (exchanged with the old folder,
// which is removed only after the exchange). What an interrupted install leaves (the staging
// folder, the old folder, the downloaded package, half-written files) is removed at the next
// start. An install and that clean-up keep apart through a lock on the folder that holds the
// module folder, which the system releases with the process that held it.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/log_line.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_module {

struct StagingPlaces {
    std::filesystem::path module_dir;
    std::filesystem::path staging;   // the new content while it is unpacked
    std::filesystem::path previous;  // the old folder, while a swap without an exchange runs
    std::filesystem::path download;  // the package file
};

// The temporary package file beside the module folder (inside it when it has no parent).
std::filesystem::path module_download_path(const std::filesystem::path& module_dir);

// ".<name>.staging" and ".<name>.previous" beside the module folder <name>.
StagingPlaces staging_places(const std::filesystem::path& module_dir);

class InstallLock {
public:
    // Nothing when another holder has it (never waits).
    static std::optional<InstallLock> try_take(const std::filesystem::path& module_dir);

private:
    explicit InstallLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// Writes the completion record (its text: record_text) into the staging folder, flushes the
// staged content to disk and puts it in the module folder's place. On failure the module
// folder is as it was and the staging folder remains for the caller to remove.
std::optional<std::string> swap_in_staged_module(const StagingPlaces& places, const std::string& record_text);

// Removes a folder tree or file, ignoring failures (nothing when it is not there).
void remove_quietly(const std::filesystem::path& path);

// The clean-up at start: puts back an old module folder that a swap left aside, then removes
// the staging and old folders, the downloaded package and half-written files in the module
// folder. Does nothing while an install (of this or another process) holds the lock.
void clean_up_interrupted_install(const std::filesystem::path& module_dir, const platform::LineWriter& log);

}  // namespace halvex::argb_module
