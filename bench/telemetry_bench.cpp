// One telemetry cycle (every source plus the JSON text) and the snapshot JSON writer alone.
#include <benchmark/benchmark.h>

#include "process_state/process_statics.hpp"
#include "telemetry/sensor_tree_reader.hpp"
#include "telemetry/telemetry_loop.hpp"

using namespace halvex::telemetry;
using namespace halvex::sidecar_channel;

namespace {

// A cycle on this machine's own /proc, /sys, statvfs and libsensors. The inventory thread is
// not started (it runs seconds apart and off the loop); the sensor tree answers from a fresh
// cache, as it does between two fetches.
struct RealCycle {
    // The fields are declared before collector, whose config points at them; members are destroyed
    // in reverse order, so collector goes first and never outlives them.
    halvex::process_state::ProcessStatics statics;
    LatestTelemetrySlot latest;
    SensorTreeStatics sensor_tree;
    std::unique_ptr<TelemetryCollector> collector;

    RealCycle() {
        // The clock is frozen at the moment of construction, and the cache entry is stamped with
        // that same instant, so every read sees an entry that has aged zero and the sensor tree
        // answers from the empty cached snapshot.
        const auto now = std::chrono::steady_clock::now();
        sensor_tree.now = [now] { return now; };
        *sensor_tree.SIDECAR_HTTP_CACHE.lock() = CachedSidecarHttpSnapshot{SidecarHttpSnapshot{}, now};
        TelemetryLoopConfig config;
        config.statics = &statics;
        config.latest = &latest;
        config.sensor_tree = &sensor_tree;
        // The worker handed over is dropped without running, so no inventory thread starts.
        config.start_worker = [](std::function<void()>) {};
        collector = std::make_unique<TelemetryCollector>(std::move(config), make_sidecar_snapshot());
    }
};

// Each iteration runs one whole cycle, converts it to JSON and stores the text in the slot, so the
// cost of the store is included in the time.
void BM_TelemetryCycle(benchmark::State& state) {
    RealCycle cycle;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = telemetry_payload_to_json(cycle.collector->collect_cycle());
        bytes = json.size();
        store_latest_telemetry_json(cycle.latest, std::move(json));
    }
    // The counter holds the size of the last cycle's JSON.
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TelemetryCycle)->Unit(benchmark::kMicrosecond);

// A busy desktop's snapshot: 16 threads, 8 cores, a graphics card, 3 volumes, 2 disks, 5 fans
// and a lighting state of 3 devices.
TelemetryPayload representative_payload() {
    TelemetryPayload p;
    p.timestamp = "14:05:09.7";
    p.uptime_seconds = 93784;
    p.daemon_connected = true;
    p.aio_pump_rpm = 1750.0f;
    p.cpu.brand = "AMD Ryzen 7 5800X 8-Core Processor";
    p.cpu.total_load = 23.4f;
    p.cpu.frequency_ghz = 4.45f;
    p.cpu.physical_cores = 8;
    p.cpu.logical_threads = 16;
    // The chained assignment gives both temperature fields the same value.
    p.cpu.temperature_c = p.cpu.cpu_temp = 61.5f;
    p.cpu.package_temp_c = 61.5f;
    p.cpu.voltage_v = 1.235f;
    p.cpu.power_w = 65.1f;
    // Sixteen logical cores with loads of 10 + 3.3·i, running from 10 at i = 0 up to 59.5 at i =
    // 15.
    for (std::uint64_t i = 0; i < 16; ++i) p.cpu.cores.push_back({i, 10.0f + static_cast<float>(i) * 3.3f});
    for (std::uint64_t i = 0; i < 8; ++i)
        p.cpu.physical_cores_data.push_back({i, "Core #" + std::to_string(i), 21.7f, 4450, 4.45f, 58.3f});
    p.cpu.bios_version = "F12e";
    p.cpu.bios_vendor = "American Megatrends Inc.";
    // The used bytes are exactly half of the total (8355053568 × 2 = 16710107136), which matches
    // the 50.0 percentage.
    p.memory = {8355053568, 16710107136, 50.0f};
    p.network = {128.0, 4.7, "enp3s0"};
    p.gpu = GpuTelemetry{"NVIDIA GeForce RTX 3070", 37, 58, 2048, 8192, 40, 1300, 118.5f, 220.0f, 1800, 7000,
                         "Two", "94.04.3a.00.1b", "535.183.01"};
    // The three volumes differ only in their mount point; device, sizes and model are the same for
    // each.
    for (const char* mount : {"/", "/boot/efi", "/mnt/data"})
        p.storage.push_back({mount, "/dev/nvme0n1p2", 75.3, 100.5, 74.9f, "Samsung SSD 970 EVO Plus 1TB", "2B2QEXM7", "NVMe"});
    for (int i = 0; i < 2; ++i)
        p.physical_disks.push_back({std::to_string(i), "Samsung SSD 970 EVO Plus 1TB", "NVMe", "SSD",
                                    "NVMe Controller (PCIe Gen3 x4)", "Healthy", 97, 931.5, 75.3, 856.2, 8.1f,
                                    {"/", "/boot/efi"}, "2B2QEXM7", "S4EWNX0R123456"});
    // The five fans are identical except for id and name, which are numbered from 1.
    for (int i = 0; i < 5; ++i) {
        FanTelemetry f;
        f.id = "sys-fan-" + std::to_string(i + 1);
        f.name = "Chassis Fan " + std::to_string(i + 1);
        f.fan_type = "Motherboard SYS_FAN Header";
        f.percentage = 41;
        f.rpm = 812;
        f.status = "812 RPM Active";
        f.hardware_source = "Super I/O Hardware Monitor";
        f.header_port = "SYS_FAN1 (4-Pin PWM)";
        f.is_connected = true;
        f.pin_type = "4-Pin PWM";
        f.voltage_v = 12.0f;
        f.max_power_w = 12.0f;
        p.fans.push_back(f);
    }
    halvex::argb_records::ArgbState argb;
    // The result is 3 devices, each with 2 zones of 20 LEDs. Each zone's LEDs are also appended to
    // the device's flat list, so a device holds 40 LEDs and every LED is serialised twice. LED
    // names restart at "Zone #1" in each zone.
    for (int d = 0; d < 3; ++d) {
        halvex::argb_records::ArgbDevice dev;
        dev.id = "argb-dev-" + std::to_string(d);
        dev.name = "Device";
        for (std::uint32_t z = 0; z < 2; ++z) {
            halvex::argb_records::ArgbZone zone;
            zone.index = z;
            zone.name = "Zone";
            for (std::uint32_t l = 0; l < 20; ++l) zone.leds.push_back({l, "Zone #" + std::to_string(l + 1), "#00E6FF"});
            dev.leds.insert(dev.leds.end(), zone.leds.begin(), zone.leds.end());
            dev.zones.push_back(zone);
        }
        argb.devices.push_back(dev);
    }
    p.argb = argb;
    return p;
}

void BM_SnapshotJsonWriter(benchmark::State& state) {
    // The payload is built once, outside the loop, so only the writer is timed.
    const TelemetryPayload payload = representative_payload();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string json = telemetry_payload_to_json(payload);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotJsonWriter)->Unit(benchmark::kMicrosecond);

void BM_SnapshotJsonWriterWithoutLighting(benchmark::State& state) {
    TelemetryPayload payload = representative_payload();
    // Without the optional lighting state, the difference from the previous benchmark gives the
    // cost of serialising lighting.
    payload.argb.reset();
    for (auto _ : state) benchmark::DoNotOptimize(telemetry_payload_to_json(payload));
}
BENCHMARK(BM_SnapshotJsonWriterWithoutLighting)->Unit(benchmark::kMicrosecond);

}  // namespace
