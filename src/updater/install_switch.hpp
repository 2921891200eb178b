#pragma once
// Installing a verified update package beside the running installation:
//   <root>/current                  a link to (or the folder of) the running installation
//   <root>/halvex-<version>-XXXXXX  the new installation, unpacked fresh
// The package is unpacked into a new folder, and the new folder is switched in with one
// atomic rename of `current`; the new version is then started. Until the rename, the
// running installation is untouched; a failure removes the new folder again.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/program_paths.hpp"

namespace halvex::updater {

struct InstallTarget {
    // The folder holding `current`; empty when this copy of the program is not laid out
    // for in-place updates.
    std::filesystem::path root;
    // The program to start, inside an installation.
    std::filesystem::path executable = "bin/halvex";
    // Why root is empty (shown to the user).
    std::string not_updatable_reason = "this copy of Halvex was not installed in a folder that can be updated";
    // Starts the new program; answers nothing once it runs, else the system's error text.
    std::function<std::optional<std::string>(const std::filesystem::path& program)> start_program;
    // Ends this process with code 0 once the new version has started.
    std::function<void()> exit_program;
};

// Unpacks, switches and starts; on success calls exit_program (which normally does not
// return) and then answers nothing. Otherwise answers the reason, with `current` as it was.
std::optional<std::string> install_package(const std::filesystem::path& package, const std::string& version,
                                           const InstallTarget& target);

// Names this process to the new version, which waits for it to end before it starts.
inline constexpr const char* REPLACES_PID_VARIABLE = "HALVEX_REPLACES_PID";

// Starts program in its own folder, in a session of its own, with our standard streams and
// REPLACES_PID_VARIABLE naming this process.
std::optional<std::string> start_detached(const std::filesystem::path& program);

// The target for this process: HALVEX_INSTALL_ROOT when set, else the folder above the
// running installation when that is reached through <root>/current (the program being
// <root>/current/bin/halvex); otherwise an empty root.
InstallTarget install_target_for_this_process(std::function<void()> exit_program,
                                             const platform::EnvLookup& env = platform::process_env);

}  // namespace halvex::updater
