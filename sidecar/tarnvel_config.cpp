/*
 * Builds a TarnvelConfig from its defaults and overrides each field whose variable is set in the
 * process environment.
 */
#include "tarnvel_config.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/env_number.hpp"

namespace tarnvel {

namespace {

// An unset variable and an empty one both keep the fallback.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return value;
}

// A root like "/sys/" becomes "/sys". A lone "/" is kept because the size must exceed 1.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

TarnvelConfig config_from_environment() {
    TarnvelConfig config;
    config.sysfs_root = without_trailing_slash(env_or("TARNVEL_SYSFS_ROOT", config.sysfs_root));
    config.proc_root = without_trailing_slash(env_or("TARNVEL_PROC_ROOT", config.proc_root));
    // 65535 is passed as the upper bound; when no number comes back, the default port stays.
    if (auto port = halvex::platform::env_whole_number(halvex::platform::process_env, "HALVEX_SIDECAR_PORT", 65535))
        config.port = static_cast<int>(*port);
    // Unlike the roots, a set but empty value is kept as empty, and "none" also empties it.
    if (const char* nvml = std::getenv("TARNVEL_NVML_LIBRARY")) {
        std::string_view text(nvml);
        config.nvml_library = (text == "none") ? std::string() : std::string(text);
    }
    return config;
}

}  // namespace tarnvel
