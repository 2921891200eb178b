#pragma once
// The telemetry loop: one task on a timer thread that collects a snapshot, stores it as the
// latest one, emits "telemetry-update" and sleeps for POLL_INTERVAL_MS, until its owner stops
// it. The event's way to the page and the timer are handed down by the core.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/run_gate.hpp"
#include "platform/system_info.hpp"
#include "telemetry/disk_inventory.hpp"
#include "telemetry/latest_telemetry.hpp"
#include "telemetry/sensor_tree_snapshot.hpp"
#include "sidecar_channel/sidecar_snapshot.hpp"
#include "telemetry/telemetry_types.hpp"

namespace halvex::process_state {
struct ProcessStatics;
}

namespace halvex::telemetry {

struct SensorTreeStatics;

// Everything the loop reads from outside, injectable for tests and benchmarks. A null
// pointer or an empty function means the process's own.
struct TelemetryLoopConfig {
    platform::SystemInfoRoots roots = platform::default_system_info_roots();
    DiskInventoryTools disk_tools;
    process_state::ProcessStatics* statics = nullptr;          // POLL_INTERVAL_MS, FAN_CONTROL_MODES
    LatestTelemetrySlot* latest = nullptr;        // LATEST_TELEMETRY
    SensorTreeStatics* sensor_tree = nullptr;     // the sidecar's sensor-tree cache
    std::function<std::chrono::system_clock::time_point()> clock;
    // Runs one inventory's body on a thread of its own (default: the collector's owned inventory
    // thread, which its end waits for); throws when it cannot. The collector starts no other
    // inventory until that body has returned.
    std::function<void(std::function<void()>)> start_worker;
    // The sleep between two cycles: runs next after delay (default: the outlet's timer).
    std::function<void(std::chrono::milliseconds delay, std::function<void()> next)> schedule;
    // Called once by the start steps: begins the first lighting-state build on a thread of
    // its own, so that no cycle waits for the lighting hardware scan.
    std::function<void()> start_lighting_build;
    // The thermal update of each cycle, given the processor's temperature (the graphics card's
    // is not part of the thermal colour): the lighting state for the snapshot, or nothing while the first build still runs.
    // Empty: no lighting state (the snapshot's argb is null).
    std::function<std::optional<argb_records::ArgbState>(float cpu_celsius)> thermal_update;
};

// The task's state from its start: collectors, firmware texts, disk list and cycle counter.
class TelemetryCollector {
public:
    // The start steps: collectors, firmware texts, placeholder disks, the first inventory
    // thread, and a first full refresh.
    TelemetryCollector(TelemetryLoopConfig config, sidecar_channel::SidecarSnapshotHandle snapshot);
    ~TelemetryCollector();
    TelemetryCollector(const TelemetryCollector&) = delete;
    TelemetryCollector& operator=(const TelemetryCollector&) = delete;

    // One cycle up to the assembled payload (store and emit are the caller's).
    TelemetryPayload collect_cycle();
    std::uint32_t cycle_count() const;
    process_state::ProcessStatics& statics() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What the loop is handed to reach the rest of the program.
struct TelemetryOutlet {
    // Sends one event to the page as a feed reading (a page nobody sees may take it later).
    std::function<void(const std::string& event, const std::string& payload_json)> emit_feed;
    // Runs next on the one timer thread once delay has passed.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> next)> arm_timer;
};

// A running loop, held by whoever owns what its outlet reaches (the app its events go to).
class TelemetryLoop {
public:
    explicit TelemetryLoop(std::shared_ptr<platform::RunGate> cycles) : cycles_(std::move(cycles)) {}
    ~TelemetryLoop() { stop(); }
    TelemetryLoop(const TelemetryLoop&) = delete;
    TelemetryLoop& operator=(const TelemetryLoop&) = delete;

    // Ends the loop: a cycle under way is waited for (its emit included), and none runs after
    // this returns. A timer still holding the next cycle finds the loop stopped.
    void stop() { cycles_->close(); }

private:
    std::shared_ptr<platform::RunGate> cycles_;
};

// Starts the loop on the outlet's timer thread; returns at once. Called once by the shell's set-up.
[[nodiscard]] std::unique_ptr<TelemetryLoop> start_telemetry_loop(TelemetryOutlet outlet,
                                                                  sidecar_channel::SidecarSnapshotHandle snapshot);
[[nodiscard]] std::unique_ptr<TelemetryLoop> start_telemetry_loop(TelemetryOutlet outlet,
                                                                  sidecar_channel::SidecarSnapshotHandle snapshot,
                                                                  TelemetryLoopConfig config);

// The payload's local time of day: "HH:MM:SS", with ".t" (tenths) below a 1000 ms poll.
std::string format_telemetry_timestamp(std::uint64_t poll_interval_ms, std::chrono::system_clock::time_point now);

// Firmware version and vendor from DMI; ("Unknown BIOS", "Unknown Vendor") without a version.
std::pair<std::string, std::string> read_bios_info(const std::string& sys_root);

// The per-cycle pieces, exposed for their tests.
MemoryTelemetry memory_telemetry(std::uint64_t total_bytes, std::uint64_t available_bytes);
NetworkTelemetry network_telemetry(const std::vector<platform::NetworkInterfaceCounters>& interfaces,
                                   std::uint64_t poll_interval_ms);
// Sizes from the volumes and health from the sidecar's disks and the sensor tree, merged
// into a copy of the disk list.
std::vector<PhysicalDiskTelemetry> merge_physical_disks(const std::vector<PhysicalDiskTelemetry>& disks,
                                                        const std::vector<platform::VolumeInfo>& volumes,
                                                        const std::vector<sidecar_channel::SidecarDiskReading>& sidecar_disks,
                                                        const SidecarHttpSnapshot& tree);

}  // namespace halvex::telemetry
