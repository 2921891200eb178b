#pragma once
// Where the sidecar reads the machine from and where it listens. Every root and the port
// can be injected through the environment so tests run against fixture trees.
#include <string>

namespace tarnvel {

inline constexpr int DEFAULT_SENSOR_TREE_PORT = 8085;

struct TarnvelConfig {
    std::string sysfs_root = "/sys";             // TARNVEL_SYSFS_ROOT
    std::string proc_root = "/proc";             // TARNVEL_PROC_ROOT
    int port = DEFAULT_SENSOR_TREE_PORT;         // HALVEX_SIDECAR_PORT (0: any free port)
    std::string nvml_library = "libnvidia-ml.so.1";  // TARNVEL_NVML_LIBRARY ("" or "none": off)
};

// Reads the variables above; a missing, empty or malformed value keeps the default.
TarnvelConfig config_from_environment();

}  // namespace tarnvel
