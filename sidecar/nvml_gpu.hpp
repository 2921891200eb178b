#pragma once
// NVIDIA graphics cards through NVML (the platform layer's loader); its absence is normal.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/nvml_library.hpp"

namespace tarnvel {

struct NvmlGpuReading {
    std::string name;
    std::optional<double> temp_c;
    std::optional<double> load_pct;
    std::optional<double> clock_core_mhz;
    std::optional<double> clock_memory_mhz;
    std::optional<double> power_w;
    std::optional<double> fan_pct;
    std::optional<double> memory_used_mb;
    std::optional<double> memory_total_mb;
};

class NvmlGpus {
public:
    // Loads the library at library_path and initialises it; an empty path, a missing library
    // or a failing initialisation leaves it without devices.
    explicit NvmlGpus(const std::string& library_path);

    bool available() const { return device_count_ > 0; }

    std::vector<NvmlGpuReading> read() const;

private:
    std::shared_ptr<halvex::platform::NvmlLibrary> library_;
    unsigned device_count_ = 0;
};

}  // namespace tarnvel
