// The sidecar's hot paths: one sample of the desktop fixture with its output line, the sensor
// tree text, and one GET /data.json answered by the real bin/Tarnvel over loopback, alone and
// beside 64 slow connections.
// The whole-process CPU time over 60 s is measured by bench/tarnvel_cpu.sh.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/loopback_http/slow_peers.hpp"

#include "../tests/sidecar/fixture_tree.hpp"
#include "../tests/sidecar/tarnvel_process.hpp"
#include "output_line.hpp"
#include "sensor_sampler.hpp"
#include "sensor_tree.hpp"

namespace {

using halvex::loopback_http::testing::SlowPeers;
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

// One request on a fresh connection, as the application's reader makes it, while 0 or 64 slow
// peers hold connections open: each sends a header line every 100 ms and never finishes its
// request; the sidecar ends it at its deadline and the peer connects again at once. Counters:
// the median and slowest read in milliseconds, reads over the application's 250 ms limit,
// and the slow peers open at the end.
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
    const auto slow_count = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<SlowPeers> slow;
    if (slow_count > 0) {
        slow = std::make_unique<SlowPeers>(port, slow_count, "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                                           std::chrono::milliseconds(100));
        while (slow->rounds() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::size_t bytes = 0;
    std::vector<double> took_ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        auto result = client.Get("/data.json");
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        took_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes = result->body.size();
    }
    if (!took_ms.empty()) {
        std::sort(took_ms.begin(), took_ms.end());
        state.counters["median_ms"] = took_ms[took_ms.size() / 2];
        state.counters["max_ms"] = took_ms.back();
        state.counters["over_250ms"] =
            static_cast<double>(std::count_if(took_ms.begin(), took_ms.end(), [](double ms) { return ms > 250.0; }));
    }
    if (slow) state.counters["slow_open"] = static_cast<double>(slow->open_at_last_round());
    state.counters["bytes"] = static_cast<double>(bytes);
    slow.reset();
    process.close_stdin();
    (void)process.wait_exit();
}
BENCHMARK(BM_TarnvelDataJsonRequest)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
