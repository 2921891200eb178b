// The real program with the fake OpenRGB server laid out unlike the usual machine: a
// motherboard of 11 LEDs at controller 0, a graphics card of 16 at 1, a resizable LED strip of
// 60 at 2 and one memory stick of 6 at 3. Every colour the page asks for reaches the server
// with the controller's own LED count; the server (as a real one) ignores any other.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;

json zone(const std::string& name, int min, int max, int count) {
    return {{"name", name}, {"min", min}, {"max", max}, {"count", count}};
}

const json LAYOUT = {{"controllers",
                      {{{"type", 0}, {"name", "Board"}, {"zones", {zone("Onboard", 3, 3, 3), zone("D_LED1", 8, 8, 8)}}},
                       {{"type", 2}, {"name", "Graphics"}, {"zones", {zone("GPU", 16, 16, 16)}}},
                       {{"type", 4}, {"name", "Strip"}, {"zones", {zone("Strip", 1, 120, 60)}}},
                       {{"type", 1}, {"name", "Stick"}, {"zones", {zone("DRAM", 6, 6, 6)}}}}}};

struct Update {
    long seq;
    std::uint32_t device, count;
    std::string colours_hex;  // r g b 0 per LED
};

std::vector<Update> updates_of(const std::vector<fake_openrgb::RecordedPacket>& packets, long after = 0) {
    std::vector<Update> out;
    for (const auto& p : packets) {
        if (p.id != 1050 || p.seq <= after || p.payload_hex.size() < 12) continue;
        const auto n = static_cast<std::uint32_t>(std::stoul(p.payload_hex.substr(10, 2) + p.payload_hex.substr(8, 2), nullptr, 16));
        out.push_back({p.seq, p.device, n, p.payload_hex.substr(12)});
    }
    return out;
}

std::string repeated(const std::string& led, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += led;
    return out;
}

TEST(OpenRgbLayoutWholeProgram, EveryColourFitsTheControllerItIsFor) {
    TempTree tree;
    const fs::path module_dir = tree.path("home/localappdata/Halvex/modules/argb");
    const int port = free_loopback_port();
    fs::create_directories(tree.path("app"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", module_dir, LAYOUT);
    ProgramRun run = start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), "halvex",
                                   {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_RETRIES=30",
                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    std::optional<Dashboard> found;
    ASSERT_TRUE(wait_until([&] { return (found = dashboard_of(run.stdout_text())).has_value(); })) << run.stderr_text();
    const Dashboard dash = *found;
    auto packets = [&] { return fake_openrgb::read_packet_record(module_dir / "record_packets.jsonl"); };
    auto last_seq = [&] {
        const auto p = packets();
        return p.empty() ? 0L : p.back().seq;
    };
    // Waits until an update to `device` after `after` matches; returns it.
    auto wait_update = [&](long after, std::uint32_t device, const std::function<bool(const Update&)>& ok) {
        std::optional<Update> hit;
        EXPECT_TRUE(wait_until([&] {
            for (const auto& u : updates_of(packets(), after))
                if (u.device == device && ok(u)) return (hit = u).has_value();
            return false;
        })) << "device " << device;
        return hit;
    };

    json state = invoke(dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump() << run.stderr_text();

    // A still colour: every controller once, with its own count.
    long mark = last_seq();
    ASSERT_TRUE(invoke(dash, "set_argb_global_config",
                       {{"syncAll", true}, {"mode", "static"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}}, 60)
                    .contains("ok"));
    for (auto [device, leds] : std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 11}, {1, 16}, {2, 60}, {3, 6}})
        wait_update(mark, device, [&, n = leds](const Update& u) { return u.colours_hex == repeated("ff000000", n); });

    // "custom" after the strip shrank to 30.
    ASSERT_TRUE(invoke(dash, "set_argb_zone_config", {{"deviceId", "argb-dev-2"}, {"zoneIdx", 0}, {"ledCount", 30}}, 60)
                    .contains("ok"));
    mark = last_seq();
    ASSERT_TRUE(invoke(dash, "set_argb_device_config", {{"deviceId", "argb-dev-2"}, {"mode", "custom"}}, 60).contains("ok"));
    wait_update(mark, 2, [](const Update& u) { return u.count == 30; });

    // The page's 8 colours on the 6-LED stick: its first 6.
    mark = last_seq();
    const std::vector<std::string> eight{"#110000", "#220000", "#330000", "#440000",
                                         "#550000", "#660000", "#770000", "#880000"};
    ASSERT_TRUE(invoke(dash, "set_argb_ram_leds", {{"deviceId", "ram-dimm-1"}, {"colors", eight}}, 60).contains("ok"));
    wait_update(mark, 3, [](const Update& u) {
        return u.colours_hex == "110000002200000033000000440000005500000066000000";
    });

    // The memory calibration test lights the stick, and neither the board nor the card.
    mark = last_seq();
    (void)invoke(dash, "test_argb_calibration_signal", {{"target", "ram"}, {"hexColor", "#00FF00"}}, 60);
    wait_update(mark, 3, [](const Update& u) { return u.colours_hex == repeated("00ff0000", 6); });
    for (const auto& u : updates_of(packets(), mark)) EXPECT_EQ(u.device, 3u) << u.seq;

    // Animated frames, every controller.
    mark = last_seq();
    ASSERT_TRUE(invoke(dash, "set_argb_global_config",
                       {{"syncAll", true}, {"mode", "rainbow_wave"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}}, 60)
                    .contains("ok"));
    EXPECT_TRUE(wait_until([&] { return updates_of(packets(), mark).size() >= 24; }, std::chrono::seconds(30)));

    std::vector<long> ignored;
    for (const auto& p : packets())
        if (p.ignored || p.short_update) ignored.push_back(p.seq);
    EXPECT_EQ(ignored, std::vector<long>{});
    // The graphics card takes direct colours, so it was switched to its custom mode.
    const auto all = packets();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& p) { return p.id == 1100 && p.device == 1; }));

    (void)invoke(dash, "exit_application_and_services", json::object());
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace halvex::test
