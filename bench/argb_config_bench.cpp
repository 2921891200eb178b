// Saving the lighting configuration, and the setters' reply time with the save worker.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "argb/argb_config_writer.hpp"
#include "argb/lighting_setters.hpp"
#include "argb_hardware/lighting_catalog.hpp"

namespace {

using namespace halvex;
namespace fs = std::filesystem;

// Only the hardware scan is filled in, and it builds the lighting catalog from fixed arguments, so
// each benchmark starts from the same initial state.
argb::ArgbServices catalog_scan() {
    argb::ArgbServices services;
    services.scan_lighting_hardware = [] {
        return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                     std::nullopt);
    };
    return services;
}

// A fresh temporary tree that the config places point into: "app" and "work" are created, while
// "appdata" is only named as a path.
struct TempPlaces {
    fs::path root;
    argb::ArgbConfigPlaces places;
    TempPlaces() {
        std::string pattern = (fs::temp_directory_path() / "halvex-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern must be a writable
        // string.
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "app");
        fs::create_directories(root / "work");
        places.program_dir = root / "app";
        places.appdata = (root / "appdata").string();
        places.current_dir = root / "work";
    }
    ~TempPlaces() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Serialise plus the three atomic writes.
void BM_SaveCatalogConfig(benchmark::State& st) {
    TempPlaces t;
    // The state is built once outside the loop, so each iteration times only serialising and
    // writing the same files again.
    const argb::ArgbState state = argb::build_initial_argb_state(catalog_scan());
    for (auto _ : st) argb::save_argb_config(state, t.places);
}
BENCHMARK(BM_SaveCatalogConfig)->Unit(benchmark::kMicrosecond);

void BM_SerializeCatalogConfig(benchmark::State& st) {
    // No file is touched here, so the difference from BM_SaveCatalogConfig is the cost of the
    // writes.
    const argb::ArgbState state = argb::build_initial_argb_state(catalog_scan());
    for (auto _ : st)
        benchmark::DoNotOptimize(argb::serialize_argb_persistent_config(argb::build_persistent_config(state)));
}
BENCHMARK(BM_SerializeCatalogConfig)->Unit(benchmark::kMicrosecond);

// 1,000 setter calls in a row, each handing its copy to one save worker: the time per
// reply, and how many saves the worker actually wrote.
void BM_ThousandSetterCalls(benchmark::State& st) {
    TempPlaces t;
    std::uint64_t writes = 0;
    for (auto _ : st) {
        // Fresh statics and a fresh worker each iteration, so every batch of 1000 calls starts
        // with an empty state cache and an idle worker.
        argb::ArgbStatics statics;
        argb::ConfigSaveWorker worker([&](const argb::ArgbState& s) { argb::save_argb_config(s, t.places); });
        argb::ArgbServices services = catalog_scan();
        // The worker gets its own clone of the state; the result of submit is ignored.
        services.spawn_config_save = [&](const argb::ArgbState& s) { (void)worker.submit(argb::clone_argb_state(s)); };
        // Hardware output is a no-op, so the reply time leaves out device traffic.
        services.push_state_to_hardware = [](const argb::ArgbState&) {};
        (void)argb::current_argb_state(statics, services);
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(
                argb::apply_global_config(statics, services, true, "static", "#FF0000", (i % 100) / 100.0f, 5));
        // Flushing is left out of the timing; it waits up to 30 s for the worker before its write
        // count is read.
        st.PauseTiming();
        worker.flush(std::chrono::seconds(30));
        writes += worker.saves_written();
        st.ResumeTiming();
    }
    // An inverted rate divides the timed run by 1000 × iterations, giving the time per setter call
    // without the paused flushes.
    st.counters["reply_us"] = benchmark::Counter(1000.0 * st.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The average number of file writes per batch; a value under 1000 means some submissions did
    // not each lead to a write.
    st.counters["file_saves_per_1000"] = static_cast<double>(writes) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_ThousandSetterCalls)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
