#pragma once
// The sidecar's newest output readings, shared between start-up, the output reader thread
// and the telemetry loop. Only the reader writes it.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace halvex::sidecar_channel {

struct SidecarFanReading {
    std::string id;
    std::string name;
    std::optional<std::string> raw_name;
    std::optional<std::string> identifier;
    float rpm = 0.0f;
    std::optional<float> percent;
    std::optional<std::string> header_port;
};

struct SidecarDiskReading {
    std::string name;
    std::optional<std::string> identifier;
    std::optional<std::int32_t> health_pct;
    std::optional<float> temp_c;
};

struct SidecarSensorSnapshot {
    std::vector<SidecarFanReading> fans;
    std::vector<SidecarDiskReading> disks;
    std::optional<std::vector<float>> core_frequencies_ghz;
    std::optional<float> cpu_temp;
    std::optional<float> cpu_voltage;
    std::optional<float> cpu_fan_rpm;
    std::optional<float> cpu_fan_percent;
    std::optional<float> aio_pump_rpm;
    std::optional<float> aio_pump_percent;
    std::optional<float> cpu_power;
    std::optional<float> cpu_frequency_ghz;
    bool driver_active = false;
};

// The record behind its reader-writer lock.
struct SharedSidecarSnapshot {
    mutable std::shared_mutex mutex;
    SidecarSensorSnapshot value;

    SidecarSensorSnapshot copy() const {
        std::shared_lock lock(mutex);
        return value;
    }
};

using SidecarSnapshotHandle = std::shared_ptr<SharedSidecarSnapshot>;

inline SidecarSnapshotHandle make_sidecar_snapshot() { return std::make_shared<SharedSidecarSnapshot>(); }

}  // namespace halvex::sidecar_channel
