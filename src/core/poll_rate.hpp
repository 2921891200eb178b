#pragma once
// The telemetry poll interval, as the page sets it.
#include <cstdint>
#include <optional>

#include "process_state/process_statics.hpp"

namespace halvex::core {

inline constexpr std::uint64_t MIN_POLL_INTERVAL_MS = 200;
inline constexpr std::uint64_t MAX_POLL_INTERVAL_MS = 10000;
inline constexpr std::uint64_t DEFAULT_POLL_INTERVAL_MS = 1000;

// Clamps rate_ms to 200..10000 (absent: 1000), stores it, logs it, tells the sidecar, and
// answers the interval now in force.
std::uint64_t set_poll_rate(process_state::ProcessStatics& statics, std::optional<std::uint64_t> rate_ms);
inline std::uint64_t set_poll_rate(std::optional<std::uint64_t> rate_ms) {
    return set_poll_rate(process_state::process_statics(), rate_ms);
}

std::uint64_t get_poll_rate(const process_state::ProcessStatics& statics);
inline std::uint64_t get_poll_rate() { return get_poll_rate(process_state::process_statics()); }

}  // namespace halvex::core
