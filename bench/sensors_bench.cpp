// The sensor readings' hot paths: the walk over a realistic sensor tree (a desktop with a
// few hundred sensors), one whole fetch over loopback, and one clock read across all CPUs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../tests/telemetry/loopback_http_peer.hpp"
#include "../tests/telemetry/temp_tree.hpp"
#include "argb_hardware/gpu_identity.hpp"
#include "telemetry/clock_counters.hpp"
#include "telemetry/sensor_tree_reader.hpp"
#include "telemetry/sensor_tree_walk.hpp"

namespace {

using namespace halvex::telemetry;

std::string realistic_tree_text() {
    std::ifstream in(std::string(HALVEX_FIXTURES_DIR) + "/sensor_tree/realistic_tree.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_SensorTreeWalk(benchmark::State& state) {
    const auto root = nlohmann::json::parse(realistic_tree_text());
    for (auto _ : state) benchmark::DoNotOptimize(read_sensor_tree(root));
}
BENCHMARK(BM_SensorTreeWalk);

void BM_SensorTreeParseAndWalk(benchmark::State& state) {
    const std::string text = realistic_tree_text();
    for (auto _ : state) {
        auto root = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(read_sensor_tree(root));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SensorTreeParseAndWalk);

void BM_SensorTreeFetchOverLoopback(benchmark::State& state) {
    testing::LoopbackHttpPeer peer;
    testing::LoopbackHttpPeer::Behaviour b;
    b.body = realistic_tree_text();
    peer.set(b);
    SidecarHttpEndpoint endpoint;
    endpoint.port = peer.port();
    for (auto _ : state) benchmark::DoNotOptimize(fetch_sidecar_http_snapshot(endpoint));
}
BENCHMARK(BM_SensorTreeFetchOverLoopback)->Iterations(200);

// The cached answer that each telemetry cycle gets.
void BM_SidecarHttpSnapshotCached(benchmark::State& state) {
    SensorTreeStatics statics;
    const auto now = std::chrono::steady_clock::now();
    statics.now = [now] { return now; };
    *statics.SIDECAR_HTTP_CACHE.lock() =
        CachedSidecarHttpSnapshot{read_sensor_tree(nlohmann::json::parse(realistic_tree_text())), now};
    for (auto _ : state) benchmark::DoNotOptimize(sidecar_http_snapshot(statics));
}
BENCHMARK(BM_SidecarHttpSnapshotCached);

// One clock read on this machine (cpufreq when it has it, else /proc/cpuinfo for the total).
void BM_ClockReadThisMachine(benchmark::State& state) {
    ClockCounterStatics statics;
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) benchmark::DoNotOptimize(read_effective_cpu_clock(statics, 3.0f, cpus / 2 ? cpus / 2 : 1));
    state.counters["cpus"] = cpus;
}
BENCHMARK(BM_ClockReadThisMachine);

// One clock read across N CPUs with cpufreq counters (a fixture tree on tmpfs-like storage).
void BM_ClockReadCpufreq(benchmark::State& state) {
    testing::TempTree tree;
    const unsigned cpus = static_cast<unsigned>(state.range(0));
    for (unsigned cpu = 0; cpu < cpus; ++cpu) {
        const std::string base = "cpu/cpu" + std::to_string(cpu);
        tree.write(base + "/topology/thread_siblings_list",
                   std::to_string(cpu % (cpus / 2)) + "," + std::to_string(cpu % (cpus / 2) + cpus / 2) + "\n");
        tree.write(base + "/cpufreq/scaling_cur_freq", std::to_string(3000000 + cpu * 1000) + "\n");
    }
    ClockCounterStatics statics;
    statics.roots.cpu_sysfs = tree.path("cpu");
    statics.roots.proc_cpuinfo = tree.path("cpuinfo");
    for (auto _ : state) benchmark::DoNotOptimize(read_effective_cpu_clock(statics, 3.0f, cpus / 2));
}
BENCHMARK(BM_ClockReadCpufreq)->Arg(8)->Arg(32)->Arg(128);

}  // namespace

namespace {

// The adapter's name as a cycle without NVML and sensor tree asks for it: a PCI tree with
// one display adapter, named through the system's ID database.
void BM_DetectGpuNameFromPci(benchmark::State& state) {
    halvex::telemetry::testing::TempTree tree;
    tree.write("devices/0000:01:00.0/class", "0x030000\n");
    tree.write("devices/0000:01:00.0/vendor", "0x10de\n");
    tree.write("devices/0000:01:00.0/device", "0x2704\n");
    halvex::argb_hardware::GpuIdentitySources sources;
    sources.nvml_library = "/nonexistent/libnvidia-ml.so.1";
    sources.display_adapters.pci_devices = tree.path("devices");
    if (state.range(0)) sources.name_cache = std::make_shared<halvex::platform::PciNameCache>();
    for (auto _ : state) benchmark::DoNotOptimize(halvex::argb_hardware::detect_gpu_name(sources));
}
// 0: the database read on every call; 1: names kept between calls, as the telemetry loop does.
BENCHMARK(BM_DetectGpuNameFromPci)->Arg(0)->Arg(1);

}  // namespace
