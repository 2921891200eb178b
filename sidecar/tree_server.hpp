#pragma once
// The sensor tree over plain HTTP: GET /data.json on 127.0.0.1 only, answered from the
// latest cached tree text, one request per connection. Each connection is served by one of a
// few workers and, from the moment a worker takes it, has an overall deadline for its request
// and answer: a peer that sends its request a byte at a time, never finishes it or reads the
// answer slowly holds one worker at most, and only until then.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tarnvel {

class TreeServer {
public:
    using BodySource = std::function<std::string()>;

    static constexpr std::chrono::milliseconds kConnectionDeadline{5000};
    static constexpr std::size_t kWorkers = 8;
    static constexpr std::size_t kMaxConnections = 64;  // open at once; past it the oldest is ended

    TreeServer();
    ~TreeServer();
    TreeServer(const TreeServer&) = delete;
    TreeServer& operator=(const TreeServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own. False when the
    // port cannot be bound (taken); the caller goes on without the tree.
    bool start(int port, BodySource body);

    int port() const { return port_; }
    // Ends the connections still open and returns once every thread of the server has finished.
    void stop();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tarnvel
