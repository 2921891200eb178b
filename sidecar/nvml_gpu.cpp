#include "nvml_gpu.hpp"

#include <dlfcn.h>

#include <cstring>

namespace tarnvel {

namespace {

// The few NVML entry points used here, declared from the library's documented C interface.
using nvml_return = int;
constexpr nvml_return NVML_OK = 0;
using nvml_device = struct nvml_device_opaque*;
struct nvml_utilization {
    unsigned int gpu;
    unsigned int memory;
};
struct nvml_memory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
constexpr int NVML_TEMPERATURE_GPU = 0;
constexpr int NVML_CLOCK_GRAPHICS = 0;
constexpr int NVML_CLOCK_MEM = 2;

}  // namespace

struct NvmlGpus::Api {
    nvml_return (*init)() = nullptr;
    nvml_return (*shutdown)() = nullptr;
    nvml_return (*device_count)(unsigned int*) = nullptr;
    nvml_return (*handle_by_index)(unsigned int, nvml_device*) = nullptr;
    nvml_return (*name)(nvml_device, char*, unsigned int) = nullptr;
    nvml_return (*temperature)(nvml_device, int, unsigned int*) = nullptr;
    nvml_return (*utilization)(nvml_device, nvml_utilization*) = nullptr;
    nvml_return (*memory)(nvml_device, nvml_memory*) = nullptr;
    nvml_return (*fan_speed)(nvml_device, unsigned int*) = nullptr;
    nvml_return (*fan_speed_v2)(nvml_device, unsigned int, unsigned int*) = nullptr;
    nvml_return (*power_usage)(nvml_device, unsigned int*) = nullptr;
    nvml_return (*clock_info)(nvml_device, int, unsigned int*) = nullptr;
};

namespace {

template <typename F>
bool load_symbol(void* library, const char* name, F& out) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) return false;
    out = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace

NvmlGpus::NvmlGpus(const std::string& library_path) {
    if (library_path.empty()) return;
    library_ = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    auto api = std::make_unique<Api>();
    bool ok = load_symbol(library_, "nvmlInit_v2", api->init) && load_symbol(library_, "nvmlShutdown", api->shutdown) &&
              load_symbol(library_, "nvmlDeviceGetHandleByIndex_v2", api->handle_by_index) &&
              load_symbol(library_, "nvmlDeviceGetName", api->name) &&
              load_symbol(library_, "nvmlDeviceGetTemperature", api->temperature) &&
              load_symbol(library_, "nvmlDeviceGetUtilizationRates", api->utilization) &&
              load_symbol(library_, "nvmlDeviceGetMemoryInfo", api->memory) &&
              load_symbol(library_, "nvmlDeviceGetPowerUsage", api->power_usage) &&
              load_symbol(library_, "nvmlDeviceGetClockInfo", api->clock_info);
    // Optional entry points: older libraries lack the counted and per-fan forms.
    load_symbol(library_, "nvmlDeviceGetCount_v2", api->device_count);
    if (!load_symbol(library_, "nvmlDeviceGetFanSpeed_v2", api->fan_speed_v2))
        load_symbol(library_, "nvmlDeviceGetFanSpeed", api->fan_speed);
    if (!ok || api->init() != NVML_OK) {
        ::dlclose(library_);
        library_ = nullptr;
        return;
    }
    unsigned int count = 0;
    if (!api->device_count || api->device_count(&count) != NVML_OK) {
        // Without a count, the devices are those whose handles answer, from index 0.
        nvml_device probe = nullptr;
        while (count < 16 && api->handle_by_index(count, &probe) == NVML_OK) ++count;
    }
    device_count_ = count;
    api_ = std::move(api);
}

NvmlGpus::~NvmlGpus() {
    if (api_) api_->shutdown();
    if (library_) ::dlclose(library_);
}

std::vector<NvmlGpuReading> NvmlGpus::read() const {
    std::vector<NvmlGpuReading> out;
    if (!api_) return out;
    for (unsigned int i = 0; i < device_count_; ++i) {
        nvml_device device = nullptr;
        if (api_->handle_by_index(i, &device) != NVML_OK) continue;
        NvmlGpuReading r;
        char name[96] = {};
        r.name = api_->name(device, name, sizeof name) == NVML_OK ? std::string(name, strnlen(name, sizeof name))
                                                                  : std::string("NVIDIA Graphics");
        unsigned int value = 0;
        if (api_->temperature(device, NVML_TEMPERATURE_GPU, &value) == NVML_OK) r.temp_c = value;
        nvml_utilization util{};
        if (api_->utilization(device, &util) == NVML_OK) r.load_pct = util.gpu;
        nvml_memory memory{};
        if (api_->memory(device, &memory) == NVML_OK) {
            r.memory_used_mb = static_cast<double>(memory.used / (1024ull * 1024ull));
            r.memory_total_mb = static_cast<double>(memory.total / (1024ull * 1024ull));
        }
        if (api_->fan_speed_v2 ? api_->fan_speed_v2(device, 0, &value) == NVML_OK
                               : api_->fan_speed && api_->fan_speed(device, &value) == NVML_OK)
            r.fan_pct = value;
        if (api_->power_usage(device, &value) == NVML_OK) r.power_w = value / 1000.0;
        if (api_->clock_info(device, NVML_CLOCK_GRAPHICS, &value) == NVML_OK) r.clock_core_mhz = value;
        if (api_->clock_info(device, NVML_CLOCK_MEM, &value) == NVML_OK) r.clock_memory_mhz = value;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tarnvel
