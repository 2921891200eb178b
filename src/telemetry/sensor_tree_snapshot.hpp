#pragma once
// The sidecar's sensor tree distilled into the few readings the telemetry uses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace halvex::telemetry {

// The graphics card as the sensor tree describes it; every number stays 0 until a sensor
// sets it.
struct SidecarGpuReading {
    std::string name = "Graphics Processor";
    std::uint32_t temp = 0;
    std::uint32_t load = 0;
    std::uint32_t clock_core_mhz = 0;
    std::uint32_t clock_memory_mhz = 0;
    float power_w = 0.0f;
    std::uint32_t fan_percent = 0;
    std::uint32_t fan_rpm = 0;
    std::uint64_t memory_used = 0;
    std::uint64_t memory_total = 0;
};

struct SidecarHttpSnapshot {
    std::optional<SidecarGpuReading> gpu;
    std::optional<float> cpu_temp;
    std::optional<float> cpu_power;
    std::optional<float> cpu_voltage;
    std::optional<float> cpu_fan_rpm;
    std::optional<float> aio_pump_rpm;
    std::map<std::uint64_t, float> core_temps;
    std::map<std::string, std::uint32_t> storage_health;
    bool connected = false;
};

}  // namespace halvex::telemetry
