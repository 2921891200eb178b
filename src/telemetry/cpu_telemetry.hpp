#pragma once
// The processor record of one telemetry cycle, merged from the sidecar's output readings,
// its sensor tree, the system's counters and, last, estimates that follow the load.
// Pure functions: every input is handed in, nothing is kept between cycles.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_info.hpp"
#include "telemetry/clock_counters.hpp"
#include "telemetry/sensor_tree_snapshot.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"
#include "telemetry/telemetry_types.hpp"

namespace halvex::telemetry {

// What the system-information facility gives for one cycle.
struct CpuSystemReadings {
    // Logical processors in the system's order (brand, clock read at task start, usage).
    std::vector<platform::ProcessorInfo> processors;
    // The processor's base clock in MHz as read at task start; nothing when unknown.
    std::optional<double> base_clock_mhz;
    float global_usage = 0.0f;  // G, percent
    std::optional<std::uint64_t> physical_core_count;
    // Each physical core's logical processors as positions in `processors`, cores in order;
    // empty when the system does not say (the processors then pair by position).
    std::vector<std::vector<std::size_t>> core_threads;
    std::vector<platform::TemperatureSensor> temperatures;
};

// Steps taken before the sidecar's values are read.
struct CpuFirstHalf {
    std::string brand;
    float base_ghz = 3.5f;
    std::uint64_t physical_cores = 0;  // as reported, possibly 0
    std::uint32_t core_entries = 1;    // N: physical_cores, at least 1
    std::optional<float> system_sensor_temp;
};

CpuFirstHalf cpu_first_half(const CpuSystemReadings& system);

struct CpuCycleResult {
    CpuTelemetry cpu;
    std::optional<float> merged_temp;
    std::optional<float> cpu_fan_rpm;
    std::optional<float> aio_pump_rpm;
};

using CpuClockReader = std::function<EffectiveCpuClock(float base_ghz, std::uint32_t core_count)>;

struct CpuCycleInputs {
    const CpuSystemReadings& system;
    const CpuFirstHalf& first;
    const sidecar_channel::SidecarSensorSnapshot& output;  // the sidecar's output readings
    const SidecarHttpSnapshot& tree;      // the sidecar's sensor tree
    bool daemon_connected = false;
    const std::string& bios_version;
    const std::string& bios_vendor;
    const CpuClockReader& read_clock;
};

CpuCycleResult build_cpu_telemetry(const CpuCycleInputs& in);

// (idle watts, rated watts) of a processor class picked from its brand.
std::pair<float, float> cpu_power_profile(const std::string& brand, std::uint64_t physical_cores);

}  // namespace halvex::telemetry
