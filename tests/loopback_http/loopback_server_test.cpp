// The loopback server's event streams as seen from other threads: whether one is open, which
// lets an event made for nobody be left unmade (and the server's thread unwoken).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raw_http.hpp"
#include "loopback_http/loopback_server.hpp"

using namespace halvex;
using namespace halvex::loopback_http::testing;
using namespace std::chrono_literals;

namespace {

bool wait_for_streams(const loopback_http::Server& server, bool wanted) {
    for (int i = 0; i < 30'000; ++i) {
        if (server.has_event_streams() == wanted) return true;
        std::this_thread::sleep_for(1ms);
    }
    return server.has_event_streams() == wanted;
}

}  // namespace

TEST(LoopbackServerStreams, OpenStreamsAreKnownToOtherThreadsAndOnlyThenGetBroadcasts) {
    loopback_http::Server server("127.0.0.1", 0, loopback_http::ServerLimits{},
                        [](const loopback_http::RequestHead&) { return loopback_http::OpenStream{"text/event-stream", ": open\n\n"}; });
    EXPECT_FALSE(server.has_event_streams());
    server.broadcast("data: before\n\n");  // for nobody: dropped

    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Socket first(connect_loopback(server.port()));
    ASSERT_TRUE(send_text(first.fd, request));
    std::string seen;
    ASSERT_TRUE(read_until(first.fd, seen, [](const std::string& d) { return d.find(": open") != std::string::npos; }));
    EXPECT_TRUE(server.has_event_streams());
    Socket second(connect_loopback(server.port()));
    ASSERT_TRUE(send_text(second.fd, request));
    std::string seen_second;
    ASSERT_TRUE(read_until(second.fd, seen_second, [](const std::string& d) { return d.find(": open") != std::string::npos; }));

    server.broadcast("data: one\n\n");
    ASSERT_TRUE(read_until(first.fd, seen, [](const std::string& d) { return d.find("data: one") != std::string::npos; }));
    EXPECT_EQ(seen.find("before"), std::string::npos);

    // One page goes: the other still counts; the last goes: none is open.
    first.reset();
    server.broadcast("data: two\n\n");
    ASSERT_TRUE(read_until(second.fd, seen_second, [](const std::string& d) { return d.find("data: two") != std::string::npos; }));
    EXPECT_TRUE(server.has_event_streams());
    second.reset();
    EXPECT_TRUE(wait_for_streams(server, false));
    server.stop();
    EXPECT_FALSE(server.has_event_streams());
}
