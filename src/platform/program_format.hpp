#pragma once
// Whether the system can start a file as a program, by its format: an ELF program built for
// this machine (the class, byte order and machine of the running program itself), or a script
// whose "#!" line names an interpreter that exists and may be run. Anything else fails at its
// start with "Exec format error" (or a missing interpreter), however its permissions read;
// the file's own permission to run is the caller's to check.
#include <filesystem>
#include <optional>
#include <string>

namespace halvex::platform {

// Nothing when the file's format is one the system can start; else why not, as a clause that
// follows the file's name ("is neither a program for this machine nor a script ...").
std::optional<std::string> program_format_obstacle(const std::filesystem::path& path);

}  // namespace halvex::platform
