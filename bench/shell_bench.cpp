// The shell's hot paths: serving one page file from the compiled-in table, and one event
// delivered to a page listening on the browser host's event stream.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_config/app_config.hpp"
#include "shell/browser_host.hpp"

using namespace halvex;

// Each iteration looks the path up in the compiled-in table and decompresses that entry afresh, so
// the time is a lookup plus a full decompression with no caching; the path must be present in
// PAGE_ASSETS, because the result of find is dereferenced unchecked.
static void BM_ServeAssetFromPageAssets(benchmark::State& state, const char* path) {
    for (auto _ : state) {
        const auto* asset = app_config::PAGE_ASSETS.find(path);
        auto bytes = app_config::decompress_asset(*asset);
        benchmark::DoNotOptimize(bytes);
    }
    // Throughput is taken from the entry's size field, looked up once after the loop and
    // multiplied by the number of iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(app_config::PAGE_ASSETS.find(path)->size));
}
// BENCHMARK_CAPTURE passes the path as the extra argument and appends the given suffix to each
// registration's name.
BENCHMARK_CAPTURE(BM_ServeAssetFromPageAssets, app_js, "/app.js")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeAssetFromPageAssets, chart_js, "/chart.umd.min.js")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeAssetFromPageAssets, index_html, "/index.html")->Unit(benchmark::kMicrosecond);

static void BM_ServeAssetCached(benchmark::State& state) {
    shell::ServedAssets assets(app_config::PAGE_ASSETS);
    // This first get fills the cache, so the loop measures only repeated hits.
    assets.get("/app.js");
    for (auto _ : state) benchmark::DoNotOptimize(assets.get("/app.js"));
}
BENCHMARK(BM_ServeAssetCached);

// One "telemetry-update"-sized event from emit() to a client reading the event stream.
static void BM_BrowserHostEventDelivery(benchmark::State& state) {
    shell::BrowserApp app(app_config::build_app_context(app_config::PAGE_ASSETS), {});
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t received = 0;
    std::atomic<bool> stop{false};
    // The reader subscribes with the app's token and an explicit Host header, and counts every
    // "data:" marker it finds in each received chunk.
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", app.port());
        client.set_read_timeout(30, 0);
        client.Get("/__shell/events?token=" + app.token(), {{"Host", "127.0.0.1:" + std::to_string(app.port())}},
                   [&](const char* data, std::size_t len) {
                       std::size_t events = 0;
                       for (std::size_t i = 0; i + 5 < len; ++i)
                           if (std::memcmp(data + i, "data:", 5) == 0) ++events;
                       if (events) {
                           std::lock_guard lock(mutex);
                           received += events;
                           cv.notify_all();
                       }
                       // Returning false ends the Get; this is why a last emit follows stop =
                       // true, so the callback runs once more and sees the flag.
                       return !stop.load();
                   });
    });
    // Waits until the stream is open: the first event gets through.
    std::string payload(2500, 'x');
    payload = "{\"pad\":\"" + payload + "\"}";
    std::size_t sent = 0;
    // Events emitted before the subscription is open never arrive, so one is re-sent every 10 ms,
    // for at most 500 tries (about 5 s), until the first one is counted.
    for (int tries = 0; tries < 500; ++tries) {
        app.emit("telemetry-update", payload);
        ++sent;
        std::unique_lock lock(mutex);
        if (cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return received > 0; })) break;
    }
    {
        std::unique_lock lock(mutex);
        // Gives the earlier emits up to 200 ms to land, then sets sent to received, so the timed
        // loop starts from equal counts (for example, 3 sent and 3 received gives sent = 3).
        cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return received >= sent; });
        sent = received;
    }
    // Each iteration emits one event and blocks until the reader's count catches up, so the time
    // covered is one full delivery.
    for (auto _ : state) {
        app.emit("telemetry-update", payload);
        ++sent;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return received >= sent; });
    }
    stop = true;
    app.emit("telemetry-update", payload);
    app.stop();
    reader.join();
}
BENCHMARK(BM_BrowserHostEventDelivery)->Unit(benchmark::kMicrosecond);
