#include "tarnvel_config.hpp"

#include <cstdlib>
#include <string_view>

namespace tarnvel {

namespace {

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return value;
}

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

TarnvelConfig config_from_environment() {
    TarnvelConfig config;
    config.sysfs_root = without_trailing_slash(env_or("TARNVEL_SYSFS_ROOT", config.sysfs_root));
    config.proc_root = without_trailing_slash(env_or("TARNVEL_PROC_ROOT", config.proc_root));
    if (const char* port = std::getenv("HALVEX_SIDECAR_PORT"); port && *port) {
        char* end = nullptr;
        long value = std::strtol(port, &end, 10);
        if (end && *end == '\0' && value >= 0 && value <= 65535) config.port = static_cast<int>(value);
    }
    if (const char* nvml = std::getenv("TARNVEL_NVML_LIBRARY")) {
        std::string_view text(nvml);
        config.nvml_library = (text == "none") ? std::string() : std::string(text);
    }
    return config;
}

}  // namespace tarnvel
