// A fake OpenRGB server program, installed by tests as "openrgb" where the program looks for
// OpenRGB. It takes the server arguments the program passes (--server-port N), serves the
// controllers listed in fake_openrgb.json beside itself, and records beside itself how it
// was started: record_args.txt (one argument a line), record_stdio.txt (what its standard
// streams are), record_pid.txt and record_port.txt. It runs until SIGTERM or SIGINT. On SIGUSR1
// it reads the controllers of fake_openrgb.json again, as a real server's detection finds
// another list: they replace its own, made anew (none in its direct mode), and every client
// gets the device-list notice; then it writes the number of that layout (2 for the first
// re-read) to record_layout.txt. SIGUSR2 does the same without the notice, as an OpenRGB 0.9
// server does when a server it re-serves comes back with another list.
//
// Like OpenRGB, it ends at once with exit code 3 when it cannot bind its port (for instance
// while the server before it still holds the port; it binds without SO_REUSEADDR), and a
// reply written to a client that has hung up ends it with SIGPIPE unless it was started with
// SIGPIPE ignored. Its controllers show colour updates only once switched to their direct mode
// ("shown" in the packet record). Like OpenRGB 0.9 it reads --server-host
// only when every argument is one it reads before detection (--server, --server-port N,
// --server-host H, ...): beside any other option (--profile among them) it serves until
// "detection" ends, then writes "Error: Invalid option: --server-host" and ends with 255.
//
// Every packet it receives is appended, as it arrives, to a packet record: one JSON object a
// line, written with a single write() to a file opened for appending:
//   {"connection":1,"device":0,"header":"4f524742...","id":50,"ignored":false,"layout":1,"payload":"...","seq":1,"size":21}
// seq counts packets from 1 over the whole run; connection counts accepted connections from 1;
// device, id and size are the header's three u32 fields; header (16 bytes) and payload are the
// bytes exactly as received, in lowercase hex; ignored is true for a packet the server did not
// act on, as a real server ignores a colour update whose count is not the controller's (or
// zone's) LED count and a resize out of the zone's bounds; layout is the layout it met (1 for
// the one the server started with, one more for each re-read). The file is FAKE_OPENRGB_PACKETS when that is set,
// else "packets_file" of the config (relative to this program's folder), else
// record_packets.jsonl beside the program.
//
// Every connection it accepts, and how each closed (the client in order or with a reset, or the
// server first), goes to a connection record (connection_record.hpp): FAKE_OPENRGB_CONNECTIONS
// when that is set, else record_connections.jsonl beside the program.
//
// fake_openrgb.json: {"controllers": [{"type": 0, "name": "...", "vendor": "...", "description": "...",
//   "version": "...", "serial": "...", "location": "...",
//   "zones": [{"name": "...", "min": 0, "max": 0, "count": 3}], "leds": ["..."]}],
//   "listen_delay_ms": 0, "packets_file": "record_packets.jsonl"}
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_openrgb/connection_record.hpp"
#include "fake_openrgb/fake_openrgb_server.hpp"

namespace fs = std::filesystem;
using namespace halvex::fake_openrgb;

namespace {

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path.string() + ".tmp") << text;
    fs::rename(path.string() + ".tmp", path);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Appends one line per packet; each line goes out in one write() so a reader never sees two
// packets interleaved (a reader should still ignore a last line without its newline).
class PacketRecord {
public:
    explicit PacketRecord(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~PacketRecord() {
        if (fd_ >= 0) ::close(fd_);
    }
    void add(const Packet& p) {
        if (fd_ < 0) return;
        nlohmann::json line = {{"seq", ++seq_},           {"connection", p.connection}, {"device", p.device_index},
                               {"id", p.id},              {"size", p.payload.size()},   {"header", hex(p.header)},
                               {"payload", hex(p.payload)},  {"ignored", p.ignored},     {"short", p.short_update},
                               {"shown", p.shown},        {"layout", p.layout}};
        const std::string text = line.dump() + "\n";
        std::size_t off = 0;
        while (off < text.size()) {
            ssize_t w = ::write(fd_, text.data() + off, text.size() - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            off += static_cast<std::size_t>(w);
        }
    }

private:
    int fd_;
    long seq_ = 0;
};

ControllerSpec controller_from(const nlohmann::json& j) {
    ControllerSpec c;
    c.type = j.value("type", 0);
    c.name = j.value("name", "");
    c.vendor = j.value("vendor", "");
    c.description = j.value("description", "");
    c.version = j.value("version", c.version);
    c.serial = j.value("serial", c.serial);
    c.location = j.value("location", c.location);
    for (const auto& z : j.value("zones", nlohmann::json::array())) {
        ZoneSpec zone;
        zone.name = z.value("name", "");
        zone.leds_min = z.value("min", 0u);
        zone.leds_max = z.value("max", 0u);
        zone.leds_count = z.value("count", 0u);
        c.zones.push_back(zone);
    }
    for (const auto& n : j.value("leds", nlohmann::json::array())) c.led_names.push_back(n.get<std::string>());
    return c;
}

// What OpenRGB 0.9 reads before its device detection; any other argument makes it read the
// whole command line again afterwards, where --server-host is not known.
bool rejects_server_host(int argc, char** argv) {
    static const std::set<std::string> plain = {"--server", "--localconfig", "--nodetect", "--noautoconnect",
                                                "--print-source", "-v", "--verbose", "-vv", "--very-verbose"};
    static const std::set<std::string> with_value = {"--server-port", "--server-host", "--config", "--loglevel"};
    bool host = false, read_again = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (with_value.count(arg)) {
            host = host || arg == "--server-host";
            ++i;
        } else if (!plain.count(arg)) {
            read_again = true;
        }
    }
    return host && read_again;
}

std::vector<ControllerSpec> controllers_of(const nlohmann::json& config) {
    std::vector<ControllerSpec> out;
    for (const auto& c : config.value("controllers", nlohmann::json::array())) out.push_back(controller_from(c));
    return out;
}

nlohmann::json read_config(const fs::path& file) {
    std::ifstream config(file);
    if (!config) return nlohmann::json::object();
    auto j = nlohmann::json::parse(config, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGUSR1);
    sigaddset(&stop, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
    std::ostringstream args;
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        args << argv[i] << "\n";
        if (std::string(argv[i]) == "--server-port" && i + 1 < argc) port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
    }
    write_file(self_dir / "record_args.txt", args.str());
    std::ostringstream stdio;
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        stdio << fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() << "\n";
    }
    write_file(self_dir / "record_stdio.txt", stdio.str());

    Options options;
    options.port = port;
    options.raise_sigpipe = true;  // as OpenRGB: a client that hangs up first ends it, unless SIGPIPE is ignored
    fs::path packets_file = self_dir / "record_packets.jsonl";
    const fs::path config_file = self_dir / "fake_openrgb.json";
    {
        const nlohmann::json j = read_config(config_file);
        options.controllers = controllers_of(j);
        options.listen_delay = milliseconds(j.value("listen_delay_ms", 0));
        if (j.contains("packets_file") && j["packets_file"].is_string())
            packets_file = self_dir / j["packets_file"].get<std::string>();
    }
    if (const char* env = std::getenv("FAKE_OPENRGB_PACKETS"); env && *env) packets_file = env;
    PacketRecord record(packets_file);
    fs::path connections_file = self_dir / "record_connections.jsonl";
    if (const char* env = std::getenv("FAKE_OPENRGB_CONNECTIONS"); env && *env) connections_file = env;
    ConnectionRecordFile connections(connections_file);
    options.on_connection = [&connections](int number, const char* event) { connections.add(number, event); };
    Server server(std::move(options), [&record](const Packet& p) { record.add(p); });
    if (!server.bound()) return 3;
    write_file(self_dir / "record_port.txt", std::to_string(server.port()) + "\n");
    write_file(self_dir / "record_pid.txt", std::to_string(::getpid()) + "\n");
    if (rejects_server_host(argc, argv)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its detection
        std::cout << "Error: Invalid option: --server-host" << std::endl;
        server.stop();
        return 255;
    }
    int layouts = 1;
    for (;;) {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0 || (sig != SIGUSR1 && sig != SIGUSR2)) break;
        server.relayout(controllers_of(read_config(config_file)), sig == SIGUSR1);
        write_file(self_dir / "record_layout.txt", std::to_string(++layouts) + "\n");
    }
    server.stop();
    return 0;
}
