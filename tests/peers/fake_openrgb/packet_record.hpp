#pragma once
// For tests that run the fake OpenRGB server program: installing it with its configuration
// into a folder, and reading back its packet record (one JSON line per packet received).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvex::fake_openrgb {

struct RecordedPacket {
    long seq = 0;
    int connection = 0;
    std::uint32_t device = 0, id = 0, size = 0;
    std::string header_hex, payload_hex;
    bool ignored = false;        // the server did not act on it
    bool short_update = false;   // colours for only the first LEDs (fewer than the count)
    bool shown = false;    // a colour update the LEDs show (acted on, controller in direct mode)
    int layout = 1;        // the server's layout it met: one more for each re-read of its list
    std::string hex() const { return header_hex + payload_hex; }
};

// Copies the built program to <dir>/<name> (executable) with fake_openrgb.json beside it.
inline std::filesystem::path install_fake_openrgb(const std::filesystem::path& program, const std::filesystem::path& dir,
                                                  const nlohmann::json& config, const std::string& name = "openrgb") {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    const fs::path target = dir / name;
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
    std::ofstream(dir / "fake_openrgb.json", std::ios::trunc) << config.dump();
    // As a completed module install leaves it (a module folder without it holds no module).
    std::ofstream(dir / ".install-complete", std::ios::trunc) << "sha256 test\n";
    return target;
}

// A strip of 3 LEDs (resizable up to 60) and a cooler ring of 8, as the lighting tests of the
// whole program configure the server.
inline const nlohmann::json& strip_and_cooler_config() {
    static const nlohmann::json config = {
        {"controllers",
         {{{"type", 4},
           {"name", "Desk Strip"},
           {"vendor", "Acme"},
           {"zones", {{{"name", "Strip"}, {"min", 1}, {"max", 60}, {"count", 3}}}},
           {"leds", {"LED 1", "LED 2", "LED 3"}}},
          {{"type", 3},
           {"name", "Pump Cooler"},
           {"vendor", "Acme"},
           {"zones", {{{"name", "Ring"}, {"min", 8}, {"max", 8}, {"count", 8}}}}}}}};
    return config;
}

// Every complete line of the record (a last line still being written is left out).
inline std::vector<RecordedPacket> read_packet_record(const std::filesystem::path& file) {
    std::vector<RecordedPacket> out;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        auto j = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
        if (!j.is_object()) continue;
        out.push_back(RecordedPacket{j.value("seq", 0L), j.value("connection", 0), j.value("device", 0u),
                                     j.value("id", 0u), j.value("size", 0u), j.value("header", ""),
                                     j.value("payload", ""), j.value("ignored", false),
                                     j.value("short", false), j.value("shown", false), j.value("layout", 1)});
    }
    return out;
}

inline std::vector<std::uint32_t> recorded_ids(const std::vector<RecordedPacket>& packets) {
    std::vector<std::uint32_t> ids;
    for (const auto& p : packets) ids.push_back(p.id);
    return ids;
}

}  // namespace halvex::fake_openrgb
