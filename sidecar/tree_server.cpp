#include "tree_server.hpp"

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>

namespace tarnvel {

TreeServer::TreeServer() = default;

TreeServer::~TreeServer() { stop(); }

bool TreeServer::start(int port, BodySource body) {
    auto server = std::make_unique<httplib::Server>();
    // Two workers are plenty for one reader asking every few seconds.
    server->new_task_queue = [] { return new httplib::ThreadPool(2); };
    // No SO_REUSEPORT: a second sidecar must see the port as taken, not share it.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(2, 0);
    server->set_write_timeout(2, 0);
    server->Get("/data.json", [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        // The library's workers are started unnamed; each names itself at its first request.
        thread_local bool named = false;
        if (!named) named = ::pthread_setname_np(::pthread_self(), "tree-request") == 0;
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
    server_ = std::move(server);
    thread_ = std::thread([server = server_.get()] {
        ::pthread_setname_np(::pthread_self(), "tree-server");
        server->listen_after_bind();
    });
    // stop() only reaches a server that has entered its accept loop; wait for that here so an
    // early stop can never leave the thread serving forever.
    for (int waited = 0; waited < 2000 && !server_->is_running(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TreeServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace tarnvel
