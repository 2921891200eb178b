#pragma once
// A lighting state with its statics and services for the hardware-sending tests: a clock the
// test moves, saves counted, and the four senders either recorded as calls or wired to a
// real OpenRGB client on a fake SDK server and a real HID engine on a recording transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "../platform/test_tree.hpp"
#include "argb/argb_state.hpp"
#include "argb/central_apply.hpp"
#include "argb/thermal_color.hpp"
#include "argb_hardware/lighting_catalog.hpp"
#include "argb_hardware/native_hid.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_protocol.hpp"

namespace halvex::argb::testing {

using argb_records::ArgbDevice;
using argb_records::ArgbState;
using argb_records::ArgbZone;
using Bytes = std::vector<std::uint8_t>;

inline argb_hardware::HardwareScan catalog_scan() {
    return argb_hardware::build_lighting_catalog({"P", "M"}, argb_hardware::default_ram_modules(), "G", std::nullopt);
}

inline std::string hex(ColorValue c) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X%02X", c[0], c[1], c[2]);
    return b;
}

// "AABBCC*3 000000*2": a colour list, runs collapsed.
inline std::string runs(std::span<const ColorValue> colours) {
    std::string out;
    for (std::size_t i = 0; i < colours.size();) {
        std::size_t j = i;
        while (j < colours.size() && colours[j] == colours[i]) ++j;
        if (!out.empty()) out += ' ';
        out += hex(colours[i]) + "*" + std::to_string(j - i);
        i = j;
    }
    return out;
}

// Every send as one readable line, in order.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard<std::mutex> l(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> l(mutex);
        return std::exchange(lines, {});
    }
};

inline LightingOutput recording_output(CallLog& log) {
    LightingOutput out;
    out.openrgb_update_leds = [&log](std::uint32_t i, std::span<const ColorValue> c) {
        log.add("openrgb " + std::to_string(i) + ": " + runs(c));
    };
    out.openrgb_update_zone_leds = [&log](std::uint32_t i, std::uint32_t z, std::span<const ColorValue> c) {
        log.add("openrgb " + std::to_string(i) + " zone " + std::to_string(z) + ": " + runs(c));
    };
    out.send_hid_led_stream = [&log](std::uint8_t h, std::span<const ColorValue> c) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X", h);
        log.add(std::string("stream ") + b + ": " + runs(c));
    };
    out.send_hid_zone_effect = [&log](std::uint8_t z, ColorValue c, float brightness) {
        char b[16];
        std::snprintf(b, sizeof b, "%.2f", brightness);
        log.add("effect " + std::to_string(z) + ": " + hex(c) + " @" + b);
    };
    return out;
}

// One controller at "hid0"; every report recorded.
struct RecordingHid final : platform::HidTransport {
    std::mutex mutex;
    std::vector<Bytes> sent;
    struct Conn final : platform::HidConnection {
        RecordingHid* owner;
        explicit Conn(RecordingHid* o) : owner(o) {}
        std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
            std::lock_guard<std::mutex> l(owner->mutex);
            owner->sent.emplace_back(data.begin(), data.end());
            return std::nullopt;
        }
    };
    platform::HidEnumeration enumerate() override {
        return std::vector<platform::HidDeviceInfo>{{argb_hardware::HID_CONTROLLER_VENDOR_ID, 0x5702, "hid0"}};
    }
    std::unique_ptr<platform::HidConnection> open_path(const std::string&) override { return std::make_unique<Conn>(this); }
    std::vector<Bytes> take() {
        std::lock_guard<std::mutex> l(mutex);
        return std::exchange(sent, {});
    }
};

// 64 bytes: the head, then zeros.
inline Bytes report(std::initializer_list<std::uint8_t> head) {
    Bytes r(head);
    r.resize(64, 0);
    return r;
}
inline Bytes stream_start() { return report({0xCC, 0x32, 0x03}); }
// An LED stream report of `leds` LEDs of one colour at a byte offset.
inline Bytes stream_chunk(std::uint8_t code, std::uint16_t offset, std::size_t leds, ColorValue c) {
    Bytes r{0xCC, code, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(3 * leds)};
    for (std::size_t i = 0; i < leds; ++i) r.insert(r.end(), c.begin(), c.end());
    r.resize(64, 0);
    return r;
}
// The reports of a whole header stream of n LEDs of one colour (no start report).
inline std::vector<Bytes> stream_chunks(std::uint8_t code, std::size_t n, ColorValue c) {
    std::vector<Bytes> out;
    for (std::size_t done = 0; done < n; done += 19)
        out.push_back(stream_chunk(code, static_cast<std::uint16_t>(3 * done), std::min<std::size_t>(19, n - done), c));
    return out;
}
inline std::vector<Bytes> effect_and_commit(std::uint8_t zone, ColorValue c, float brightness) {
    const auto e = argb_hardware::hid_zone_effect_report(zone, c[0], c[1], c[2], brightness);
    const auto m = argb_hardware::hid_commit_report();
    return {Bytes(e.begin(), e.end()), Bytes(m.begin(), m.end())};
}

// What the motherboard controller receives when both headers (24 LEDs each) and both zone
// effects are sent, on an engine whose start reports were not issued yet.
inline std::vector<Bytes> board_reports(ColorValue h58, ColorValue h59, ColorValue e3, float b3, ColorValue e0, float b0) {
    std::vector<Bytes> out{stream_start()};
    for (auto& r : stream_chunks(0x58, 24, h58)) out.push_back(r);
    out.push_back(stream_start());
    for (auto& r : stream_chunks(0x59, 24, h59)) out.push_back(r);
    for (auto& r : effect_and_commit(3, e3, b3)) out.push_back(r);
    for (auto& r : effect_and_commit(0, e0, b0)) out.push_back(r);
    return out;
}

struct LightingRig {
    ArgbStatics statics;
    ArgbServices services;
    CallLog calls;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(10);
    std::mutex save_mutex;
    std::vector<ArgbState> saves;

    explicit LightingRig(argb_hardware::HardwareScan scan = catalog_scan()) {
        services.scan_lighting_hardware = [scan] { return scan; };
        services.now = [this] { return now; };
        services.spawn_config_save = [this](const ArgbState& s) {
            std::lock_guard<std::mutex> l(save_mutex);
            saves.push_back(s);
        };
        services.push_state_to_hardware = [this](const ArgbState& s) { push_state_to_hardware(statics, services, s); };
        services.output = recording_output(calls);
    }
    ~LightingRig() {
        // A hold's end left to run would outlive the services it uses.
        statics.HOLD_END_TIMER.stop();
        wait_for_apply();
    }

    ArgbState& state() { return **statics.ARGB_STATE.lock(); }  // only while no other thread runs
    void build() { (void)lock_argb_state(statics, services); }

    // One telemetry cycle's thermal update (thermal_update_for_snapshot) on the state, built
    // first as a lighting command builds it. A cycle that finds the state lock held for a moment
    // (the worker taking its copy for an apply) only shows the last state; the cycle is then
    // run again, as the next telemetry cycle would, until one has stored the colour.
    ArgbState thermal_cycle(float celsius) {
        build();
        const std::string text = thermal_color_text(celsius);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::optional<ArgbState> shown = thermal_update_for_snapshot(statics, services, celsius);
            if (shown && shown->current_thermal_color == text) return std::move(*shown);
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no telemetry cycle stored the thermal colour " << text;
                return shown ? std::move(*shown) : ArgbState{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waits until no background apply runs.
    bool wait_for_apply() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (statics.APPLY_IN_FLIGHT.load()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// The rig's senders on the real OpenRGB client (fake SDK server) and the real HID engine.
struct WireRig : LightingRig {
    fake_openrgb::Server server{fake_openrgb::Options{}};
    argb_hardware::OpenRgbClient client{[this] {
        argb_hardware::OpenRgbLink link;
        link.port = server.port();
        return link;
    }()};
    RecordingHid hid;
    argb_hardware::NativeHidEngine engine{hid};

    explicit WireRig(argb_hardware::HardwareScan scan = catalog_scan()) : LightingRig(std::move(scan)) {
        services.output.openrgb_update_leds = [this](std::uint32_t i, std::span<const ColorValue> c) {
            (void)client.openrgb_update_leds(i, c);
        };
        services.output.openrgb_update_zone_leds = [this](std::uint32_t i, std::uint32_t z, std::span<const ColorValue> c) {
            (void)client.openrgb_update_zone_leds(i, z, c);
        };
        services.output.send_hid_led_stream = [this](std::uint8_t h, std::span<const ColorValue> c) {
            engine.send_hid_led_stream(h, c);
        };
        services.output.send_hid_zone_effect = [this](std::uint8_t z, ColorValue c, float b) {
            engine.send_hid_zone_effect(z, c[0], c[1], c[2], b);
        };
    }

    // The colour packets (UPDATELEDS, UPDATEZONELEDS) the server received, as whole packets.
    std::vector<std::string> colour_packets() const {
        std::vector<std::string> out;
        for (const auto& p : server.packets())
            if (p.id == 1050 || p.id == 1051) out.push_back(p.bytes());
        return out;
    }
    // Waits until the server has read at least n colour packets (whatever mode switches came
    // between): the sender's write returns before the server has read it.
    bool wait_for_colour_packets(std::size_t n) const {
        return test::wait_until([&] { return colour_packets().size() >= n; });
    }
};

}  // namespace halvex::argb::testing
