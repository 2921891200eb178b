/*
 * Runs the repeating telemetry cycle. TelemetryCollector owns the system, network, volume and
 * sensor collectors. Each collect_cycle refreshes them, takes in the sidecar's output and sensor
 * tree, and builds a TelemetryPayload from CPU, memory, network, GPU, fan and disk parts. A disk
 * inventory runs on its own thread at start and every 60th cycle, and hands its list back through
 * a locked slot. start_telemetry_loop arms a timer with a shared LoopTask. Each step makes the
 * collector if needed, runs a cycle, stores and emits the JSON, and reschedules itself after the
 * poll interval, after failures too.
 */
#include "telemetry/telemetry_loop.hpp"

#include "argb/thermal_color.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "process_state/process_statics.hpp"
#include "sidecar_channel/sidecar_output_reader.hpp"
#include "platform/ascii_case.hpp"
#include "platform/local_time.hpp"
#include "platform/log_line.hpp"
#include "platform/owned_thread.hpp"
#include "platform/thread_guard.hpp"
#include "telemetry/sensor_tree_reader.hpp"
#include "telemetry/telemetry_cycle_readings.hpp"

namespace halvex::telemetry {

// ---- pieces of a cycle ----

std::string format_telemetry_timestamp(std::uint64_t poll_interval_ms, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_epoch = now.time_since_epoch();
    std::uint64_t secs = 0;
    std::uint64_t nanos = 0;
    // A clock at or before the epoch leaves secs and nanos at 0 instead of casting a negative
    // count to unsigned.
    if (since_epoch.count() > 0) {
        secs = static_cast<std::uint64_t>(duration_cast<seconds>(since_epoch).count());
        nanos = static_cast<std::uint64_t>(duration_cast<nanoseconds>(since_epoch - seconds(secs)).count());
    }
    // The local time of day, as the clock on the user's desktop shows it.
    const platform::TimeOfDay t = platform::local_time_of_day(static_cast<std::time_t>(secs));
    char text[32];
    // Intervals of a second or more show whole seconds. Shorter ones add tenths: nanos 456000000 /
    // 100000000 = 4 gives "12:03:07.4".
    if (poll_interval_ms >= 1000) std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hours, t.minutes, t.seconds);
    else
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%u", t.hours, t.minutes, t.seconds,
                      static_cast<unsigned>(nanos / 100000000));
    return text;
}

std::pair<std::string, std::string> read_bios_info(const std::string& sys_root) {
    std::string version = platform::read_dmi_text(sys_root, "bios_version");
    std::string vendor = platform::read_dmi_text(sys_root, "bios_vendor");
    // Without a version both fields become placeholders, even when a vendor was read. A missing
    // vendor alone is filled in.
    if (version.empty()) return {"Unknown BIOS", "Unknown Vendor"};
    if (vendor.empty()) vendor = "Unknown Vendor";
    return {version, vendor};
}

MemoryTelemetry memory_telemetry(std::uint64_t total_bytes, std::uint64_t available_bytes) {
    MemoryTelemetry m;
    m.total_bytes = total_bytes;
    // Available above total gives 0 rather than a wrapped unsigned difference.
    m.used_bytes = total_bytes > available_bytes ? total_bytes - available_bytes : 0;
    if (total_bytes != 0) {
        const float pct = static_cast<float>(static_cast<double>(m.used_bytes) / static_cast<double>(total_bytes) * 100.0);
        // Rounded to one decimal: 1 of 3 GiB used gives 33.333… → 33.3. A zero total leaves
        // used_pct at its default.
        m.used_pct = std::round(pct * 10.0f) / 10.0f;
    }
    return m;
}

NetworkTelemetry network_telemetry(const std::vector<platform::NetworkInterfaceCounters>& interfaces,
                                   std::uint64_t poll_interval_ms) {
    NetworkTelemetry n;
    n.primary_interface = "Ethernet";
    std::uint64_t received = 0;
    std::uint64_t transmitted = 0;
    for (const auto& i : interfaces) {
        // A counter that went down counts as 0 rather than a huge unsigned delta.
        const std::uint64_t rx = i.received >= i.previous_received ? i.received - i.previous_received : 0;
        const std::uint64_t tx = i.transmitted >= i.previous_transmitted ? i.transmitted - i.previous_transmitted : 0;
        received += rx;
        transmitted += tx;
        // The first interface with traffic in this interval becomes the primary. With no traffic
        // anywhere, the name stays "Ethernet".
        if (rx > 0 && n.primary_interface == "Ethernet") n.primary_interface = i.name;
    }
    // The 0.1 s floor keeps a zero interval from dividing by zero. For example, 2048000 bytes at
    // 1000 ms gives 2000.0 KB/s, and at 500 ms gives 4000.0.
    const double interval = std::max(static_cast<double>(poll_interval_ms) / 1000.0, 0.1);
    n.download_kb_s = std::round(static_cast<double>(received) / 1024.0 / interval * 10.0) / 10.0;
    n.upload_kb_s = std::round(static_cast<double>(transmitted) / 1024.0 / interval * 10.0) / 10.0;
    return n;
}

namespace {

std::string lower_trimmed(const std::string& s) { return platform::ascii_lower(platform::trim_ascii(s)); }

}  // namespace

// Copies the disk list. For each disk it sums the volumes mounted on its partitions, then takes
// health from the first matching sidecar disk, or else from the sensor tree by lower-cased,
// trimmed name.
std::vector<PhysicalDiskTelemetry> merge_physical_disks(const std::vector<PhysicalDiskTelemetry>& disks,
                                                        const std::vector<platform::VolumeInfo>& volumes,
                                                        const std::vector<sidecar_channel::SidecarDiskReading>& sidecar_disks,
                                                        const SidecarHttpSnapshot& tree) {
    constexpr double GiB = 1073741824.0;
    std::vector<PhysicalDiskTelemetry> merged = disks;
    for (auto& disk : merged) {
        // A partition owns the volume mounted exactly there (mount points nest, so no prefix test).
        double total = 0.0;
        double used = 0.0;
        double available = 0.0;
        for (const auto& partition : disk.partitions) {
            for (const auto& v : volumes) {
                if (v.mount_point != partition) continue;
                total += static_cast<double>(v.total_bytes) / GiB;
                used += static_cast<double>(v.used_bytes()) / GiB;
                available += static_cast<double>(v.available_bytes) / GiB;
            }
        }
        // A disk with no mounted partition keeps the sizes it already had.
        if (total > 0.0) {
            // Free is what a user may still write, and the share is df's: the blocks reserved
            // for the administrator are neither used nor free to the user.
            disk.size_gb = std::round(total * 10.0) / 10.0;
            disk.used_gb = std::round(used * 10.0) / 10.0;
            disk.free_gb = std::round(available * 10.0) / 10.0;
            // Rounded to one decimal, e.g. 42.37 → 42.4.
            disk.use_pct = static_cast<float>(std::round(used_share_pct(used, available) * 10.0)) / 10.0f;
        }

        const std::string name = lower_trimmed(disk.name);
        const sidecar_channel::SidecarDiskReading* match = nullptr;
        for (const auto& s : sidecar_disks) {
            const std::string sname = lower_trimmed(s.name);
            // A sidecar disk matches in four ways. The names can be equal. Either name can contain
            // the other, but only when the contained one is longer than five characters, so a
            // short name cannot match inside an unrelated one. Or the identifier can end in "/"
            // plus the disk's id. The first match wins.
            if (sname == name || (name.size() > 5 && sname.find(name) != std::string::npos) ||
                (sname.size() > 5 && name.find(sname) != std::string::npos) ||
                (!disk.id.empty() && s.identifier && s.identifier->ends_with("/" + disk.id))) {
                match = &s;
                break;
            }
        }
        // A matched disk without a health reading falls through to the tree's storage_health
        // lookup.
        if (match && match->health_pct) {
            disk.health_pct = static_cast<std::uint32_t>(*match->health_pct);
        } else if (auto it = tree.storage_health.find(name); it != tree.storage_health.end()) {
            disk.health_pct = it->second;
        }
    }
    return merged;
}

// ---- the collector ----

struct TelemetryCollector::State {
    // Declared first on purpose: the initialisers of statics and sensor_tree read config after it
    // has been moved in, which relies on this order.
    TelemetryLoopConfig config;
    sidecar_channel::SidecarSnapshotHandle snapshot;
    process_state::ProcessStatics* statics;
    SensorTreeStatics* sensor_tree;
    platform::SystemCollector system;
    platform::NetworkCollector network;
    platform::VolumeCollector volumes;
    platform::SensorCollector sensors;
    std::string bios_version;
    std::string bios_vendor;
    std::vector<PhysicalDiskTelemetry> disks;
    // Shared with the inventory thread, which stores its finished list here. collect_cycle takes
    // it out under the lock.
    PhysicalDiskSlot disk_slot = make_physical_disk_slot();
    SmartAnswersSlot smart_answers = make_smart_answers_slot();
    // Set while an inventory runs, from its start until its list is stored.
    std::shared_ptr<std::atomic<bool>> inventory_running = std::make_shared<std::atomic<bool>>(false);
    // Counts collect_cycle calls. The constructor sets it to 0, and every 60th cycle starts an
    // inventory.
    std::uint32_t cycle = 0;
    CycleReadingsContext readings;
    // The disk inventory's one run; declared last, so that the collector's end waits for it.
    platform::OwnedThread inventory{"disk-inventory"};

    // Null statics or sensor_tree in the config fall back to the process-wide ones. The four
    // collectors are all built on the configured roots.
    explicit State(TelemetryLoopConfig c, sidecar_channel::SidecarSnapshotHandle s)
        : config(std::move(c)),
          snapshot(std::move(s)),
          statics(config.statics ? config.statics : &process_state::process_statics()),
          sensor_tree(config.sensor_tree ? config.sensor_tree : &sensor_tree_statics()),
          system(config.roots),
          network(config.roots),
          volumes(config.roots),
          sensors(config.roots) {}

    // A new inventory, unless the last one still runs (lsblk or smartctl slow to answer): then
    // this one is skipped, and the cycle goes on without waiting for that one.
    void start_inventory() {
        // exchange returns the old flag, so only the call that turns it from false to true starts
        // a run. Every other call returns at once.
        if (inventory_running->exchange(true)) return;
        // The body holds its own copies of the slot, the tools, the answers and the flag, so it
        // never reaches back into State.
        auto body = [slot = disk_slot, tools = config.disk_tools, smart = smart_answers, running = inventory_running] {
            // Ended clears the flag from its destructor, so the flag clears whether
            // physical_disk_worker returns or throws.
            struct Ended {
                std::atomic<bool>& running;
                ~Ended() { running.store(false); }  // also when the inventory fails
            } ended{*running};
            physical_disk_worker(slot, tools, smart);
        };
        try {
            // A configured starter runs the body instead of the owned thread, so the collector's
            // end does not wait for that run.
            if (config.start_worker) {
                config.start_worker(std::move(body));
                return;
            }
            const bool started = inventory
                                     .start([body = std::move(body)](const platform::OwnedThread::Control&) {
                                         platform::run_guarded("physical_disk_worker", body);
                                     })
                                     .has_value();
            // A failed spawn becomes a thrown failure, so the catch below clears the flag before
            // passing it on.
            if (!started) platform::throw_failure("failed to spawn thread");
        } catch (...) {
            inventory_running->store(false);  // none runs: the next turn tries again
            throw;
        }
    }
};

// Placeholders, one per volume and indexed by k, give the first payloads a disk list before the
// inventory finishes. The full refresh comes last, so the first cycle's CPU usage and network
// rates are measured against it.
TelemetryCollector::TelemetryCollector(TelemetryLoopConfig config, sidecar_channel::SidecarSnapshotHandle snapshot)
    : state_(std::make_unique<State>(std::move(config), std::move(snapshot))) {
    State& s = *state_;
    s.readings = start_cycle_readings(s.config.roots);
    auto [version, vendor] = read_bios_info(s.config.roots.sys);
    s.bios_version = std::move(version);
    s.bios_vendor = std::move(vendor);
    s.volumes.refresh();
    for (std::size_t k = 0; k < s.volumes.volumes().size(); ++k)
        s.disks.push_back(placeholder_physical_disk(s.volumes.volumes()[k], k));
    s.start_inventory();
    if (s.config.start_lighting_build) s.config.start_lighting_build();
    s.cycle = 0;
    s.system.refresh_all();
    s.network.refresh();
    s.volumes.refresh();
    s.sensors.refresh();
    // The clock of the first processor after refresh_all. With no processors listed it stays
    // nullopt, and only the rated clock can supply a base.
    s.readings.base_clock_mhz = s.system.processors().empty()
                                    ? std::nullopt
                                    : std::optional<double>(static_cast<double>(s.system.processors()[0].frequency_mhz));
}

TelemetryCollector::~TelemetryCollector() = default;

std::uint32_t TelemetryCollector::cycle_count() const { return state_->cycle; }
process_state::ProcessStatics& TelemetryCollector::statics() const { return *state_->statics; }

TelemetryPayload TelemetryCollector::collect_cycle() {
    State& s = *state_;
    // Read once, so the network rates and the timestamp of this cycle use the same interval even
    // if it changes meanwhile.
    const std::uint64_t poll_ms = s.statics->POLL_INTERVAL_MS.load();
    ++s.cycle;

    s.system.refresh_cpu_usage();
    s.system.refresh_memory();
    s.network.refresh();
    s.volumes.refresh();
    s.sensors.refresh();

    // The sidecar's lines that arrived since the last cycle are taken in here, on this wake-up.
    if (s.snapshot) sidecar_channel::read_sidecar_output(*s.snapshot);
    // Without a snapshot handle, an empty snapshot stands in for the sidecar.
    const sidecar_channel::SidecarSensorSnapshot output = s.snapshot ? s.snapshot->copy() : sidecar_channel::SidecarSensorSnapshot{};
    const SidecarHttpSnapshot tree = sidecar_http_snapshot(*s.sensor_tree);
    const bool daemon_connected = output.driver_active || output.cpu_temp.has_value() || tree.connected;

    TelemetryPayload p;
    const CpuCycleOutput cpu = cycle_cpu_telemetry(s.readings, s.system, s.sensors, output, tree, daemon_connected,
                                                   s.bios_version, s.bios_vendor);
    p.cpu = cpu.cpu;
    p.memory = memory_telemetry(s.system.total_memory(), s.system.available_memory());
    p.network = network_telemetry(s.network.interfaces(), poll_ms);
    CycleGpuOutput gpu = cycle_gpu_telemetry(s.readings, tree, *s.statics);
    p.fans = cycle_fan_list(gpu.fan, cpu.cpu_fan_rpm, cpu.aio_pump_rpm, output, daemon_connected, *s.statics);
    p.gpu = std::move(gpu.gpu);

    {
        // A poisoned lock or an empty slot keeps the previous list. reset empties the slot, so a
        // list is taken only once.
        auto lock = s.disk_slot->lock();
        if (!lock.poisoned() && lock->has_value()) {
            s.disks = std::move(**lock);
            lock->reset();
        }
    }
    // Cycles 60, 120, … start an inventory. Because the slot is read above first, a list stored
    // later is picked up on a following cycle.
    if (s.cycle % 60 == 0) s.start_inventory();
    p.physical_disks = merge_physical_disks(s.disks, s.volumes.volumes(), output.disks, tree);
    p.storage.reserve(s.volumes.volumes().size());
    // The partition entries are built after the merge, so they see the merged physical disks.
    for (const auto& v : s.volumes.volumes()) p.storage.push_back(partition_entry(v, p.physical_disks));

    p.uptime_seconds = s.system.uptime_seconds();
    p.timestamp = format_telemetry_timestamp(poll_ms, s.config.clock ? s.config.clock() : std::chrono::system_clock::now());
    if (s.config.thermal_update) {
        // With no merged CPU temperature, the lighting gets 38.0 °C.
        p.argb = s.config.thermal_update(cpu.merged_temp.value_or(38.0f));
    }
    p.daemon_connected = daemon_connected;
    p.aio_pump_rpm = p.cpu.aio_pump_rpm;
    return p;
}

// ---- the task ----

namespace {

// Shared by every scheduled closure. The returned TelemetryLoop holds only the RunGate, so the
// task lives as long as a pending closure refers to it.
struct LoopTask {
    std::function<void(const std::string&, const std::string&)> emit_feed;
    sidecar_channel::SidecarSnapshotHandle snapshot;
    TelemetryLoopConfig config;  // handed to the collector at the first step
    LatestTelemetrySlot* latest;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
    std::unique_ptr<TelemetryCollector> collector;
    // Every cycle runs through it; the loop's owner closes it.
    std::shared_ptr<platform::RunGate> cycles = std::make_shared<platform::RunGate>();
    bool emit_failing = false;  // the last emit failed: said once, not every cycle
};

// Forward declarations: run_cycle and the guarded step schedule each other.
void run_cycle(const std::shared_ptr<LoopTask>& task);
void run_guarded_step_body(const std::shared_ptr<LoopTask>& task);

// The poll interval without a collector (one that could not be made): the default rate.
constexpr std::uint64_t kIntervalWithoutCollector = 1000;

// A cycle that fails (an exception anywhere in it, memory running out included) is logged and
// the next one follows after the usual sleep: the loop never ends while the program runs.
void run_guarded_step(const std::shared_ptr<LoopTask>& task) {
    (void)task->cycles->run([&] { run_guarded_step_body(task); });
}

// The collector is built inside the try block, so a failed construction is logged and retried on
// the next step. That step is scheduled after kIntervalWithoutCollector, since there are no
// statics yet to read the interval from. A successful cycle reschedules itself inside run_cycle,
// so this path schedules only after a failure.
void run_guarded_step_body(const std::shared_ptr<LoopTask>& task) {
    platform::run_guarded("telemetry_loop", [&] {
        std::string failure;
        try {
            if (!task->collector)
                task->collector = std::make_unique<TelemetryCollector>(task->config, task->snapshot);
            run_cycle(task);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        platform::write_stderr_line("[Telemetry] A telemetry cycle failed: " + failure);
        const std::uint64_t sleep_ms =
            task->collector ? task->collector->statics().POLL_INTERVAL_MS.load() : kIntervalWithoutCollector;
        task->schedule(std::chrono::milliseconds(sleep_ms), [task] { run_guarded_step(task); });
    });
}

void run_cycle(const std::shared_ptr<LoopTask>& task) {
    TelemetryCollector& collector = *task->collector;
    const TelemetryPayload payload = collector.collect_cycle();
    std::string json = telemetry_payload_to_json(payload);
    // Stored before the emit, so the latest JSON is there even when the emit throws.
    store_latest_telemetry_json(*task->latest, json);
    // A failed emit is dropped (the next cycle sends a fresh one); that emits fail, and that
    // they go through again, is logged once each.
    std::string failure;
    try {
        task->emit_feed("telemetry-update", json);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Logs only on a change of state. For example, emit_failing false with a failure gives false
    // == false: the error is logged and the flag set. Further failures give false == true and stay
    // silent. A later success gives true == true: the recovery is logged and the flag cleared.
    if (failure.empty() == task->emit_failing) {
        task->emit_failing = !failure.empty();
        platform::write_stderr_line(failure.empty() ? "[Telemetry] The telemetry event is sent to the page again"
                                                    : "[Telemetry] The telemetry event could not be sent to the page: " +
                                                          failure);
    }
    // Read after the cycle, so a changed interval takes effect from this sleep on.
    const std::uint64_t sleep_ms = collector.statics().POLL_INTERVAL_MS.load();
    task->schedule(std::chrono::milliseconds(sleep_ms), [task] { run_guarded_step(task); });
}

}  // namespace

std::unique_ptr<TelemetryLoop> start_telemetry_loop(TelemetryOutlet outlet,
                                                   sidecar_channel::SidecarSnapshotHandle snapshot,
                                                   TelemetryLoopConfig config) {
    // A null latest or schedule in the config falls back to the global slot and the outlet's
    // timer. The first step is still armed on outlet.arm_timer at 0 ms.
    LatestTelemetrySlot* latest = config.latest ? config.latest : &latest_telemetry_slot();
    // Every cycle runs on the one timer thread, which sleeps the interval itself: one wake-up
    // per cycle.
    auto schedule = config.schedule ? config.schedule : outlet.arm_timer;
    auto task = std::make_shared<LoopTask>(
        LoopTask{std::move(outlet.emit_feed), std::move(snapshot), std::move(config), latest, std::move(schedule), nullptr});
    auto loop = std::make_unique<TelemetryLoop>(task->cycles);
    outlet.arm_timer(std::chrono::milliseconds(0), [task] { run_guarded_step(task); });
    return loop;
}

std::unique_ptr<TelemetryLoop> start_telemetry_loop(TelemetryOutlet outlet,
                                                   sidecar_channel::SidecarSnapshotHandle snapshot) {
    TelemetryLoopConfig config;
    // The default config adds the lighting hooks: the first state build at collector start, and a
    // thermal update on every cycle.
    config.start_lighting_build = [] { argb::start_first_state_build(); };
    config.thermal_update = [](float cpu_celsius) { return argb::thermal_update_for_snapshot(cpu_celsius); };
    return start_telemetry_loop(std::move(outlet), std::move(snapshot), std::move(config));
}

}  // namespace halvex::telemetry
