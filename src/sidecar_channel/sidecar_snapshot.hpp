#pragma once
// The sidecar's newest output readings, shared between start-up (which attaches the sidecar's
// output pipe) and the telemetry loop (which reads the lines that have arrived, each cycle).
// Only the reading of the pipe writes them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/line_splitter.hpp"
#include "platform/unique_fd.hpp"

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

// A line longer than this is discarded whole: the sidecar never writes one, and holding an
// endless line would let a broken sidecar grow our memory without bound.
inline constexpr std::size_t MAX_SIDECAR_LINE_BYTES = 1u << 20;

// The sidecar's output pipe (non-blocking) and the line it is in the middle of. No thread
// waits on it: read_sidecar_output takes what has arrived when the readings are wanted.
struct SidecarOutputPipe {
    std::mutex mutex;
    platform::UniqueFd fd;
    platform::LineSplitter lines{MAX_SIDECAR_LINE_BYTES};
};

// The record behind its reader-writer lock, and the pipe it is read from.
struct SharedSidecarSnapshot {
    mutable std::shared_mutex mutex;
    SidecarSensorSnapshot value;
    SidecarOutputPipe output;

    SidecarSensorSnapshot copy() const {
        std::shared_lock lock(mutex);
        return value;
    }
};

using SidecarSnapshotHandle = std::shared_ptr<SharedSidecarSnapshot>;

inline SidecarSnapshotHandle make_sidecar_snapshot() { return std::make_shared<SharedSidecarSnapshot>(); }

}  // namespace halvex::sidecar_channel
