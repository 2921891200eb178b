#include "tree_server.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <future>

#include "connection_deadline_queue.hpp"

namespace tarnvel {

TreeServer::TreeServer() = default;

TreeServer::~TreeServer() { stop(); }

bool TreeServer::start(int port, BodySource body) {
    auto server = std::make_unique<httplib::Server>();
    // No SO_REUSEPORT: a second sidecar must see the port as taken, not share it.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // One request per connection, so that a connection's deadline bounds a single exchange.
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(2, 0);
    server->set_write_timeout(2, 0);
    server->Get("/data.json", [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body(), "application/json");
    });
    if (port == 0) {
        int bound = server->bind_to_any_port("127.0.0.1");
        if (bound <= 0) return false;
        port_ = bound;
    } else {
        if (!server->bind_to_port("127.0.0.1", port)) return false;
        port_ = port;
    }
    // The library asks for its task queue once it has marked itself running; stop() only reaches
    // a running server, so start() returns only then.
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> started = running->get_future();
    server->new_task_queue = [port = port_, running] {
        auto* queue = new ConnectionDeadlineQueue(port, {kWorkers, kConnectionDeadline, kMaxConnections});
        running->set_value();
        return queue;
    };
    server_ = std::move(server);
    thread_ = std::thread([server = server_.get()] {
        ::pthread_setname_np(::pthread_self(), "tree-server");
        // The library writes without MSG_NOSIGNAL: a peer gone mid-answer must not raise SIGPIPE
        // in this process. The workers and the watcher start from here and inherit the mask.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        server->listen_after_bind();
    });
    started.wait();
    return true;
}

void TreeServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace tarnvel
