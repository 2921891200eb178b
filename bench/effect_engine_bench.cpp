// The effect engine: one frame rendered and encoded (OpenRGB packets and HID reports built,
// nothing sent) for the catalog and for 8 devices of 120 LEDs; and the running engine against
// a loopback fake OpenRGB server: its thread's CPU time and the spacing of its frames.
//
// The run lasts HALVEX_ENGINE_BENCH_SECONDS (default 10; 60 for the figures in the notes).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../tests/peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb/effect_engine.hpp"
#include "argb_hardware/lighting_catalog.hpp"
#include "argb_hardware/native_hid.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_protocol.hpp"

namespace {

using namespace halvex;
using Clock = std::chrono::steady_clock;

// The catalog's initial state with only the global effect mode replaced.
argb_records::ArgbState catalog_state(const std::string& mode) {
    argb::ArgbServices services;
    services.scan_lighting_hardware = [] {
        return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G",
                                                     std::nullopt);
    };
    auto s = argb::build_initial_argb_state(services);
    s.global_mode = mode;
    return s;
}

// 8 OpenRGB devices of 120 LEDs each.
argb_records::ArgbState large_state(const std::string& mode) {
    // The catalog state's other fields are kept, and the devices are replaced by eight GPU-built
    // devices with OpenRGB indexes 0 to 7.
    argb_records::ArgbState s = catalog_state(mode);
    s.devices.clear();
    for (std::uint32_t d = 0; d < 8; ++d) {
        argb_records::ArgbDevice dev = argb_hardware::build_gpu_lighting_device("Device " + std::to_string(d));
        dev.openrgb_index = d;
        dev.led_count = 120;
        s.devices.push_back(std::move(dev));
    }
    return s;
}

// A controller that takes every report and drops it, counting its bytes.
struct DroppingHid final : platform::HidTransport {
    // Keeps a pointer to the caller's counter, which must outlive the transport and every
    // connection it opens.
    explicit DroppingHid(std::size_t& b) : bytes(&b) {}
    std::size_t* bytes;
    struct Conn final : platform::HidConnection {
        explicit Conn(std::size_t* b) : bytes(b) {}
        std::size_t* bytes;
        std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
            *bytes += data.size();
            // Touching the report's data keeps the compiler from discarding the report building as
            // unused.
            benchmark::DoNotOptimize(data.data());
            return std::nullopt;
        }
    };
    // Lists one device with the controller's vendor ID and first product ID, so the HID engine
    // finds a controller; whatever path is opened, the result is a dropping connection.
    platform::HidEnumeration enumerate() override {
        return std::vector<platform::HidDeviceInfo>{{argb_hardware::HID_CONTROLLER_VENDOR_ID,
                                                     argb_hardware::HID_CONTROLLER_PRODUCT_IDS[0], "/dev/null"}};
    }
    std::unique_ptr<platform::HidConnection> open_path(const std::string&) override { return std::make_unique<Conn>(bytes); }
};

// Builds every packet and report a frame would send and drops them.
argb::EffectSenders encoding_senders(std::size_t& bytes, argb_hardware::NativeHidEngine& hid) {
    argb::EffectSenders s;
    // The UPDATELEDS packet is built and its size counted, but it is never sent.
    s.openrgb_update_leds = [&bytes](std::uint32_t index, std::span<const argb::ColorValue> colours) {
        auto packet = argb_hardware::build_update_leds(index, colours);
        bytes += packet.size();
        benchmark::DoNotOptimize(packet);
    };
    // Both HID senders go through the native HID engine, which builds the reports and hands them
    // to DroppingHid.
    s.send_native_hid_report = [&hid](const argb_hardware::HidReport& r) { (void)hid.send_native_hid_report(r); };
    s.send_hid_led_stream = [&hid](std::uint8_t header, std::span<const argb::ColorValue> colours) {
        hid.send_hid_led_stream(header, colours);
    };
    return s;
}

void run_frames(benchmark::State& st, const argb_records::ArgbState& state) {
    std::size_t bytes = 0;
    // The same bytes counter is shared by the OpenRGB sender and the HID transport, so bytes/frame
    // covers both protocols.
    DroppingHid dropping(bytes);
    argb_hardware::NativeHidEngine hid(dropping);
    const auto senders = encoding_senders(bytes, hid);
    double phase = 0.0;
    for (auto _ : st) {
        // The phase moves before every frame, so each iteration renders a different frame rather
        // than repeating one.
        phase = argb::advance_phase(phase, 0.066, 1.0);
        argb::send_effect_frame(state, argb::frame_values(phase), senders);
    }
    st.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(st.iterations());
}

void BM_EffectFrameCatalog(benchmark::State& st) {
    // The benchmark argument indexes this array; DenseRange(0, 3) must match its length if modes
    // are added.
    const char* modes[] = {"rainbow_wave", "breathing", "strobe", "color_cycle"};
    run_frames(st, catalog_state(modes[st.range(0)]));
}
BENCHMARK(BM_EffectFrameCatalog)->DenseRange(0, 3)->ArgNames({"mode"});

void BM_EffectFrame8x120(benchmark::State& st) {
    // Only two modes here, matching DenseRange(0, 1).
    const char* modes[] = {"rainbow_wave", "breathing"};
    run_frames(st, large_state(modes[st.range(0)]));
}
BENCHMARK(BM_EffectFrame8x120)->DenseRange(0, 1)->ArgNames({"mode"});

// The CPU time of whichever thread calls this; it measures the engine only because keep_running
// calls it.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The real engine (real clock and sleep) sending the catalog in "rainbow_wave" over a real
// OpenRGB connection to a loopback fake server.
void BM_EffectEngineRunning(benchmark::State& st) {
    const char* env = std::getenv("HALVEX_ENGINE_BENCH_SECONDS");
    // If the variable is unset the run lasts 10 s; a non-numeric value parses as 0 and is raised
    // to 1 s.
    const int seconds = env ? std::max(1, std::atoi(env)) : 10;
    for (auto _ : st) {
        fake_openrgb::Server server({});
        argb_hardware::OpenRgbLink link;
        link.port = server.port();
        // The fake server is already listening, so starting a server is a no-op.
        link.start_server = [] {};
        argb_hardware::OpenRgbClient client(link);

        argb::EffectEngineStatics statics;
        argb::ArgbStatics argb_statics;
        auto state = catalog_state("rainbow_wave");
        // Each catalog device gets a distinct controller index from 0 upward.
        for (std::uint32_t i = 0; i < state.devices.size(); ++i) state.devices[i].openrgb_index = i;
        // The state is placed in the shared lighting statics before the engine starts, so its
        // first frame already has devices.
        argb_statics.ARGB_STATE.lock()->emplace(std::move(state));
        argb::ArgbServices argb_services;
        argb::EffectEngineServices services;
        std::vector<Clock::time_point> frames;
        double cpu_start = 0.0, cpu_end = 0.0;
        Clock::time_point started{};
        services.module_installed = [] { return true; };
        services.now = [] { return Clock::now(); };
        services.sleep_for = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        services.senders.openrgb_update_leds = [&](std::uint32_t index, std::span<const argb::ColorValue> c) {
            // An update to index 0 is taken as the mark of one frame, so the gaps between these
            // times are the frame spacing.
            if (index == 0) frames.push_back(Clock::now());
            (void)client.openrgb_update_leds(index, c);
        };
        std::thread engine_thread;
        // The thread is stored here so the benchmark can join it once keep_running returns false.
        services.start_thread = [&](std::function<void()> body) { engine_thread = std::thread(std::move(body)); };
        // The first call records the wall start and the engine thread's CPU time; after the
        // configured seconds it records the CPU end and stops the engine.
        services.keep_running = [&] {
            const auto now = Clock::now();
            if (started == Clock::time_point{}) {
                started = now;
                cpu_start = thread_cpu_seconds();
            }
            if (now - started < std::chrono::seconds(seconds)) return true;
            cpu_end = thread_cpu_seconds();
            return false;
        };
        // Join returns only after the engine's loop has seen keep_running return false.
        argb::ensure_effect_engine({statics, argb_statics, argb_services, services});
        engine_thread.join();

        std::vector<double> late;  // ms beyond the 66 ms sleep
        for (std::size_t i = 1; i < frames.size(); ++i)
            late.push_back(std::chrono::duration<double, std::milli>(frames[i] - frames[i - 1]).count() - 66.0);
        std::sort(late.begin(), late.end());
        // Quantiles are read by index floor(q × (n − 1)) of the sorted gaps; for example, 101 gaps
        // and q = 0.99 give index 99.
        auto at = [&](double q) { return late.empty() ? 0.0 : late[static_cast<std::size_t>(q * (late.size() - 1))]; };
        st.counters["seconds"] = seconds;
        st.counters["frames/s"] = static_cast<double>(frames.size()) / seconds;
        // Engine-thread CPU seconds over wall seconds, ×100; for example, 0.5 s of CPU in 10 s is
        // 5%.
        st.counters["cpu_%_of_core"] = 100.0 * (cpu_end - cpu_start) / seconds;
        st.counters["late_median_ms"] = at(0.5);
        st.counters["late_p99_ms"] = at(0.99);
        st.counters["late_worst_ms"] = late.empty() ? 0.0 : late.back();
        st.counters["packets_received"] = static_cast<double>(server.packets().size());
    }
}
BENCHMARK(BM_EffectEngineRunning)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
