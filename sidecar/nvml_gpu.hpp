#pragma once
// NVIDIA graphics cards through NVML, loaded at run time; its absence is normal.
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    ~NvmlGpus();
    NvmlGpus(const NvmlGpus&) = delete;
    NvmlGpus& operator=(const NvmlGpus&) = delete;

    bool available() const { return device_count_ > 0; }

    std::vector<NvmlGpuReading> read() const;

private:
    struct Api;
    std::unique_ptr<Api> api_;
    void* library_ = nullptr;
    unsigned device_count_ = 0;
};

}  // namespace tarnvel
