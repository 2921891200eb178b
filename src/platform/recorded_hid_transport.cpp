/*
 * Serves HID enumeration and report sending from a text file instead of devices. RecordedTransport
 * reads the device list anew on each enumerate() and open_path(), so a test may change the file
 * between calls. Each RecordedConnection appends the reports it is given to the file beside the
 * list. process_hid_transport picks this transport or the hidapi one once per process.
 */
#include "platform/recorded_hid_transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace halvex::platform {
namespace {

std::vector<HidDeviceInfo> read_devices(const std::filesystem::path& file) {
    std::vector<HidDeviceInfo> devices;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const auto space = line.find(' ', colon == std::string::npos ? 0 : colon);
        // Only lines with the colon at 4, the space at 9 and a path after it are taken; the rest
        // are skipped. "12ab:0034 dev0" gives vendor 0x12ab, product 0x0034 and path "dev0".
        if (colon != 4 || space != 9 || line.size() <= 10) continue;
        std::uint16_t vendor = 0, product = 0;
        const char* text = line.data();
        const auto v = std::from_chars(text, text + 4, vendor, 16);
        const auto p = std::from_chars(text + 5, text + 9, product, 16);
        // Each id must parse as hex over exactly its four characters, so "12xy:0034 dev0" stops
        // early and is skipped.
        if (v.ec != std::errc() || v.ptr != text + 4 || p.ec != std::errc() || p.ptr != text + 9) continue;
        devices.push_back({vendor, product, line.substr(10)});
    }
    return devices;
}

class RecordedConnection final : public HidConnection {
public:
    RecordedConnection(std::filesystem::path record, std::string path)
        : record_(std::move(record)), path_(std::move(path)) {}

    std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string line = path_ + ' ';
        // Each byte becomes two lowercase hex digits: the report {0x01, 0xab} on path "dev0"
        // records the line "dev0 01ab".
        for (auto b : data) {
            line += kHex[b >> 4];
            line += kHex[b & 0xF];
        }
        line += '\n';
        // One write per report on an append-only descriptor: lines never interleave.
        const int fd = ::open(record_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return std::string("cannot record the report");
        // A short write counts as a failure, just as a failed open does.
        const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!whole) return std::string("cannot record the report");
        return std::nullopt;
    }

private:
    std::filesystem::path record_;
    std::string path_;
};

class RecordedTransport final : public HidTransport {
public:
    explicit RecordedTransport(std::filesystem::path devices_file) : devices_file_(std::move(devices_file)) {}

    HidEnumeration enumerate() override { return read_devices(devices_file_); }

    std::unique_ptr<HidConnection> open_path(const std::string& path) override {
        // A path not in the current list gives null; a match records to "<devices file>.sent".
        for (const auto& d : read_devices(devices_file_))
            if (d.path == path) return std::make_unique<RecordedConnection>(devices_file_.string() + ".sent", path);
        return nullptr;
    }

private:
    std::filesystem::path devices_file_;
};

}  // namespace

std::unique_ptr<HidTransport> make_recorded_hid_transport(std::filesystem::path devices_file) {
    return std::make_unique<RecordedTransport>(std::move(devices_file));
}

HidTransport& process_hid_transport() {
    // Never destroyed: a lighting apply still running on its own thread while the process exits
    // must not find its transport torn down under it.
    static HidTransport* const transport = []() -> HidTransport* {
        const char* file = std::getenv("HALVEX_HID_DEVICES");
        // An empty variable counts as unset.
        if (file && *file) return make_recorded_hid_transport(file).release();
        return &hidapi_transport();
    }();
    return *transport;
}

}  // namespace halvex::platform
