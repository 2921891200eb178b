/*
 * Loads the NVIDIA Management Library at run time with dlopen, looks up each function used by its
 * symbol name and initialises the library; the NvmlLibrary object then owns the handle, and its
 * destructor shuts the library down and unloads it. Each query checks its function pointer, since
 * any symbol may be absent, calls it with a device handle got by index, and turns a nonzero result
 * into nothing. Strings come through one helper that bounds and terminates the library's buffer.
 */
#include "platform/nvml_library.hpp"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace halvex::platform {
namespace {

// The library's C interface as far as it is used here. Every call answers 0 on success.
using Result = int;
using DeviceHandle = void*;
// Passed to the library by pointer, so its fields must match the library's struct in order and
// type.
struct Utilization {
    unsigned int gpu;
    unsigned int memory;
};
struct Memory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
constexpr int kTemperatureSensorGpu = 0;
constexpr int kPerformanceStateUnknown = 32;

}  // namespace

// Each pointer stays null when its symbol is absent from the loaded library.
struct NvmlLibrary::Api {
    Result (*init)() = nullptr;
    Result (*shutdown)() = nullptr;
    Result (*device_count)(unsigned int*) = nullptr;
    Result (*handle_by_index)(unsigned int, DeviceHandle*) = nullptr;
    Result (*name)(DeviceHandle, char*, unsigned int) = nullptr;
    Result (*temperature)(DeviceHandle, int, unsigned int*) = nullptr;
    Result (*utilization)(DeviceHandle, Utilization*) = nullptr;
    Result (*memory)(DeviceHandle, Memory*) = nullptr;
    Result (*fan_speed)(DeviceHandle, unsigned int, unsigned int*) = nullptr;
    Result (*first_fan_speed)(DeviceHandle, unsigned int*) = nullptr;
    Result (*power_usage)(DeviceHandle, unsigned int*) = nullptr;
    Result (*power_limit)(DeviceHandle, unsigned int*) = nullptr;
    Result (*clock)(DeviceHandle, int, unsigned int*) = nullptr;
    Result (*pstate)(DeviceHandle, int*) = nullptr;
    Result (*vbios)(DeviceHandle, char*, unsigned int) = nullptr;
    Result (*driver)(char*, unsigned int) = nullptr;
};

namespace {

// dlsym answers void*, cast here to the slot's function pointer type; a missing symbol leaves the
// slot null.
template <typename Fn>
void bind(void* handle, const char* symbol, Fn& slot) {
    slot = reinterpret_cast<Fn>(::dlsym(handle, symbol));
}

// Size zero gives nothing. After a successful call the last byte is forced to NUL, so text that
// fills the buffer is cut: with size 4 and "abcd" written, "abc" is answered.
std::optional<std::string> read_text(unsigned size, const auto& call) {
    if (size == 0) return std::nullopt;
    std::vector<char> buf(size, '\0');
    if (call(buf.data(), size) != 0) return std::nullopt;
    buf.back() = '\0';
    return std::string(buf.data(), ::strnlen(buf.data(), buf.size()));
}

}  // namespace

std::shared_ptr<NvmlLibrary> NvmlLibrary::load(const std::string& library, bool* found) {
    // RTLD_NOW resolves all symbols at load, and RTLD_LOCAL keeps them from libraries loaded
    // later.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Set whether or not initialisation then succeeds, so a caller can tell a missing library from
    // one that would not start.
    if (found) *found = handle != nullptr;
    if (!handle) return nullptr;
    auto api = std::make_unique<Api>();
    bind(handle, "nvmlInit_v2", api->init);
    bind(handle, "nvmlShutdown", api->shutdown);
    bind(handle, "nvmlDeviceGetCount_v2", api->device_count);
    bind(handle, "nvmlDeviceGetHandleByIndex_v2", api->handle_by_index);
    bind(handle, "nvmlDeviceGetName", api->name);
    bind(handle, "nvmlDeviceGetTemperature", api->temperature);
    bind(handle, "nvmlDeviceGetUtilizationRates", api->utilization);
    bind(handle, "nvmlDeviceGetMemoryInfo", api->memory);
    bind(handle, "nvmlDeviceGetFanSpeed_v2", api->fan_speed);
    bind(handle, "nvmlDeviceGetFanSpeed", api->first_fan_speed);
    bind(handle, "nvmlDeviceGetPowerUsage", api->power_usage);
    bind(handle, "nvmlDeviceGetEnforcedPowerLimit", api->power_limit);
    bind(handle, "nvmlDeviceGetClockInfo", api->clock);
    bind(handle, "nvmlDeviceGetPerformanceState", api->pstate);
    bind(handle, "nvmlDeviceGetVbiosVersion", api->vbios);
    bind(handle, "nvmlSystemGetDriverVersion", api->driver);
    // Without a successful init the library is unloaded without a shutdown call and nothing is
    // answered.
    if (!api->init || api->init() != 0) {
        ::dlclose(handle);
        return nullptr;
    }
    // Held by shared_ptr, so the library stays loaded until the last holder lets go.
    return std::shared_ptr<NvmlLibrary>(new NvmlLibrary(handle, std::move(api)));
}

NvmlLibrary::NvmlLibrary(void* handle, std::unique_ptr<Api> api) : handle_(handle), api_(std::move(api)) {}

NvmlLibrary::~NvmlLibrary() {
    // Shutdown must run before dlclose, while the library's code is still mapped.
    if (api_->shutdown) api_->shutdown();
    ::dlclose(handle_);
}

unsigned NvmlLibrary::device_count() const {
    unsigned count = 0;
    // Without a working count call, handles are asked for by index, up to 16: when indices 0 and 1
    // answer and 2 fails, the count is 2.
    if (api_->device_count && api_->device_count(&count) == 0) return count;
    // The failed call may have written into count, so it starts again from zero.
    count = 0;
    while (count < 16 && device_by_index(count)) ++count;
    return count;
}

std::optional<NvmlLibrary::Device> NvmlLibrary::device_by_index(unsigned index) const {
    DeviceHandle h = nullptr;
    if (!api_->handle_by_index || api_->handle_by_index(index, &h) != 0) return std::nullopt;
    return Device{h};
}

std::optional<std::string> NvmlLibrary::name(Device d, unsigned size) const {
    if (!api_->name) return std::nullopt;
    // The lambda captures by reference and is called only within read_text.
    return read_text(size, [&](char* b, unsigned n) { return api_->name(d.handle, b, n); });
}

std::optional<unsigned> NvmlLibrary::gpu_temperature_c(Device d) const {
    unsigned v = 0;
    if (!api_->temperature || api_->temperature(d.handle, kTemperatureSensorGpu, &v) != 0) return std::nullopt;
    return v;
}

std::optional<unsigned> NvmlLibrary::gpu_utilization_pct(Device d) const {
    Utilization u{};
    if (!api_->utilization || api_->utilization(d.handle, &u) != 0) return std::nullopt;
    return u.gpu;
}

std::optional<NvmlMemoryInfo> NvmlLibrary::memory_info(Device d) const {
    Memory m{};
    if (!api_->memory || api_->memory(d.handle, &m) != 0) return std::nullopt;
    return NvmlMemoryInfo{m.total, m.free, m.used};
}

std::optional<unsigned> NvmlLibrary::fan_speed_pct(Device d, unsigned fan) const {
    unsigned v = 0;
    // When the newer fan function exists its answer stands, failure included; the older one only
    // reads fan 0 and is used only when the newer is absent.
    if (api_->fan_speed) return api_->fan_speed(d.handle, fan, &v) == 0 ? std::optional<unsigned>(v) : std::nullopt;
    if (fan == 0 && api_->first_fan_speed && api_->first_fan_speed(d.handle, &v) == 0) return v;
    return std::nullopt;
}

std::optional<unsigned> NvmlLibrary::power_usage_mw(Device d) const {
    unsigned v = 0;
    if (!api_->power_usage || api_->power_usage(d.handle, &v) != 0) return std::nullopt;
    return v;
}

std::optional<unsigned> NvmlLibrary::enforced_power_limit_mw(Device d) const {
    unsigned v = 0;
    if (!api_->power_limit || api_->power_limit(d.handle, &v) != 0) return std::nullopt;
    return v;
}

std::optional<unsigned> NvmlLibrary::clock_mhz(Device d, unsigned clock_type) const {
    unsigned v = 0;
    if (!api_->clock || api_->clock(d.handle, static_cast<int>(clock_type), &v) != 0) return std::nullopt;
    return v;
}

std::optional<NvmlPerformanceState> NvmlLibrary::performance_state(Device d) const {
    int v = 0;
    if (!api_->pstate || api_->pstate(d.handle, &v) != 0) return std::nullopt;
    // An unknown state is answered as known-unknown rather than as nothing.
    if (v == kPerformanceStateUnknown) return NvmlPerformanceState{true, 0};
    if (v < 0 || v > 15) return std::nullopt;  // not a state the library defines
    return NvmlPerformanceState{false, static_cast<unsigned>(v)};
}

std::optional<std::string> NvmlLibrary::vbios_version(Device d, unsigned size) const {
    if (!api_->vbios) return std::nullopt;
    return read_text(size, [&](char* b, unsigned n) { return api_->vbios(d.handle, b, n); });
}

std::optional<std::string> NvmlLibrary::driver_version(unsigned size) const {
    if (!api_->driver) return std::nullopt;
    return read_text(size, [&](char* b, unsigned n) { return api_->driver(b, n); });
}

}  // namespace halvex::platform
