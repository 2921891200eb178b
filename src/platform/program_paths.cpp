/*
 * Finds the running program's file through the /proc/self/exe link. It also finds the user's
 * configuration and data folders through data_dir, which tries the Windows-named variable first,
 * then the XDG one, then a folder under HOME.
 */
#include "platform/program_paths.hpp"

#include <cstdlib>
#include <filesystem>

namespace halvex::platform {
namespace {

// A variable set to the empty string counts as unset, so the lookup falls through to the next
// source.
std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
}

std::optional<std::string> data_dir(const EnvLookup& env, const char* windows_name, const char* xdg_name,
                                    const char* home_relative) {
    if (auto v = non_empty(env, windows_name)) return v;
    if (auto v = non_empty(env, xdg_name)) return v;
    // With APPDATA and XDG_CONFIG_HOME unset or empty and HOME=/home/u, app_data_dir gives
    // "/home/u/.config".
    if (auto home = non_empty(env, "HOME")) return *home + "/" + home_relative;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path.string();
}

std::optional<std::string> program_dir() {
    auto path = program_path();
    if (!path) return std::nullopt;
    auto parent = std::filesystem::path(*path).parent_path();
    if (parent.empty()) return std::nullopt;
    return parent.string();
}

std::optional<std::string> app_data_dir(const EnvLookup& env) {
    return data_dir(env, "APPDATA", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> local_app_data_dir(const EnvLookup& env) {
    return data_dir(env, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

}  // namespace halvex::platform
