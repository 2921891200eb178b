/*
 * Sets the shared telemetry poll interval in the process statics, logs it and sends it to the
 * sidecar, and reads it back.
 */
#include "core/poll_rate.hpp"

#include <algorithm>
#include <string>

#include "sidecar_channel/sidecar_command.hpp"
#include "platform/log_line.hpp"

namespace halvex::core {

std::uint64_t set_poll_rate(process_state::ProcessStatics& statics, std::optional<std::uint64_t> rate_ms) {
    // For example, 50 is raised to 200, 20000 is lowered to 10000, and an absent rate gives 1000.
    const std::uint64_t interval =
        rate_ms ? std::clamp(*rate_ms, MIN_POLL_INTERVAL_MS, MAX_POLL_INTERVAL_MS) : DEFAULT_POLL_INTERVAL_MS;
    statics.POLL_INTERVAL_MS.exchange(interval);
    platform::write_stdout_line("[Halvex] Polling interval updated to " + std::to_string(interval) + " ms");
    // A failed write is not the caller's concern: the next change tries again.
    (void)sidecar_channel::write_sidecar_line(statics, sidecar_channel::poll_command_line(interval));
    // The caller gets the clamped interval, which may differ from what it asked for.
    return interval;
}

std::uint64_t get_poll_rate(const process_state::ProcessStatics& statics) { return statics.POLL_INTERVAL_MS.load(); }

}  // namespace halvex::core
