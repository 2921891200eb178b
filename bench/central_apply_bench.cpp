// The central apply with senders that only take the colours (the rendering cost), and the
// per-cycle thermal update that changes nothing (what the telemetry loop pays every cycle).
#include <benchmark/benchmark.h>

#include "argb/central_apply.hpp"
#include "argb/thermal_color.hpp"
#include "argb_hardware/lighting_catalog.hpp"

namespace {

using namespace halvex;

// Senders that keep only a running sum, so the colours must be computed.
argb::LightingOutput counting_output(std::uint64_t& sink) {
    argb::LightingOutput out;
    out.openrgb_update_leds = [&sink](std::uint32_t, std::span<const argb::ColorValue> c) { sink += c.size() + c[0][0]; };
    out.openrgb_update_zone_leds = [&sink](std::uint32_t, std::uint32_t, std::span<const argb::ColorValue> c) { sink += c.size(); };
    out.send_hid_led_stream = [&sink](std::uint8_t, std::span<const argb::ColorValue> c) { sink += c.size(); };
    out.send_hid_zone_effect = [&sink](std::uint8_t, argb::ColorValue c, float) { sink += c[1]; };
    return out;
}

argb_hardware::HardwareScan catalog() {
    return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G", std::nullopt);
}

void push(benchmark::State& st, argb_records::ArgbState state) {
    argb::ArgbStatics statics;
    argb::ArgbServices services;
    std::uint64_t sink = 0;
    services.output = counting_output(sink);
    for (auto _ : st) argb::push_state_to_hardware(statics, services, state);
    benchmark::DoNotOptimize(sink);
}

void BM_PushCatalogState(benchmark::State& st) {
    argb_records::ArgbState s;
    s.devices = catalog().devices;
    s.current_thermal_color = "#19DCE5";
    push(st, std::move(s));
}
BENCHMARK(BM_PushCatalogState);

// Eight devices of 120 LEDs each, in "custom" with their own colours, without sync_all.
void BM_PushEightDevicesOf120Leds(benchmark::State& st) {
    argb_records::ArgbState s;
    s.sync_all = false;
    for (std::uint32_t k = 0; k < 8; ++k) {
        argb_records::ArgbDevice d;
        d.id = "argb-dev-" + std::to_string(k);
        d.category = "ledstrip";
        d.openrgb_index = k;
        d.led_count = 120;
        d.mode = "custom";
        d.brightness = 0.8f;
        for (std::uint32_t i = 0; i < 120; ++i) d.leds.push_back({i, "LED", i % 2 ? "#FF8000" : "#0080FF"});
        s.devices.push_back(std::move(d));
    }
    push(st, std::move(s));
}
BENCHMARK(BM_PushEightDevicesOf120Leds);

// The telemetry cycle's thermal update when the temperature gives the same colour text: lock,
// compare, deep copy of the catalog state, no apply.
void BM_ThermalUpdateUnchanged(benchmark::State& st) {
    argb::ArgbStatics statics;
    argb::ArgbServices services;
    services.scan_lighting_hardware = catalog;
    std::uint64_t sink = 0;
    services.output = counting_output(sink);
    (void)argb::lock_argb_state(statics, services);
    (void)argb::thermal_update_for_snapshot(statics, services, 45.0f);
    while (statics.APPLY_IN_FLIGHT.load()) {
    }
    for (auto _ : st) benchmark::DoNotOptimize(argb::thermal_update_for_snapshot(statics, services, 45.0f));
}
BENCHMARK(BM_ThermalUpdateUnchanged);

void BM_ThermalColorText(benchmark::State& st) {
    float t = 30.0f;
    for (auto _ : st) {
        benchmark::DoNotOptimize(argb::thermal_color_text(t));
        t = t > 95.0f ? 30.0f : t + 0.37f;
    }
}
BENCHMARK(BM_ThermalColorText);

}  // namespace
