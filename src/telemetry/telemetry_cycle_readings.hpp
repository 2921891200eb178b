#pragma once
// The processor, graphics-card and fan parts of one telemetry cycle, kept apart from the
// loop: these adapt the loop's collectors to the builders of those records.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_adapter.hpp"
#include "platform/nvml_library.hpp"
#include "platform/system_info.hpp"
#include "telemetry/clock_counters.hpp"
#include "telemetry/sensor_tree_snapshot.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"
#include "telemetry/telemetry_types.hpp"

namespace halvex::process_state {
struct ProcessStatics;
}

namespace halvex::telemetry {

inline constexpr std::uint32_t kAdapterNameCycles = 60;

// The display adapter's name as last looked up, and the cycles asked since.
struct KeptAdapterName {
    std::string name;
    std::uint32_t cycles = 0;  // 0: not looked up yet
};

// What the task keeps for these parts from its start.
struct CycleReadingsContext {
    std::optional<double> base_clock_mhz;  // first processor's clock as read at task start
    // The processor's rated base clock (cpufreq base_frequency, the brand's "@ x.xxGHz",
    // cpuinfo_max_freq, "cpu MHz"); preferred over base_clock_mhz when known.
    std::optional<double> rated_base_clock_mhz;
    // NVIDIA's management library, initialised once at the start; none when it failed.
    std::shared_ptr<platform::NvmlLibrary> nvml;
    // Where the adapter's name is looked for when neither NVML nor the sensor tree knows the card.
    std::string nvml_library;
    // Whether that library could be opened at the start. When it could not, the name is not
    // looked for through it again on every cycle (a failed open searches the loader's cache
    // and maps and unmaps it each time): the name then comes from the display adapters,
    // looked up every kAdapterNameCycles cycles and kept in between.
    bool nvml_library_found = false;
    platform::DisplayAdapterRoots display_adapters;
    std::shared_ptr<platform::PciNameCache> adapter_names = std::make_shared<platform::PciNameCache>();
    std::shared_ptr<KeptAdapterName> adapter_name = std::make_shared<KeptAdapterName>();
    // The clock counters: the process's own for the real system, a private set for fixture roots.
    ClockCounterStatics* clock_counters = nullptr;
    std::shared_ptr<ClockCounterStatics> own_clock_counters;
};

CycleReadingsContext start_cycle_readings(const platform::SystemInfoRoots& roots);

struct CpuCycleOutput {
    CpuTelemetry cpu;
    std::optional<float> merged_temp;
    std::optional<float> cpu_fan_rpm;
    std::optional<float> aio_pump_rpm;
};

CpuCycleOutput cycle_cpu_telemetry(const CycleReadingsContext& context, const platform::SystemCollector& system,
                                   const platform::SensorCollector& sensors, const sidecar_channel::SidecarSensorSnapshot& output,
                                   const SidecarHttpSnapshot& tree, bool daemon_connected,
                                   const std::string& bios_version, const std::string& bios_vendor);

struct CycleGpuOutput {
    std::optional<GpuTelemetry> gpu;
    std::optional<FanTelemetry> fan;
};

CycleGpuOutput cycle_gpu_telemetry(const CycleReadingsContext& context, const SidecarHttpSnapshot& tree,
                                   process_state::ProcessStatics& statics);

std::vector<FanTelemetry> cycle_fan_list(const std::optional<FanTelemetry>& gpu_fan, std::optional<float> cpu_fan_rpm,
                                         std::optional<float> aio_pump_rpm, const sidecar_channel::SidecarSensorSnapshot& output,
                                         bool daemon_connected, process_state::ProcessStatics& statics);

}  // namespace halvex::telemetry
