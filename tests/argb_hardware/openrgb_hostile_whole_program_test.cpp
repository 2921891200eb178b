// The real program against a hostile OpenRGB server: declared LED counts far beyond any device
// keep the program's memory and its telemetry events small and the telemetry flowing, and a
// handshake trickled in a byte at a time ends within the scan's bound so that the lighting
// commands are answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../platform/copied_program_run.hpp"
#include "hostile_openrgb_peer.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct OwnTree {
    TempTree tree;
};

// The program copied into a tree of its own (made first), against the hostile peer on `port`.
struct HostileServerRun : OwnTree, CopiedProgramRun {
    explicit HostileServerRun(std::uint16_t port)
        : OwnTree(), CopiedProgramRun(tree, {"HALVEX_OPENRGB_PORT=" + std::to_string(port)}) {}
};

// 256 controllers, each one zone of 65,535 LEDs with a name of 60,000 bytes and no LED names.
TEST(OpenRgbHostileWholeProgram, HugeLedCountsKeepMemoryAndTelemetrySmallAndTheTelemetryFlowing) {
    HostilePeerOptions options;
    options.count = 256;
    options.describe = [](std::uint32_t i) -> std::optional<std::string> {
        fake_openrgb::ControllerSpec c;
        c.type = 4;
        c.name = "Huge " + std::to_string(i);
        c.zones = {{std::string(60000, 'z'), 1, 1, 65535, 65535}};
        return fake_openrgb::describe_controller(c);
    };
    HostileOpenRgbPeer peer(options);
    HostileServerRun app(peer.port());
    ASSERT_TRUE(app.started()) << app.run.stderr_text();

    // The scan's devices reach the snapshot, and the cycles go on after it.
    std::vector<std::string> stamps;
    std::size_t largest = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            const json r = invoke(app.dash, "get_latest_telemetry", json::object());
            if (!r.contains("ok") || !r["ok"].is_object()) return false;
            largest = std::max(largest, r["ok"].dump().size());
            if (r["ok"]["argb"].is_null() || r["ok"]["argb"]["devices"].empty()) return false;
            const std::string stamp = r["ok"]["timestamp"];
            if (stamps.empty() || stamps.back() != stamp) stamps.push_back(stamp);
            return stamps.size() >= 4;
        },
        120s))
        << app.run.stderr_text().substr(0, 4000);
    // Within a couple of hundred MB, and each event of a bounded size.
    const long peak = peak_rss_kib(app.run.pid);
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, peak_rss_bound_kib(200 * 1024)) << "peak resident memory in KiB";
    EXPECT_LT(largest, 2u << 20) << "bytes of the largest telemetry event";
    EXPECT_EQ(app.run.stderr_text().find("bad_alloc"), std::string::npos) << app.run.stderr_text().substr(0, 4000);
    app.exit_cleanly();
}

// The answer to the version request trickles in a byte every 100 ms and would take hours: the
// scan ends at its bound, the state is built without the server, and the lighting commands
// are answered.
TEST(OpenRgbHostileWholeProgram, ATrickledHandshakeEndsAndTheLightingCommandsAnswer) {
    HostileOpenRgbPeer peer(trickled_handshake());
    HostileServerRun app(peer.port());
    ASSERT_TRUE(app.started()) << app.run.stderr_text();

    const json state = invoke(app.dash, "get_argb_state", json::object(), 90);
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    const json set = invoke(app.dash, "set_argb_global_config",
                            {{"syncAll", true}, {"mode", "static"}, {"color", "#102030"}, {"brightness", 1.0}, {"speed", 5}},
                            90);
    ASSERT_TRUE(set.contains("ok")) << set.dump();
    EXPECT_EQ(set["ok"]["global_color"], "#102030");
    app.exit_cleanly();
}

}  // namespace
}  // namespace halvex::test
