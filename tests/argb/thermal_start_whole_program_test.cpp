// The thermal colour at start through the real program, with no OpenRGB server at all: the
// processor holds 57 °C from the start, the first lighting build waits out the whole reconnect
// schedule, and its apply waits it out again for the devices the server would drive. The
// board's lighting controller (the USB HID stand-in) must still come to show the colour of
// 57 °C, which no later cycle sees change.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "lighting_program.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;

// The reports the HID stand-in recorded, as "path hex" lines.
std::vector<std::string> sent_reports(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A first LED-stream report of header 0x58 (offset 0) whose LEDs all show `rgb_hex`.
bool streams_colour(const std::string& line, const std::string& rgb_hex) {
    const std::string start = "hid0 cc580000";
    if (line.rfind(start, 0) != 0) return false;
    const std::string colours = line.substr(start.size() + 2);  // after the byte count
    return colours.rfind(rgb_hex + rgb_hex + rgb_hex, 0) == 0;
}

TEST(ThermalStartWholeProgram, WithoutAServerTheBoardShowsTheColourOfASteadyTemperature) {
    LightingProgram p;
    p.tree.install_sidecar("work/bin/Tarnvel", "print {\"cpu_temp\":57.0,\"driver_loaded\":true}\nhang\n");
    p.tree.write("home/hid-devices", "048d:5702 hid0\n");
    // The program's own reconnect schedule (30 retries 200 ms apart) while no server answers.
    p.env.push_back("HALVEX_OPENRGB_RETRIES=30");
    test::Dashboard dash;
    auto run = p.start("thermal-start", dash);
    ASSERT_GT(dash.port, 0);

    const auto sent = p.tree.path("home/hid-devices.sent");
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto lines = sent_reports(sent);
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return streams_colour(l, "7fb87f"); });
        },
        std::chrono::seconds(120)))
        << run->stderr_text();
    // The snapshot shows the same colour.
    json latest;
    ASSERT_TRUE(test::wait_until([&] {
        latest = test::invoke(dash, "get_latest_telemetry", json::object());
        return latest.contains("ok") && latest["ok"].is_object() && !latest["ok"]["argb"].is_null() &&
               latest["ok"]["argb"]["current_thermal_color"] == "#7FB87F";
    })) << latest.dump().substr(0, 2000);
    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
