#pragma once
// The real program on the fixture machine with the fake OpenRGB server installed as its
// lighting module (so the program starts it and the effect engine runs), the motherboard's
// controller on the USB HID stand-in, and what the lights then show: the colours of each
// update the server acted on, and the LEDs of the controller's headers as its reports left them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "lighting_program.hpp"
#include "platform/ascii_case.hpp"

namespace halvex::argb::testing {

// A fake server controller: one zone of `leds` LEDs per count given (none resizable).
inline nlohmann::json fake_controller(int type, const std::string& name, std::vector<int> zone_leds) {
    nlohmann::json zones = nlohmann::json::array();
    for (std::size_t i = 0; i < zone_leds.size(); ++i)
        zones.push_back({{"name", name + " zone " + std::to_string(i)}, {"min", zone_leds[i]}, {"max", zone_leds[i]},
                         {"count", zone_leds[i]}});
    return {{"type", type}, {"name", name}, {"vendor", "Acme"}, {"zones", zones}};
}

// A colour text ("#7FB87F") as the records write it: "7fb87f".
inline std::string record_colour(const std::string& text) { return platform::ascii_lower(std::string_view(text).substr(1)); }

// The colours ("rrggbb") of an UPDATELEDS packet's payload.
inline std::vector<std::string> update_colours(const std::string& payload_hex) {
    std::vector<std::string> out;
    // data size (4 bytes), colour count (2), then 4 bytes a colour.
    for (std::size_t at = 12; at + 8 <= payload_hex.size(); at += 8) out.push_back(payload_hex.substr(at, 6));
    return out;
}

// The motherboard controller's LEDs as the recorded HID reports left them: per header code
// (0x58, 0x59) the colour of each streamed LED, per controller zone the effect colour.
struct BoardImage {
    std::map<int, std::vector<std::string>> headers;  // code → "rrggbb" per LED
    std::map<int, std::string> effects;               // controller zone → "rrggbb"

    // Takes one recorded line ("hid0 <64 bytes in hex>"); answers whether it changed a header or effect.
    bool take(const std::string& line) {
        const auto space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string r = line.substr(space + 1);
        if (r.size() < 26 || r.compare(0, 2, "cc") != 0) return false;
        const int code = std::stoi(r.substr(2, 2), nullptr, 16);
        if (code == 0x58 || code == 0x59) {
            const int offset = std::stoi(r.substr(4, 2), nullptr, 16) | (std::stoi(r.substr(6, 2), nullptr, 16) << 8);
            const int bytes = std::stoi(r.substr(8, 2), nullptr, 16);
            auto& leds = headers[code];
            for (int k = 0; k < bytes / 3; ++k) {
                const std::size_t led = static_cast<std::size_t>(offset / 3 + k);
                if (leds.size() <= led) leds.resize(led + 1);
                leds[led] = r.substr(10 + 6 * static_cast<std::size_t>(k), 6);
            }
            return true;
        }
        if (code >= 0x20 && code <= 0x27) {
            // The zone effect report: its colour at bytes 10..12 in the order blue, green, red.
            effects[code - 0x20] = r.substr(24, 2) + r.substr(22, 2) + r.substr(20, 2);
            return true;
        }
        return false;
    }
    bool all(int code, const std::string& colour) const {
        auto it = headers.find(code);
        return it != headers.end() && !it->second.empty() &&
               std::all_of(it->second.begin(), it->second.end(), [&](const std::string& c) { return c == colour; });
    }
};

inline std::vector<std::string> hid_lines(const std::filesystem::path& sent) {
    std::ifstream in(sent);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ModuleProgram : LightingProgram {
    std::filesystem::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    int port = test::free_loopback_port();

    // The server's controllers; a sidecar script (empty: none); the board's HID controller.
    explicit ModuleProgram(const std::vector<nlohmann::json>& controllers, const std::string& sidecar_script = "") {
        fake_openrgb::install_fake_openrgb(std::filesystem::path(HALVEX_PEERS_DIR) / "fake_openrgb", module_dir,
                                           {{"controllers", controllers}});
        if (!sidecar_script.empty()) tree.install_sidecar("work/bin/Tarnvel", sidecar_script);
        tree.write("home/hid-devices", "048d:5702 hid0\n");
        env.insert(env.end(), {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_RETRIES=100",
                               "HALVEX_OPENRGB_RETRY_PAUSE_MS=100",
                               // The server's replies may come late on a loaded machine.
                               "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    }

    std::vector<fake_openrgb::RecordedPacket> packets() const {
        return fake_openrgb::read_packet_record(module_dir / "record_packets.jsonl");
    }
    // The colour updates the server acted on for controller `index`, in order.
    std::vector<std::vector<std::string>> shown(std::uint32_t index) const {
        std::vector<std::vector<std::string>> out;
        for (const auto& p : packets())
            if (p.id == argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS && p.device == index && p.shown)
                out.push_back(update_colours(p.payload_hex));
        return out;
    }
    std::vector<std::string> hid() const { return hid_lines(tree.path("home/hid-devices.sent")); }
};

}  // namespace halvex::argb::testing
