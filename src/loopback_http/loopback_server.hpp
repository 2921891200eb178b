#pragma once
// The HTTP/1.1 server of the program's loopback endpoints (the browser host, the sidecar's
// sensor tree): event-driven on one thread (Asio), so a slow, idle or streaming peer costs a
// socket, a timer and a few kilobytes, never a thread, and never delays another peer. Each request head is
// handed to the router, which answers at once, takes a capped body and answers later from
// any thread, or turns the connection into an event stream. Nothing past a head is read
// unless the router takes the body. Limits: connections (the oldest peer that has not been
// let in is dropped for a new one), head size and time, idle time, body size and time, time
// to deliver an answer, open event streams (a new one ends the oldest) and their backlog.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "loopback_http/http_answer.hpp"
#include "loopback_http/http_request_head.hpp"

namespace asio {
class io_context;
}

namespace halvex::loopback_http {

struct ServerLimits {
    std::size_t max_connections = 768;
    std::size_t max_head_bytes = 16 * 1024;
    std::size_t max_head_fields = 100;
    // From the first byte of a request to the end of its head.
    std::chrono::milliseconds head_time{10000};
    // A kept-alive connection waiting for its next request.
    std::chrono::milliseconds idle_time{30000};
    // From the end of the head to the end of a taken body.
    std::chrono::milliseconds body_time{30000};
    // To deliver one answer to a peer that reads slowly.
    std::chrono::milliseconds write_time{30000};
    // A refused request whose body was never read: the connection stays half-closed this
    // long, so that the peer reads the answer before the close resets it.
    std::chrono::milliseconds linger_time{2000};
    std::size_t max_event_streams = 4;
    std::size_t max_stream_backlog_events = 1024;
    std::size_t max_stream_backlog_bytes = 1024 * 1024;
};

// Who the server is where it shows: its thread's name, and where a failure of a router or of
// the server's loop is reported (standard error when none is given).
struct ServerIdentity {
    std::string thread_name = "http-server";  // at most 15 bytes are kept
    std::function<void(std::string_view)> log_error;
};

class Connection;

// Answers one taken request later, from any thread. Only the first answer counts; an answer
// after the connection ended is dropped.
class Responder {
public:
    Responder(std::weak_ptr<Connection> connection, std::shared_ptr<asio::io_context> io, std::uint64_t request)
        : connection_(std::move(connection)), io_(std::move(io)), request_(request) {}
    void operator()(Answer answer) const;

private:
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<asio::io_context> io_;
    std::uint64_t request_;
};

// The request's body is read (at most limit bytes) and handed to on_body. A longer body is
// read to its end and dropped when it is at most drain_limit bytes long (so that a client
// that sends its whole body before it reads gets the answer), then too_large answers it;
// a body over drain_limit is not read at all.
struct TakeBody {
    std::size_t limit = 0;
    std::size_t drain_limit = 0;
    Answer too_large;
    std::function<void(std::string body, Responder reply)> on_body;
};

// The connection becomes an event stream: a 200 answer with the given content type, sent in
// chunks that never end; opening is its first chunk.
struct OpenStream {
    std::string content_type = "text/event-stream";
    std::string opening;
};

using Route = std::variant<Answer, TakeBody, OpenStream>;
using Router = std::function<Route(const RequestHead&)>;

class Server {
public:
    // Listens on address:port (0: a free port). Throws when it cannot listen.
    Server(const std::string& address, int port, ServerLimits limits, Router router, ServerIdentity identity = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // Appends bytes to every open event stream (any thread). Without an open stream nothing is
    // handed to the server's thread (which is then not woken).
    void broadcast(std::string bytes);
    // Whether an event stream is open now (any thread): an event made for nobody can be left
    // unmade.
    bool has_event_streams() const;
    // Ends every connection and the server's thread (any thread but the server's own).
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace halvex::loopback_http
