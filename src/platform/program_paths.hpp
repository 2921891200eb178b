#pragma once
// Where the program lives and the user's data folders under their Windows names.
#include <functional>
#include <optional>
#include <string>

namespace halvex::platform {

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_env(const std::string& name);

// The running program's file (/proc/self/exe) and its folder; nothing when unknown.
std::optional<std::string> program_path();
std::optional<std::string> program_dir();

// APPDATA: the variable when set and not empty, else $XDG_CONFIG_HOME, else ~/.config.
// LOCALAPPDATA: the variable, else $XDG_DATA_HOME, else ~/.local/share.
// Nothing when neither the variables nor HOME give a folder.
std::optional<std::string> app_data_dir(const EnvLookup& env = process_env);
std::optional<std::string> local_app_data_dir(const EnvLookup& env = process_env);

}  // namespace halvex::platform
