// The real program against a hostile OpenRGB server: declared LED counts far beyond any device
// keep the program's memory and its telemetry events small and the telemetry flowing, and a
// handshake trickled in a byte at a time ends within the scan's bound so that the lighting
// commands are answered. What is not the SDK on the connection the program holds ends it as a
// close does, a peer that answers each handshake and closes is reached on the growing pauses
// only, and a flood of device-list notices is taken in at a bounded pace with the list still
// read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "../platform/copied_program_run.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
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
    explicit HostileServerRun(std::uint16_t port, std::vector<std::string> env = {})
        : OwnTree(), CopiedProgramRun(tree, with_port(port, std::move(env))) {}
    static std::vector<std::string> with_port(std::uint16_t port, std::vector<std::string> env) {
        env.push_back("HALVEX_OPENRGB_PORT=" + std::to_string(port));
        return env;
    }
    bool openrgb_connected() const {
        const json state = invoke(dash, "get_argb_state", json::object(), 60);
        return state.contains("ok") && state["ok"].value("openrgb_connected", false);
    }
};

// One controller (more when the peer declares them): a strip at index 0, resizable when asked
// (the program then reads the controllers again every re-read gap, on the connection it holds),
// and a fan at index 1.
HostilePeerOptions strip_and_fan(bool resizable) {
    HostilePeerOptions options;
    options.count = 1;
    options.describe = [resizable](std::uint32_t i) -> std::optional<std::string> {
        if (i > 1) return std::nullopt;
        fake_openrgb::ControllerSpec c;
        c.type = i == 0 ? 4 : 3;
        c.name = i == 0 ? "Strip" : "Fan";
        c.zones = {{c.name, 1, resizable && i == 0 ? 1u : 3u, resizable && i == 0 ? 60u : 3u, 3}};
        return fake_openrgb::describe_controller(c);
    };
    return options;
}

const json RED = {{"syncAll", true}, {"mode", "static"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}};

bool colours_for(const PeerRequest& p, std::uint32_t device) {
    return p.id == argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS && p.device == device;
}

// The position in `packets` of the first colour update for `device` from `from` on.
std::optional<std::size_t> first_colours(const std::vector<PeerRequest>& packets, std::size_t from, std::uint32_t device = 0) {
    for (std::size_t i = from; i < packets.size(); ++i)
        if (colours_for(packets[i], device)) return i;
    return std::nullopt;
}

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

// With no command after the first: each time the peer sends what is not the SDK on the
// connection the program holds, the program says at once that no server answers, looks again
// by itself, and reads the peer's controllers before any colour goes to it. Then the peer
// answers each handshake and closes: it is reached on the growing pauses, not every few tenths
// of a second.
TEST(OpenRgbHostileWholeProgram, WhatIsNotTheSdkEndsTheConnectionAsACloseAndAPeerThatClosesIsLookedForOnGrowingPauses) {
    HostileOpenRgbPeer peer(strip_and_fan(true));
    HostileServerRun app(peer.port(), {"HALVEX_OPENRGB_REREAD_MS=300"});
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    ASSERT_TRUE(invoke(app.dash, "set_argb_global_config", RED, 90).contains("ok"));
    ASSERT_TRUE(wait_until([&] { return first_colours(peer.requests(), 0).has_value(); }, 90s)) << app.run.stderr_text();

    struct NotSdk {
        const char* what;
        std::function<void()> send;
    };
    const std::vector<NotSdk> faults = {
        {"a text answer to a re-read's count request",
         [&] { peer.answer_next_count_with(TEXT_ANSWER); }},
        {"unasked bytes claiming 0xFFFFFFF0 bytes", [&] { peer.send_unasked(header_without_magic(0xFFFFFFF0)); }},
        {"unasked bytes claiming 100 bytes", [&] { peer.send_unasked(header_without_magic(100)); }},
    };
    for (const NotSdk& fault : faults) {
        SCOPED_TRACE(fault.what);
        // The connections taken meanwhile end at once: the program finds no server until the
        // test has seen it say so.
        peer.end_connections(PeerEnd::AtOnce);
        const auto before = peer.requests();
        const std::size_t mark = before.size();
        const auto lit_before = std::find_if(before.rbegin(), before.rend(), [](const PeerRequest& p) { return colours_for(p, 0); });
        ASSERT_NE(lit_before, before.rend());
        fault.send();
        ASSERT_TRUE(wait_until([&] { return !app.openrgb_connected(); }, 30s)) << "still connected";
        peer.end_connections(PeerEnd::Never);
        std::optional<std::size_t> lit;
        ASSERT_TRUE(wait_until([&] { return (lit = first_colours(peer.requests(), mark)).has_value(); }, 60s))
            << "not lit again";
        const auto packets = peer.requests();
        const auto from = packets.begin() + static_cast<std::ptrdiff_t>(mark), to = packets.begin() + static_cast<std::ptrdiff_t>(*lit);
        const int lost = lit_before->connection;
        EXPECT_TRUE(std::any_of(from, to, [lost](const PeerRequest& p) {
            return p.id == argb_hardware::openrgb_packet::REQUEST_CONTROLLER_DATA && p.connection != lost;
        })) << "colours before the controllers were read again";
        EXPECT_NE(packets[*lit].connection, lost) << "lit on the connection it lost";
    }

    // Each look finds the peer, which closes after the handshake (and so does the count's
    // connection of a catalog read): a few connections in 5 s on the growing pauses, where a
    // look after every such close would make some thirty.
    peer.end_connections(PeerEnd::AfterHandshake);
    peer.close_open_connections();
    const int before = peer.connections();
    std::this_thread::sleep_for(5s);
    std::printf("[ measure  ] %d connections in 5 s to a peer that closes after the handshake\n", peer.connections() - before);
    EXPECT_LE(peer.connections() - before, 12) << "connections in 5 s";
    app.exit_cleanly();
}

// The peer floods the connection the program holds with device-list notices and declares a
// second controller meanwhile: the notices are one, taken in at a bounded pace (what the socket
// buffers hold, then a few hundred kilobytes a second; a program that kept up with the flood
// would read millions of notices a second, a core's worth), and the list is read: the new
// controller is lit with no command.
TEST(OpenRgbHostileWholeProgram, AFloodOfNoticesIsTakenInAtABoundedPaceAndTheListIsStillRead) {
    HostileOpenRgbPeer peer(strip_and_fan(false));
    HostileServerRun app(peer.port());
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    ASSERT_TRUE(invoke(app.dash, "set_argb_global_config", RED, 90).contains("ok"));
    ASSERT_TRUE(wait_until([&] { return first_colours(peer.requests(), 0).has_value(); }, 90s)) << app.run.stderr_text();

    const std::size_t mark = peer.requests().size();
    peer.declare_count(2);
    peer.flood_notices(true);
    EXPECT_TRUE(wait_until([&] { return first_colours(peer.requests(), mark, 1).has_value(); }, 90s))
        << "the fan was not lit";
    // Two seconds more of it: a few tens of thousands more notices at the bounded pace.
    std::this_thread::sleep_for(2s);
    const std::uint64_t taken = peer.notices_sent();
    peer.flood_notices(false);
    std::printf("[ measure  ] %llu notices taken in until 2 s after the new controller was lit\n",
                static_cast<unsigned long long>(taken));
    EXPECT_LT(taken, 2000000u) << "notices taken in";
    app.exit_cleanly();
}

}  // namespace
}  // namespace halvex::test
