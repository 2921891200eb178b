#pragma once
// The sensor tree over plain HTTP: GET /data.json on 127.0.0.1 only, answered from the latest
// cached tree text, one request per connection. The loopback HTTP server serves it on one
// thread without blocking: a peer that stays silent, sends its request a byte at a time or
// reads the answer slowly costs a socket and a timer until its deadline, and never delays
// another peer's read.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "loopback_http/loopback_server.hpp"

namespace tarnvel {

class TreeServer {
public:
    using BodySource = std::function<std::string()>;

    // The deadlines and bounds the sidecar serves with. The application's reader asks once per
    // 4 s and gives up after 250 ms, so each step of an exchange gets a few times that.
    static halvex::loopback_http::ServerLimits default_limits();

    TreeServer();
    ~TreeServer();
    TreeServer(const TreeServer&) = delete;
    TreeServer& operator=(const TreeServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own. body is called
    // on that thread for each answer and must not block. False when the port cannot be bound
    // (taken); the caller goes on without the tree.
    bool start(int port, BodySource body, halvex::loopback_http::ServerLimits limits = default_limits());

    int port() const { return port_; }
    // Ends the connections still open and returns once the server's thread has finished.
    void stop();

private:
    std::unique_ptr<halvex::loopback_http::Server> server_;
    int port_ = 0;
};

}  // namespace tarnvel
