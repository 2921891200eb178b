#pragma once
// The command lines written to the sensor sidecar's standard input: one compact JSON
// object per line, members in ascending key order.
#include <cstdint>
#include <optional>
#include <string>

#include "process_state/process_statics.hpp"

namespace halvex::sidecar_channel {

// {"action":"set_fan","id":…,"mode":…,"speed":…} and a newline.
std::string fan_command_line(const std::string& fan_id, const std::string& mode, std::uint32_t speed);
// {"action":"set_poll_rate","rate_ms":…} and a newline.
std::string poll_command_line(std::uint64_t rate_ms);

enum class SidecarWrite { Written, NoPipe, Failed };

struct SidecarWriteResult {
    SidecarWrite outcome = SidecarWrite::NoPipe;
    std::string error;  // the operating system's text, for Failed
};

// Writes one line under the SIDECAR_STDIN lock. A poisoned lock or an empty slot is NoPipe;
// the pipe stays in the slot after a failed write.
SidecarWriteResult write_sidecar_line(process_state::ProcessStatics& statics, const std::string& line);

}  // namespace halvex::sidecar_channel
