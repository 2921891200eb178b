// The lighting state's JSON text and its cached copy.
#include <benchmark/benchmark.h>

#include "argb/argb_state.hpp"
#include "argb_hardware/lighting_catalog.hpp"

namespace {

using namespace halvex;

// The same fixed catalog scan as the config benchmarks, so every state here starts from identical
// devices.
argb::ArgbServices catalog_services() {
    argb::ArgbServices services;
    services.scan_lighting_hardware = [] {
        return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                     std::nullopt);
    };
    return services;
}

argb::ArgbState catalog_state() { return argb::build_initial_argb_state(catalog_services()); }

// 8 devices of 8 zones of 120 LEDs each.
argb::ArgbState large_state() {
    // Starts from the catalog state to keep its other fields, then replaces every device.
    argb::ArgbState s = catalog_state();
    s.devices.clear();
    for (int d = 0; d < 8; ++d) {
        argb::ArgbDevice dev = argb_hardware::build_gpu_lighting_device("Device " + std::to_string(d));
        // The GPU builder supplies the device's other fields; its own zones and LEDs are dropped
        // so only the synthetic ones remain.
        dev.zones.clear();
        dev.leds.clear();
        for (std::uint32_t z = 0; z < 8; ++z) {
            argb::ArgbZone zone;
            zone.index = z;
            zone.name = "Zone " + std::to_string(z);
            zone.led_count = 120;
            // LED indexes restart at 0 in each zone, and names read like "Zone 3 #1".
            for (std::uint32_t k = 0; k < 120; ++k) zone.leds.push_back({k, zone.name + " #" + std::to_string(k + 1), "#FF8800"});
            // Each LED is stored twice, in its zone and in the device-wide list, so each device
            // carries 960 LEDs in each.
            dev.leds.insert(dev.leds.end(), zone.leds.begin(), zone.leds.end());
            dev.zones.push_back(std::move(zone));
        }
        s.devices.push_back(std::move(dev));
    }
    return s;
}

void BM_ArgbStateToJsonCatalog(benchmark::State& st) {
    const auto s = catalog_state();
    for (auto _ : st) benchmark::DoNotOptimize(argb::argb_state_to_json(s));
}
BENCHMARK(BM_ArgbStateToJsonCatalog);

void BM_ArgbStateToJson8x8x120(benchmark::State& st) {
    const auto s = large_state();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto text = argb::argb_state_to_json(s);
        // The size is the same on every pass because the state never changes; the last pass's
        // value is the one reported.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ArgbStateToJson8x8x120);

void BM_CachedCurrentArgbState(benchmark::State& st) {
    argb::ArgbStatics statics;
    const argb::ArgbServices services = catalog_services();
    (void)argb::current_argb_state(statics, services);
    for (auto _ : st) benchmark::DoNotOptimize(argb::current_argb_state(statics, services));
}
BENCHMARK(BM_CachedCurrentArgbState);

}  // namespace
