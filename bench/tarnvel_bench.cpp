// The sidecar's hot paths: one sample of the desktop fixture with its output line, the sensor
// tree text, and one GET /data.json answered by the real bin/Tarnvel over loopback.
// The whole-process CPU time over 60 s is measured by bench/tarnvel_cpu.sh.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include "../tests/sidecar/fixture_tree.hpp"
#include "../tests/sidecar/tarnvel_process.hpp"
#include "output_line.hpp"
#include "sensor_sampler.hpp"
#include "sensor_tree.hpp"

namespace {

using tarnvel::testing::FixtureTree;

void BM_TarnvelSampleAndOutputLine(benchmark::State& state) {
    FixtureTree tree("desktop");
    tarnvel::SensorSampler sampler(tree.config());
    double now = 1.0;
    for (auto _ : state) {
        auto sample = sampler.take_sample(now += 1.0);
        benchmark::DoNotOptimize(tarnvel::output_line_json(sample.output));
    }
}
BENCHMARK(BM_TarnvelSampleAndOutputLine)->Unit(benchmark::kMicrosecond);

void BM_TarnvelSensorTreeText(benchmark::State& state) {
    FixtureTree tree("desktop");
    tarnvel::SensorSampler sampler(tree.config());
    auto sample = sampler.take_sample(1.0);
    for (auto _ : state) benchmark::DoNotOptimize(tarnvel::sensor_tree_json(sample));
    state.counters["bytes"] = static_cast<double>(tarnvel::sensor_tree_json(sample).size());
}
BENCHMARK(BM_TarnvelSensorTreeText)->Unit(benchmark::kMicrosecond);

// One request on a fresh connection, as the application's reader makes it.
void BM_TarnvelDataJsonRequest(benchmark::State& state) {
    FixtureTree tree("desktop");
    tarnvel::testing::TarnvelProcess process({{"TARNVEL_SYSFS_ROOT", tree.sys().string()},
                                              {"TARNVEL_PROC_ROOT", tree.proc().string()},
                                              {"TARNVEL_NVML_LIBRARY", "none"},
                                              {"HALVEX_SIDECAR_PORT", "0"}});
    int port = process.tree_port();
    if (port <= 0) {
        state.SkipWithError("Tarnvel did not start its sensor tree");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(0, 250000);
        client.set_read_timeout(0, 250000);
        auto result = client.Get("/data.json");
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        bytes = result->body.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    process.close_stdin();
    (void)process.wait_exit();
}
BENCHMARK(BM_TarnvelDataJsonRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
