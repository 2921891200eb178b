#pragma once
// The sensor tree over plain HTTP: GET /data.json on 127.0.0.1 only, answered from the
// latest cached tree text, one request per connection. One thread serves every connection
// without ever blocking on one, and each connection has an overall deadline from its accept
// for its request and answer: a peer that sends its request a byte at a time, never finishes
// it or reads the answer slowly holds nothing but its own connection, and only until then.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace tarnvel {

class TreeServer {
public:
    using BodySource = std::function<std::string()>;

    static constexpr std::chrono::milliseconds kConnectionDeadline{5000};
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;

    TreeServer() = default;
    ~TreeServer();
    TreeServer(const TreeServer&) = delete;
    TreeServer& operator=(const TreeServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own. False when the
    // port cannot be bound (taken); the caller goes on without the tree.
    bool start(int port, BodySource body);

    int port() const { return port_; }
    void stop();

private:
    void serve(BodySource body);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tarnvel
