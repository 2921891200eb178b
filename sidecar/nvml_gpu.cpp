/*
 * Wraps the platform NVML loader. The constructor counts devices once, and each read asks every
 * device index for its values, leaving out whatever a call cannot give.
 */
#include "nvml_gpu.hpp"

namespace tarnvel {

namespace {

constexpr unsigned kClockGraphics = 0;
constexpr unsigned kClockMemory = 2;

}  // namespace

NvmlGpus::NvmlGpus(const std::string& library_path) {
    if (library_path.empty()) return;
    library_ = halvex::platform::NvmlLibrary::load(library_path);
    if (library_) device_count_ = library_->device_count();
}

std::vector<NvmlGpuReading> NvmlGpus::read() const {
    std::vector<NvmlGpuReading> out;
    if (!library_) return out;
    const auto& nvml = *library_;
    for (unsigned i = 0; i < device_count_; ++i) {
        const auto device = nvml.device_by_index(i);
        // A device that cannot be fetched is skipped, so the list can be shorter than
        // device_count_ and positions need not match indices.
        if (!device) continue;
        NvmlGpuReading r;
        r.name = nvml.name(*device).value_or("NVIDIA Graphics");
        if (auto v = nvml.gpu_temperature_c(*device)) r.temp_c = *v;
        if (auto v = nvml.gpu_utilization_pct(*device)) r.load_pct = *v;
        if (auto memory = nvml.memory_info(*device)) {
            // Whole mebibytes by integer division: 8589934592 bytes gives 8192.
            r.memory_used_mb = static_cast<double>(memory->used_bytes / (1024ull * 1024ull));
            r.memory_total_mb = static_cast<double>(memory->total_bytes / (1024ull * 1024ull));
        }
        if (auto v = nvml.fan_speed_pct(*device, 0)) r.fan_pct = *v;
        // Milliwatts to watts: 215500 gives 215.5.
        if (auto v = nvml.power_usage_mw(*device)) r.power_w = *v / 1000.0;
        if (auto v = nvml.clock_mhz(*device, kClockGraphics)) r.clock_core_mhz = *v;
        if (auto v = nvml.clock_mhz(*device, kClockMemory)) r.clock_memory_mhz = *v;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tarnvel
