#pragma once
// NVIDIA's management library, loaded at run time when it is installed. Its absence is the
// normal case: load() then answers nothing and callers use their other sources. Only the
// few calls the telemetry needs are declared, each answering nothing when it fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace halvex::platform {

inline constexpr const char* kNvmlLibraryName = "libnvidia-ml.so.1";

struct NvmlMemoryInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
    std::uint64_t used_bytes = 0;
};

// A performance state: 0 to 15, or unknown.
struct NvmlPerformanceState {
    bool unknown = false;
    unsigned state = 0;
};

class NvmlLibrary {
public:
    // Opens the library (a name searched the usual way, or a path) and initialises it;
    // nothing when either fails. When found is given it tells whether the library itself
    // could be opened (a failed initialisation still counts as found).
    static std::shared_ptr<NvmlLibrary> load(const std::string& library = kNvmlLibraryName, bool* found = nullptr);
    ~NvmlLibrary();
    NvmlLibrary(const NvmlLibrary&) = delete;
    NvmlLibrary& operator=(const NvmlLibrary&) = delete;

    struct Device {
        void* handle = nullptr;
    };
    // How many devices the library counts; a library without the count is asked for handles
    // from index 0 until one does not answer (16 at most).
    unsigned device_count() const;
    std::optional<Device> device_by_index(unsigned index) const;

    // Texts read into buffers of the given size, cut at the first NUL.
    std::optional<std::string> name(Device d, unsigned buffer_size = 96) const;
    std::optional<unsigned> gpu_temperature_c(Device d) const;  // sensor 0, the graphics processor
    std::optional<unsigned> gpu_utilization_pct(Device d) const;
    std::optional<NvmlMemoryInfo> memory_info(Device d) const;
    // Older libraries know only the first fan, through the call without a fan number.
    std::optional<unsigned> fan_speed_pct(Device d, unsigned fan) const;
    std::optional<unsigned> power_usage_mw(Device d) const;
    std::optional<unsigned> enforced_power_limit_mw(Device d) const;
    std::optional<unsigned> clock_mhz(Device d, unsigned clock_type) const;  // 0 graphics, 2 memory
    std::optional<NvmlPerformanceState> performance_state(Device d) const;
    std::optional<std::string> vbios_version(Device d, unsigned buffer_size = 32) const;
    std::optional<std::string> driver_version(unsigned buffer_size = 80) const;

    struct Api;

private:
    NvmlLibrary(void* handle, std::unique_ptr<Api> api);
    void* handle_ = nullptr;
    std::unique_ptr<Api> api_;
};

}  // namespace halvex::platform
