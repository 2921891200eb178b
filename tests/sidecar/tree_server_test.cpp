// The sensor tree on the loopback HTTP server: a reader is answered at once however many peers
// stay silent or send their request a byte at a time, such peers are ended by their deadlines,
// stop() ends what is still open, and the port is never shared.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../loopback_http/raw_http.hpp"
#include "../loopback_http/slow_peers.hpp"
#include "tree_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace halvex::loopback_http::testing;
using halvex::loopback_http::ServerLimits;
using Clock = std::chrono::steady_clock;

const std::string kTreeRequest = "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n\r\n";
const std::string kTree = R"({"id":0,"Text":"Sensor","Children":[]})";

// The sidecar's limits with deadlines far beyond any wait of these tests: a reader that is
// only served once slow peers have been ended would not be served at all.
ServerLimits patient_limits() {
    ServerLimits limits = tarnvel::TreeServer::default_limits();
    limits.idle_time = limits.head_time = limits.write_time = 300s;
    return limits;
}

ServerLimits short_deadlines() {
    ServerLimits limits = tarnvel::TreeServer::default_limits();
    limits.idle_time = limits.head_time = limits.write_time = 300ms;
    return limits;
}

// Sends a request on a fresh connection and reads until the server ends the connection (each
// answer ends its connection); empty when it did not end within the limit.
std::string exchange(int port, const std::string& request, std::chrono::milliseconds limit = 60s) {
    Socket s(connect_loopback(port));
    if (s.fd < 0 || !send_text(s.fd, request)) return {};
    std::string seen;
    if (!closed_by_peer(s.fd, limit, &seen)) return {};
    return seen;
}

std::string head_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether the server has left the connection open (nothing to read, no end) right now.
bool still_open(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

TEST(TreeServer, AnswersTheTreeAndNothingElseOneRequestPerConnection) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return kTree; }));
    struct Case {
        std::string request;
        std::string status_line;
        std::string body;
    } cases[] = {
        {kTreeRequest, "HTTP/1.1 200 OK\r\n", kTree},
        {"GET /data.json?fresh=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", kTree},
        {"HEAD /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", ""},
        {"GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "Not Found"},
        {"POST /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "Not Found"},
        {"GET /data.json HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n",
         "HTTP Version Not Supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A kept-alive client's second request on the same connection is not read: the
        // connection ends after the first answer.
        const std::string answer = exchange(server.port(), c.request + kTreeRequest);
        ASSERT_EQ(answer.rfind(c.status_line, 0), 0u) << answer;
        EXPECT_EQ(body_of(answer), c.body);
        EXPECT_TRUE(holds(head_of(answer), "Connection: close\r\n")) << answer;
        if (c.status_line.find(" 200 ") != std::string::npos) {
            EXPECT_TRUE(holds(head_of(answer), "Content-Type: application/json\r\n")) << answer;
            EXPECT_TRUE(holds(head_of(answer), "Content-Length: " + std::to_string(kTree.size()) + "\r\n")) << answer;
        }
    }
}

TEST(TreeServer, ANormalReadIsAnsweredAtOnceWhile64SlowAndSomeSilentConnectionsAreOpen) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return kTree; }, patient_limits()));
    // 64 peers that send a header line every 100 ms and never finish, and 16 that send nothing.
    SlowPeers slow(server.port(), 64, "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\n", 100ms);
    std::vector<Socket> silent;
    for (int i = 0; i < 16; ++i) {
        silent.emplace_back(connect_loopback(server.port()));
        ASSERT_GE(silent.back().fd, 0);
    }
    for (int i = 0; i < 6000 && (slow.rounds() < 3 || slow.open_at_last_round() < 64); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(slow.open_at_last_round(), 64u);

    for (int read = 0; read < 3; ++read) {
        const auto start = Clock::now();
        const std::string answer = exchange(server.port(), kTreeRequest);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "read " << read << ": " << answer;
        EXPECT_EQ(body_of(answer), kTree);
        // A few milliseconds in practice; a reader queued behind the slow peers would wait for
        // their deadlines (minutes here) and not be answered at all.
        EXPECT_LT(took, 10s) << "read " << read;
        std::cout << "[ INFO     ] read " << read << " under 64 slow and 16 silent peers: " << took.count() << " ms\n";
    }
    // Nobody was ended to make room for the reader.
    EXPECT_EQ(slow.replaced(), 0u);
    for (const auto& s : silent) EXPECT_TRUE(still_open(s.fd));
}

TEST(TreeServer, SilentSlowAndStalledPeersAreEndedByTheirDeadlines) {
    tarnvel::TreeServer server;
    // An answer larger than what the sockets' buffers hold, for the reader that never reads.
    const std::string big(16 << 20, 'x');
    ASSERT_TRUE(server.start(0, [&big] { return big; }, short_deadlines()));
    const auto deadline = short_deadlines().idle_time;

    {
        SCOPED_TRACE("silent: connected, sends nothing");
        const auto start = Clock::now();
        Socket s(connect_loopback(server.port()));
        std::string seen;
        ASSERT_TRUE(closed_by_peer(s.fd, 60s, &seen));
        EXPECT_GE(Clock::now() - start, deadline);
        EXPECT_EQ(seen, "") << "no answer to a request never sent";
    }
    {
        SCOPED_TRACE("trickling: a byte of its request every 20 ms, never the end");
        const auto start = Clock::now();
        Socket s(connect_loopback(server.port()));
        const std::string head = "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100000, 'x');
        std::string seen;
        for (std::size_t i = 0; i < head.size() && still_open(s.fd); ++i) {
            if (!send_text(s.fd, head.substr(i, 1))) break;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(closed_by_peer(s.fd, 60s, &seen));
        EXPECT_GE(Clock::now() - start, deadline);
        EXPECT_EQ(seen.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << seen;
    }
    {
        SCOPED_TRACE("stalled: asks for the tree and does not read it");
        const auto start = Clock::now();
        Socket s(connect_loopback(server.port()));
        // A fixed receive buffer well under the answer, but large enough that what the server
        // had sent before its deadline drains at once when it is finally read.
        int buffer = 256 * 1024;
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        ASSERT_TRUE(send_text(s.fd, kTreeRequest));
        // Far past the deadline to deliver the answer, then everything that came is read.
        std::this_thread::sleep_for(3s);
        std::string seen;
        ASSERT_TRUE(closed_by_peer(s.fd, 60s, &seen));
        EXPECT_GE(Clock::now() - start, deadline);
        EXPECT_EQ(seen.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << seen.substr(0, 200);
        EXPECT_LT(body_of(seen).size(), big.size()) << "the server gave up the answer at its deadline";
    }
    // The server goes on serving (the whole answer may take longer than the short deadline).
    EXPECT_EQ(exchange(server.port(), kTreeRequest).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(TreeServer, StopEndsTheConnectionsStillOpen) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return kTree; }, patient_limits()));
    Socket silent(connect_loopback(server.port()));
    Socket partial(connect_loopback(server.port()));
    ASSERT_TRUE(silent.fd >= 0 && partial.fd >= 0);
    ASSERT_TRUE(send_text(partial.fd, "GET /data.json HTTP/1.1\r\n"));
    // Once the server has answered a later connection, both are accepted.
    ASSERT_EQ(body_of(exchange(server.port(), kTreeRequest)), kTree);
    server.stop();  // returns without waiting for either peer
    EXPECT_TRUE(closed_by_peer(silent.fd, 60s));
    EXPECT_TRUE(closed_by_peer(partial.fd, 60s));
}

TEST(TreeServer, ASecondServerFindsThePortTaken) {
    tarnvel::TreeServer first;
    ASSERT_TRUE(first.start(0, [] { return std::string(R"({"first":1})"); }));
    tarnvel::TreeServer second;
    EXPECT_FALSE(second.start(first.port(), [] { return std::string(R"({"second":1})"); }));
    EXPECT_EQ(body_of(exchange(first.port(), kTreeRequest)), R"({"first":1})");
}

}  // namespace
