// The real program as a client of an OpenRGB server it shares with the user: beside a zone that
// can be resized it reads the server's controllers again every few seconds, on the connection
// it holds, and ends every connection it closes itself in order (a reset that meets one of
// OpenRGB's writes ends that server). A peer that takes connections but never answers as an
// OpenRGB server does is no server: the program looks for one on its growing pauses and says
// it is not connected.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/connection_record.hpp"
#include "../peers/fake_openrgb/packet_record.hpp"
#include "../peers/fake_openrgb/sdk_listener.hpp"
#include "../platform/copied_program_run.hpp"
#include "fake_module_tree.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "lighting_state_json.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A strip that can be resized (1 to 60 LEDs) and a cooler ring.
struct ModuleRun : FakeModuleTree, CopiedProgramRun {
    ModuleRun()
        : FakeModuleTree(),
          CopiedProgramRun(tree, {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"}) {}
    fake_openrgb::ConnectionCounts connections() const {
        return fake_openrgb::read_connection_record(module_dir / "record_connections.jsonl");
    }
    // The connections the controller-count requests came on, in order.
    std::vector<int> count_requests() const {
        std::vector<int> on;
        for (const auto& p : fake_openrgb::read_packet_record(module_dir / "record_packets.jsonl"))
            if (p.id == argb_hardware::openrgb_packet::REQUEST_CONTROLLER_COUNT) on.push_back(p.connection);
        return on;
    }
    std::string output() const { return run.stdout_text() + run.stderr_text(); }
};

TEST(OpenRgbGentleClientWholeProgram, IdleBesideAResizableZoneTheReReadsMakeNoConnectionsAndNoneIsReset) {
    ModuleRun app;
    ASSERT_TRUE(app.started()) << app.output();
    json state;
    ASSERT_TRUE(wait_until(
        [&] {
            state = invoke(app.dash, "get_argb_state", json::object(), 60);
            return state.contains("ok") && device_named(state["ok"], "Desk Strip").has_value();
        },
        60s))
        << state.dump() << app.output();
    EXPECT_EQ(state["ok"]["openrgb_connected"], true);

    // The first re-read after the scan marks the start: what the start-up made is behind it.
    ASSERT_TRUE(wait_until([&] { return app.count_requests().size() >= 2; }, 120s)) << app.output();
    const std::size_t reads_before = app.count_requests().size();
    const int accepted_before = app.connections().accepted;

    // Five more re-reads, a few seconds apart, while nobody touches the program.
    ASSERT_TRUE(wait_until([&] { return app.count_requests().size() >= reads_before + 5; }, 180s)) << app.output();
    const auto reads = app.count_requests();
    const int accepted = app.connections().accepted - accepted_before;
    // A connection a read (or one per controller) would have made at least five.
    EXPECT_LE(accepted, 1) << "connections accepted over five re-reads";
    // All on one connection, the one the program holds.
    for (std::size_t i = reads_before - 1; i < reads.size(); ++i) EXPECT_EQ(reads[i], reads.back()) << i;

    app.exit_cleanly();
    const auto after = app.connections();
    EXPECT_GE(after.accepted, 2);  // the scan's and the one held
    EXPECT_EQ(after.closed_by_client_rst, 0) << "connections the program reset";
}

// Peers on the program's OpenRGB port that take connections and are no OpenRGB server.
enum class NoServer { AcceptsAndCloses, AcceptsAndResets, AnswersHttp };

std::string name_of(NoServer peer) {
    switch (peer) {
        case NoServer::AcceptsAndCloses: return "AcceptsAndCloses";
        case NoServer::AcceptsAndResets: return "AcceptsAndResets";
        case NoServer::AnswersHttp: return "AnswersHttp";
    }
    return "";
}

// An HTTP server's answer to a request it cannot read; it keeps the connection open.
const char* HTTP_REFUSAL = "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nContent-Type: text/plain\r\n\r\nBad Request";

class NoServerPeer {
public:
    explicit NoServerPeer(NoServer kind)
        : kind_(kind),
          listener_(0, std::chrono::milliseconds(0), [this](int fd, int) { serve(fd); },
                    [this](int, const char* event) {
                        if (std::strcmp(event, "accepted") != 0) ++ended_;
                    }) {}
    std::uint16_t port() const { return listener_.port(); }
    int connections() const { return listener_.connections(); }
    // How many connections have ended, whichever side ended them.
    int ended() const { return ended_.load(); }

private:
    void serve(int fd) {
        if (kind_ == NoServer::AcceptsAndResets) platform::tcp_set_abortive_close(fd);
        if (kind_ == NoServer::AnswersHttp) {
            char bytes[512];
            // Whatever came, then the answer; open until the client ends it (or the test).
            if (::recv(fd, bytes, sizeof bytes, 0) > 0) {
                (void)::send(fd, HTTP_REFUSAL, std::strlen(HTTP_REFUSAL), MSG_NOSIGNAL);
                while (::recv(fd, bytes, sizeof bytes, 0) > 0) {
                }
            }
        }
        listener_.close_connection(fd);
    }

    NoServer kind_;
    std::atomic<int> ended_{0};
    // Declared last: it serves connections from its construction on, and is stopped first.
    fake_openrgb::SdkListener listener_;
};

class OpenRgbNoServerWholeProgram : public ::testing::TestWithParam<NoServer> {};

// Looked for on the connection watch's pauses (200 ms doubling to 30 s: about ten looks in 45 s),
// never as a server: a look every 200 ms would make some two hundred connections. Each time one
// of the program's looks at the peer has ended, a command that sends to the server says the
// program is not connected.
TEST_P(OpenRgbNoServerWholeProgram, IsLookedForOnTheGrowingPausesAndNeverConnected) {
    NoServerPeer peer(GetParam());
    TempTree tree;
    CopiedProgramRun app(tree, {"HALVEX_OPENRGB_PORT=" + std::to_string(peer.port())});
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    const auto start = std::chrono::steady_clock::now();
    const auto window_end = start + 45s;
    const json colour = {{"syncAll", true}, {"mode", "static"}, {"color", "#102030"}, {"brightness", 1.0}, {"speed", 5}};
    int commands = 0;
    for (int ended = 0;; ended = peer.ended()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window_end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_until([&] { return peer.ended() > ended; }, left)) break;
        const json set = invoke(app.dash, "set_argb_global_config", colour, 60);
        ASSERT_TRUE(set.contains("ok")) << set.dump();
        EXPECT_EQ(set["ok"]["openrgb_connected"], false) << "after look " << peer.ended();
        ++commands;
    }
    const int connections = peer.connections();
    EXPECT_GE(commands, 1) << "none of the program's looks at the peer ended";
    const json state = invoke(app.dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    EXPECT_EQ(state["ok"]["openrgb_connected"], false);
    EXPECT_GE(connections, 1) << "the peer was never reached";
    EXPECT_LE(connections, 30) << "connections in 45 s, with " << commands << " commands";
    app.exit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Peers, OpenRgbNoServerWholeProgram,
                         ::testing::Values(NoServer::AcceptsAndCloses, NoServer::AcceptsAndResets, NoServer::AnswersHttp),
                         [](const ::testing::TestParamInfo<NoServer>& info) { return name_of(info.param); });

}  // namespace
}  // namespace halvex::test
