// The sensor-tree server against peers that never finish their request: they hold nothing but
// their own connections, each only until its overall deadline, so a reader still gets its tree.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tree_server.hpp"

namespace {

// Connects and sends a request head one byte every 300 ms, never finishing it, until the
// server closes the connection or the test ends.
class TricklingPeer {
public:
    explicit TricklingPeer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        thread_ = std::thread([this] {
            const std::string head = "GET /data.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'x');
            for (std::size_t i = 0; !stop_ && i < head.size(); ++i) {
                if (::send(fd_, &head[i], 1, MSG_NOSIGNAL) != 1) break;
                for (int w = 0; w < 30 && !stop_; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~TricklingPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(TreeServer, PeersThatNeverFinishTheirRequestDoNotStarveAReader) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return std::string(R"({"tree":1})"); }));
    std::vector<std::unique_ptr<TricklingPeer>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<TricklingPeer>(server.port()));
        ASSERT_TRUE(slow.back()->connected());
    }
    // The slow peers are still sending; the reader is answered all the same.
    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(60, 0);
    client.set_read_timeout(60, 0);
    auto result = client.Get("/data.json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"tree":1})");
    server.stop();
}

}  // namespace

// A peer that never finishes its request is closed once its connection's deadline is up.
TEST(TreeServer, AConnectionThatNeverFinishesIsClosedAtItsDeadline) {
    tarnvel::TreeServer server;
    ASSERT_TRUE(server.start(0, [] { return std::string("{}"); }));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, "GET /data.json HTTP/1.1\r\n", 25, MSG_NOSIGNAL), 25);
    // The read waits for the server to close (no answer comes for an unfinished head).
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    server.stop();
}
