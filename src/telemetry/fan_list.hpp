#pragma once
// The fan list of one telemetry cycle: the graphics fan when known, the processor fan, the
// pump when it turns or is set by hand, and the chassis fans.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process_state/process_statics.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"
#include "telemetry/telemetry_types.hpp"

namespace halvex::telemetry {

// "{rpm} RPM Active", else "{percentage}% Duty Cycle", else "0 RPM (Silent)" or, without the
// sidecar, "0% (Daemon Disconnected)".
std::string fan_status_text(std::uint32_t rpm, std::uint32_t percentage, bool daemon_connected);

// Rounded to the nearest whole number (halves away from zero), then saturated to u32.
std::uint32_t rounded_u32(float value);

struct FanListInputs {
    std::optional<FanTelemetry> gpu_fan;
    std::optional<float> cpu_fan_rpm;  // merged processor fan speed
    std::optional<float> aio_pump_rpm;  // merged pump speed
    const sidecar_channel::SidecarSensorSnapshot& output;
    bool daemon_connected = false;
};

// Every duty in the list is a reading or derived from a speed read; a manual target shows only
// as the entry's target. An entry that nothing reports (the two default chassis fans, a processor
// fan or pump with no reading) has is_connected false: it only holds its header's place.
std::vector<FanTelemetry> build_fan_list(const FanListInputs& in, process_state::ProcessStatics& statics);
inline std::vector<FanTelemetry> build_fan_list(const FanListInputs& in) {
    return build_fan_list(in, process_state::process_statics());
}

}  // namespace halvex::telemetry
