// A fake OpenRGB server program, installed by tests as "openrgb" where the program looks for
// OpenRGB. It takes the server arguments the program passes (--server-port N), serves the
// controllers listed in fake_openrgb.json beside itself, and records beside itself how it
// was started: record_args.txt (one argument a line), record_stdio.txt (what its standard
// streams are), record_pid.txt and record_port.txt. It runs until SIGTERM or SIGINT.
//
// fake_openrgb.json: {"controllers": [{"type": 0, "name": "...", "vendor": "...",
//   "zones": [{"name": "...", "min": 0, "max": 0, "count": 3}], "leds": ["..."]}],
//   "listen_delay_ms": 0}
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_openrgb/fake_openrgb_server.hpp"

namespace fs = std::filesystem;
using namespace halvex::fake_openrgb;

namespace {

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path.string() + ".tmp") << text;
    fs::rename(path.string() + ".tmp", path);
}

ControllerSpec controller_from(const nlohmann::json& j) {
    ControllerSpec c;
    c.type = j.value("type", 0);
    c.name = j.value("name", "");
    c.vendor = j.value("vendor", "");
    c.description = j.value("description", "");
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

}  // namespace

int main(int argc, char** argv) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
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
    std::ifstream config(self_dir / "fake_openrgb.json");
    if (config) {
        auto j = nlohmann::json::parse(config, nullptr, false);
        if (j.is_object()) {
            for (const auto& c : j.value("controllers", nlohmann::json::array()))
                options.descriptions.push_back(describe_controller(controller_from(c)));
            options.listen_delay = milliseconds(j.value("listen_delay_ms", 0));
        }
    }
    Server server(std::move(options));
    if (!server.bound()) return 3;
    write_file(self_dir / "record_port.txt", std::to_string(server.port()) + "\n");
    write_file(self_dir / "record_pid.txt", std::to_string(::getpid()) + "\n");
    int sig = 0;
    sigwait(&stop, &sig);
    server.stop();
    return 0;
}
