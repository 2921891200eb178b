#include "tree_server.hpp"

#include <exception>
#include <string_view>

#include "stream_writer.hpp"

namespace tarnvel {

namespace loopback_http = halvex::loopback_http;

loopback_http::ServerLimits TreeServer::default_limits() {
    loopback_http::ServerLimits limits;
    // Room for many idle or slow peers (each costs a socket and a few kilobytes) beside the
    // reader; past it the oldest that has not been answered gives way to a new one.
    limits.max_connections = 128;
    limits.max_head_bytes = 8 * 1024;
    limits.idle_time = std::chrono::milliseconds(2000);   // connected, nothing sent
    limits.head_time = std::chrono::milliseconds(2000);   // from the request's first byte to its end
    limits.write_time = std::chrono::milliseconds(2000);  // to deliver the tree to a slow reader
    limits.body_time = std::chrono::milliseconds(2000);
    limits.linger_time = std::chrono::milliseconds(500);
    limits.max_event_streams = 0;
    return limits;
}

TreeServer::TreeServer() = default;

TreeServer::~TreeServer() { stop(); }

bool TreeServer::start(int port, BodySource body, loopback_http::ServerLimits limits) {
    auto route = [body = std::move(body)](const loopback_http::RequestHead& request) -> loopback_http::Route {
        loopback_http::Answer answer;
        if ((request.method == "GET" || request.method == "HEAD") && request.path == "/data.json") {
            answer = loopback_http::Answer::text(200, "application/json", body());
        } else {
            answer = loopback_http::Answer::text(404, "text/plain", "Not Found");
        }
        // One request per connection: a connection's deadlines bound a single exchange.
        answer.close = true;
        return answer;
    };
    loopback_http::ServerIdentity identity;
    identity.thread_name = "tree-server";
    identity.log_error = [](std::string_view error) { log_error("sensor tree: " + std::string(error)); };
    try {
        // The port is bound without SO_REUSEPORT: a second sidecar sees it taken and does not share it.
        server_ = std::make_unique<loopback_http::Server>("127.0.0.1", port, limits, std::move(route),
                                                          std::move(identity));
    } catch (const std::exception&) {
        return false;
    }
    port_ = server_->port();
    return true;
}

void TreeServer::stop() {
    if (server_) server_->stop();
    server_.reset();
}

}  // namespace tarnvel
