#pragma once
// The sensor tree over plain HTTP: GET /data.json on 127.0.0.1 only, answered from the
// latest cached tree text.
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

    TreeServer();
    ~TreeServer();
    TreeServer(const TreeServer&) = delete;
    TreeServer& operator=(const TreeServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own. False when the
    // port cannot be bound (taken); the caller goes on without the tree.
    bool start(int port, BodySource body);

    int port() const { return port_; }
    void stop();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tarnvel
