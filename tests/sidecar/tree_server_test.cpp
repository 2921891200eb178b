// The sensor-tree server against peers that never finish their request: each holds one worker
// at most, and only until its connection's overall deadline, so a reader still gets its tree;
// stop() ends what is still open; the port is never shared.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tree_server.hpp"

namespace {

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Reads until the other end ends the connection (true) or nothing has come for a minute (false).
bool wait_until_ended(int fd) {
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return n == 0 || errno == ECONNRESET;
    }
}

// Connects and sends a request head one byte every 300 ms, well within the server's read
// time-out, never finishing it, until the server ends the connection or the test ends.
class TricklingPeer {
public:
    explicit TricklingPeer(int port) : fd_(connect_to(port)) {
        thread_ = std::thread([this] {
            const std::string head = "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'x');
            for (std::size_t i = 0; fd_ >= 0 && !stop_ && i < head.size(); ++i) {
                if (::send(fd_, &head[i], 1, MSG_NOSIGNAL) != 1) break;
                for (int w = 0; w < 30 && !stop_; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~TricklingPeer() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool wait_until_ended_by_server() const { return wait_until_ended(fd_); }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

httplib::Result get_tree(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(60, 0);
    client.set_read_timeout(60, 0);
    return client.Get("/data.json");
}

TEST(TreeServer, PeersThatNeverFinishTheirRequestDoNotStarveAReader) {
    // A couple of slow peers leave workers free; more than there are workers hold them only
    // until their deadlines, and the reader waiting behind them is then served in full.
    for (std::size_t peers : {std::size_t{2}, tarnvel::TreeServer::kWorkers + 2}) {
        SCOPED_TRACE(std::to_string(peers) + " slow peers");
        tarnvel::TreeServer server;
        ASSERT_TRUE(server.start(0, [] { return std::string(R"({"tree":1})"); }));
        std::vector<std::unique_ptr<TricklingPeer>> slow;
        for (std::size_t i = 0; i < peers; ++i) {
            slow.push_back(std::make_unique<TricklingPeer>(server.port()));
            ASSERT_TRUE(slow.back()->connected());
        }
        auto result = get_tree(server.port());
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(result->body, R"({"tree":1})");
        server.stop();
    }
}

TEST(TreeServer, AConnectionThatNeverFinishesIsEndedAtItsDeadlineAndNoOtherSocketIs) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return std::string("{}"); }));

    // A connection of this process on another loopback port, open across the deadline.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const int other_client = connect_to(ntohs(addr.sin_port));
    ASSERT_GE(other_client, 0);
    const int other_accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(other_accepted, 0);

    {
        // It keeps sending within the read time-out, so only the deadline ends it.
        TricklingPeer peer(server.port());
        ASSERT_TRUE(peer.connected());
        EXPECT_TRUE(peer.wait_until_ended_by_server());
    }
    // The server still answers, and the other connection still carries data both ways.
    auto result = get_tree(server.port());
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->body, "{}");
    char byte = 0;
    EXPECT_EQ(::send(other_client, "a", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(other_accepted, &byte, 1, 0), 1);
    EXPECT_EQ(::send(other_accepted, "b", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(other_client, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'b');
    for (int fd : {other_client, other_accepted, listener}) ::close(fd);
    server.stop();
}

TEST(TreeServer, StopEndsTheConnectionsStillOpen) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return std::string("{}"); }));
    TricklingPeer first(server.port());
    TricklingPeer second(server.port());
    ASSERT_TRUE(first.connected() && second.connected());
    // Once the server has answered a later connection, both peers' connections are accepted.
    ASSERT_TRUE(get_tree(server.port()));
    server.stop();  // returns without waiting for either peer
    EXPECT_TRUE(first.wait_until_ended_by_server());
    EXPECT_TRUE(second.wait_until_ended_by_server());
}

TEST(TreeServer, ASecondServerFindsThePortTaken) {
    tarnvel::TreeServer first;
    ASSERT_TRUE(first.start(0, [] { return std::string(R"({"first":1})"); }));
    tarnvel::TreeServer second;
    EXPECT_FALSE(second.start(first.port(), [] { return std::string(R"({"second":1})"); }));
    auto result = get_tree(first.port());
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->body, R"({"first":1})");
}

}  // namespace
