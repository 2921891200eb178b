#pragma once
// The process-wide state that the core and the subsystems share: the stop flag, the poll
// interval and fan choices the page sets, the sidecar's process slot and the console windows.
// One instance serves the process (process_statics()); tests build their own.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/child_end_watch.hpp"
#include "platform/child_process.hpp"
#include "platform/guarded.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::process_state {

// One fan's control choice, as set by set_fan_speed.
struct FanControl {
    std::string fan_id;
    std::string mode;
    std::uint32_t target_percent = 100;
};

using FanControlMap = std::unordered_map<std::string, FanControl>;

struct ProcessStatics {
    // Set when the conflict watchdog starts, cleared by the stop sequence.
    std::atomic<bool> SERVICES_RUNNING{false};
    // Milliseconds between two telemetry cycles.
    std::atomic<std::uint64_t> POLL_INTERVAL_MS{1000};
    // Created empty by the first set_fan_speed; only grows.
    platform::Guarded<std::optional<FanControlMap>> FAN_CONTROL_MODES;
    // Write end of the sidecar's standard input, and the sidecar itself.
    platform::Guarded<std::optional<platform::UniqueFd>> SIDECAR_STDIN;
    platform::Guarded<std::optional<platform::ChildProcess>> SIDECAR_CHILD;
    // Every console window the user opened and that is still ours to close.
    platform::Guarded<std::vector<platform::ChildProcess>> POWERSHELL_CHILD;
    // Set once the sidecar has ended by itself (it was reaped and is not started again).
    std::atomic<bool> SIDECAR_ENDED{false};
    // Watches the sidecar for its end (last, so that it goes first: its callback uses the rest).
    platform::ChildEndWatch SIDECAR_END_WATCH;
};

// The process instance.
ProcessStatics& process_statics();

}  // namespace halvex::process_state
