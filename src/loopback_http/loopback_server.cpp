/*
 * Serves HTTP/1.x on one asio io_context run by one owned thread. Server::Impl accepts sockets
 * into a list of Connections; at the connection cap, or when descriptors run out, it evicts the
 * connection that has waited longest without being let in. Each Connection is a state machine. It
 * reads and parses a head and asks the router, which can answer at once, ask for a body that goes
 * to a callback whose Responder posts the answer back, or open a chunked event stream that
 * broadcast feeds. Connection state and the lists are touched only on the server thread; other
 * threads reach them through asio::post and the atomics.
 */
#include "loopback_http/loopback_server.hpp"

#include "loopback_http/status_reason.hpp"
#include "platform/owned_thread.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <iostream>
#include <list>
#include <stdexcept>
#include <vector>

namespace halvex::loopback_http {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Everything the server thread works on; of its members, only stream_count and stopping are read
// from other threads.
struct Server::Impl {
    Impl(ServerLimits l, Router r, ServerIdentity i)
        : limits(l), router(std::move(r)), identity(std::move(i)), thread(identity.thread_name) {}

    void accept();
    void admit(tcp::socket socket);
    // Closes the connection that has waited longest without being let in; false when none may go.
    bool evict_one();
    void add_stream(const std::shared_ptr<Connection>& stream);
    void remove(Connection& connection);
    void shut_down();
    void report(std::string_view error) const;

    ServerLimits limits;
    Router router;
    ServerIdentity identity;
    // Held by a shared_ptr because each Responder is given it to post answers through.
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    tcp::acceptor acceptor{*io};
    // Waits out a shortage of descriptors before accept is retried.
    asio::steady_timer accept_pause{*io};
    // Owns every open connection; each Connection keeps its own iterator, so removing it needs no
    // search.
    std::list<std::shared_ptr<Connection>> connections;
    // The front is the first closed when a new stream would pass max_event_streams.
    std::vector<std::shared_ptr<Connection>> streams;  // oldest first
    std::atomic<std::size_t> stream_count{0};          // streams.size(), for any thread
    platform::OwnedThread thread;
    bool stopped = false;  // server thread only
    // Set by stop from any thread, so broadcast stops posting work once shutdown begins.
    std::atomic<bool> stopping{false};
    int port = 0;
};

// One accepted socket from its first byte to its close. Every pending handler holds a shared_ptr
// to it, so it lives until the last one returns.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Head reads or parses a head, and Body reads a taken body. Dispatched waits for the
    // callback's answer, and Writing sends an answer. Stream is an event stream. Linger is
    // half-closed after an answer that left input unread.
    enum class State { Head, Body, Dispatched, Writing, Stream, Linger, Closed };

    Connection(Server::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(*server.io) {}

    // self is this connection's entry in the server's list, which remove erases.
    void start(std::list<std::shared_ptr<Connection>>::iterator self) {
        self_ = self;
        enter_head();
    }

    State state() const { return state_; }
    Clock::time_point since() const { return since_; }
    // A connection not (yet) let in by the router may be dropped for a new one.
    bool evictable() const {
        // Writing counts only when nothing was taken, so once a TakeBody or OpenStream route is
        // chosen the connection is never evicted.
        return state_ == State::Head || state_ == State::Linger || (state_ == State::Writing && !taken_);
    }
    std::list<std::shared_ptr<Connection>>::iterator position() const { return self_; }

    void answer(std::uint64_t request, Answer answer) {
        // request_ advances with every new head, so an answer that arrives for an earlier request,
        // or after the state has moved on, is dropped.
        if (state_ != State::Dispatched || request != request_) return;
        send_answer(std::move(answer), false);
    }

    void push_event(const std::shared_ptr<const std::string>& bytes) {
        if (state_ != State::Stream) return;
        backlog_.push_back(bytes);
        backlog_bytes_ += bytes->size();
        // Drops the oldest queued events while either cap is exceeded, but always keeps the
        // newest. Example: with a cap of 3 events and 4 queued, the first one goes.
        while (backlog_.size() > 1 && (backlog_.size() > server_.limits.max_stream_backlog_events ||
                                       backlog_bytes_ > server_.limits.max_stream_backlog_bytes)) {
            backlog_bytes_ -= backlog_.front()->size();
            backlog_.pop_front();
        }
        pump_stream();
    }

    void close() {
        if (state_ == State::Closed) return;
        // keep holds this object alive while remove erases the list's shared_ptr to it.
        auto keep = shared_from_this();
        state_ = State::Closed;
        std::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
        server_.remove(*this);
    }

private:
    void arm(std::chrono::milliseconds span) {
        // Each arm bumps the generation. A wait that completes after a re-arm or disarm then sees
        // a stale number and does nothing, even if cancel came too late.
        ++timer_generation_;
        timer_.expires_after(span);
        timer_.async_wait([self = shared_from_this(), generation = timer_generation_](const std::error_code& ec) {
            if (ec || generation != self->timer_generation_ || self->state_ == State::Closed) return;
            self->timed_out();
        });
    }

    void disarm() {
        ++timer_generation_;
        timer_.cancel();
    }

    void timed_out() {
        // A head that stalls partway gets 408 before the close; an idle connection with no new
        // bytes, like any other state, is simply closed.
        if (state_ == State::Head && head_started_) {
            // Whatever the peer sent so far has been read: the answer goes out, then the close.
            std::error_code ignored;
            // Cancels the pending read; its handler finds the state no longer Head and returns.
            socket_.cancel(ignored);
            keep_alive_ = false;
            send_answer(Answer::text(408, "text/plain", "Request Timeout"), false);
            return;
        }
        close();
    }

    void enter_head() {
        state_ = State::Head;
        since_ = Clock::now();
        head_started_ = false;
        taken_ = false;
        head_only_ = false;
        minor_version_ = 1;
        scanned_ = 0;
        // A new request number makes any Responder still held for the previous request a no-op.
        ++request_;
        // idle_time applies until the first byte of a head arrives; take_head then switches to
        // head_time.
        arm(server_.limits.idle_time);
        take_head();
    }

    // Works on the bytes read so far; reads more while the head is incomplete.
    void take_head() {
        if (!head_started_) {
            // Empty lines before a request are ignored.
            std::size_t blank = 0;
            while (blank < in_.size() && (in_[blank] == '\r' || in_[blank] == '\n')) ++blank;
            in_.erase(0, blank);
            if (in_.empty()) return read_head();
            head_started_ = true;
            since_ = Clock::now();
            arm(server_.limits.head_time);
        }
        std::size_t end = find_head_end(in_, scanned_);
        if (end == std::string::npos) {
            // A full buffer with no empty line gives 431. The check also keeps read_head from
            // running with no room left, since leftover pipelined bytes can already fill in_.
            if (in_.size() >= server_.limits.max_head_bytes) {
                return refuse(Answer::text(431, "text/plain", "Request Header Fields Too Large"), true);
            }
            // The next search resumes near here instead of rescanning from the start.
            scanned_ = in_.size();
            return read_head();
        }
        auto parsed = parse_request_head(std::string_view(in_).substr(0, end), server_.limits.max_head_fields);
        // Only the head's bytes leave in_; a body or a pipelined request behind it stays.
        in_.erase(0, end);
        if (auto* error = std::get_if<HeadError>(&parsed)) {
            // A bad head is answered with its own status and ends the connection after a linger,
            // since the bytes after it count as unread.
            return refuse(Answer::text(error->status, "text/plain", std::string(reason_phrase(error->status))), true);
        }
        auto& head = std::get<RequestHead>(parsed);
        minor_version_ = head.minor_version;
        keep_alive_ = head.keep_alive();
        // A HEAD request gets the full head with its Content-Length but no body bytes.
        head_only_ = head.method == "HEAD";
        Route route;
        try {
            route = server_.router(head);
        } catch (const std::exception& e) {
            server_.report(e.what());
            // The exception is reported and answered with 500; when a body was announced, the
            // connection lingers instead of closing at once.
            return refuse(Answer::text(500, "text/plain", "Internal Server Error"), head.has_body());
        }
        if (auto* answer = std::get_if<Answer>(&route)) {
            // The body of a request that is answered without it is never read.
            return send_answer(std::move(*answer), head.has_body());
        }
        if (auto* stream = std::get_if<OpenStream>(&route)) {
            // A stream takes no request body, so one that sends a body is refused.
            if (head.has_body()) return refuse(Answer::text(400, "text/plain", "Bad Request"), true);
            return open_stream(std::move(*stream));
        }
        take_body(head, std::move(std::get<TakeBody>(route)));
    }

    void read_head() {
        std::size_t had = in_.size();
        // Reads at most 4096 bytes at a time and never past max_head_bytes in total.
        std::size_t room = std::min<std::size_t>(4096, server_.limits.max_head_bytes - had);
        in_.resize(had + room);
        socket_.async_read_some(asio::buffer(in_.data() + had, room),
                                [self = shared_from_this(), had](const std::error_code& ec, std::size_t n) {
                                    if (self->state_ != State::Head) return;
                                    // Trims in_ back to the bytes actually read before the error
                                    // is looked at.
                                    self->in_.resize(had + n);
                                    if (ec) return self->close();
                                    self->take_head();
                                });
    }

    // Refuses what cannot be taken: the answer, then the connection ends.
    void refuse(Answer answer, bool unread_input) {
        keep_alive_ = false;
        send_answer(std::move(answer), unread_input);
    }

    void take_body(const RequestHead& head, TakeBody take) {
        // Marked taken before any refusal below, so from here on the connection is not evictable.
        taken_ = true;
        take_ = std::move(take);
        if (head.chunked) {
            // Chunked request bodies are not decoded; the client is told to send a length.
            return refuse(Answer::text(411, "text/plain", "Length Required"), true);
        }
        remaining_ = head.content_length.value_or(0);
        // Above drain_limit the body is not read at all: too_large goes out, and the connection
        // lingers, then closes.
        if (remaining_ > take_.drain_limit) {
            Answer too_large = std::move(take_.too_large);
            too_large.close = true;
            return send_answer(std::move(too_large), true);
        }
        // Between limit and drain_limit the body is read and thrown away, so too_large is answered
        // with the input fully consumed. Example: with limit 1000 and drain_limit 5000, a
        // 3000-byte body is drained.
        draining_ = remaining_ > take_.limit;
        body_.clear();
        if (!draining_) body_.reserve(remaining_);
        state_ = State::Body;
        arm(server_.limits.body_time);
        take_body_bytes();
    }

    void take_body_bytes() {
        // Uses bytes that arrived with the head first, never more than the body's remaining
        // length.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in_.size()));
        if (!draining_) body_.append(in_, 0, n);
        in_.erase(0, n);
        remaining_ -= n;
        if (remaining_ == 0) return body_done();
        // in_ is empty here, because a nonzero remaining_ means every buffered byte was used; it
        // is refilled up to 16 KiB at a time.
        std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, 16 * 1024));
        in_.resize(room);
        socket_.async_read_some(asio::buffer(in_.data(), room),
                                [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                                    if (self->state_ != State::Body) return;
                                    self->in_.resize(n);
                                    if (ec) return self->close();
                                    self->take_body_bytes();
                                });
    }

    void body_done() {
        if (draining_) {
            Answer too_large = std::move(take_.too_large);
            too_large.close = true;
            return send_answer(std::move(too_large), false);
        }
        state_ = State::Dispatched;
        // No timer runs while the answer is awaited; only the Responder or a close moves the
        // connection out of Dispatched.
        disarm();
        auto on_body = std::move(take_.on_body);
        take_ = {};
        try {
            // The Responder holds only a weak reference and the request number, so it can be kept
            // and called after this returns.
            on_body(std::move(body_), Responder(weak_from_this(), server_.io, request_));
        } catch (const std::exception& e) {
            server_.report(e.what());
            // A Responder call posts rather than answering at once, so the state is still
            // Dispatched here; the 500 goes out, and a later posted answer is dropped.
            if (state_ == State::Dispatched) send_answer(Answer::text(500, "text/plain", "Internal Server Error"), false);
        }
        body_ = {};
    }

    void send_answer(Answer answer, bool unread_input) {
        state_ = State::Writing;
        since_ = Clock::now();
        // Once an answer closes or input is left unread, keep_alive_ stays false and the head says
        // "Connection: close".
        if (answer.close) keep_alive_ = false;
        if (unread_input) keep_alive_ = false;
        out_ = answer_head(answer, keep_alive_, minor_version_);
        out_body_ = head_only_ ? nullptr : std::move(answer.body);
        arm(server_.limits.write_time);
        // out_ and out_body_ are members, so the buffers stay valid until the write completes.
        std::vector<asio::const_buffer> buffers{asio::buffer(out_)};
        if (out_body_ && !out_body_->empty()) buffers.push_back(asio::buffer(*out_body_));
        asio::async_write(socket_, buffers,
                          [self = shared_from_this(), unread_input](const std::error_code& ec, std::size_t) {
                              if (self->state_ != State::Writing) return;
                              self->out_.clear();
                              self->out_body_.reset();
                              if (ec) return self->close();
                              // Unread input leads to a half-close and a wait, so the client can
                              // read the answer before the connection ends.
                              if (unread_input) return self->linger();
                              // Keep-alive loops back to Head, which starts on any pipelined bytes
                              // already in in_.
                              if (self->keep_alive_) return self->enter_head();
                              self->close();
                          });
    }

    // Half-closes a connection whose input was left unread and closes it a little later.
    void linger() {
        state_ = State::Linger;
        since_ = Clock::now();
        std::error_code ignored;
        // Sending stops but the socket stays open until linger_time runs out; timed_out then
        // closes it.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        arm(server_.limits.linger_time);
    }

    void open_stream(OpenStream stream) {
        taken_ = true;
        state_ = State::Stream;
        // A stream has no time-out: it ends on peer input or close, a failed write, a newer stream
        // over the cap, or shutdown.
        disarm();
        in_.clear();
        in_.shrink_to_fit();
        server_.add_stream(shared_from_this());
        // add_stream closes this connection at once when max_event_streams is 0.
        if (state_ != State::Stream) return;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + stream.content_type +
                           "\r\nCache-Control: no-store\r\nTransfer-Encoding: chunked\r\n\r\n";
        backlog_.push_front(std::make_shared<const std::string>(std::move(stream.opening)));
        backlog_bytes_ += backlog_.front()->size();
        // stream_head_ goes in front of the first chunk that pump_stream writes.
        stream_head_ = std::move(head);
        // A stream's peer sends nothing more: anything it sends, or its close, ends the stream.
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const std::error_code&) {
            if (self->state_ == State::Stream) self->close();
        });
        pump_stream();
    }

    void pump_stream() {
        // One write at a time: events that arrive meanwhile wait in backlog_ and go out together
        // in the next chunk.
        if (stream_writing_ || backlog_.empty() || state_ != State::Stream) return;
        out_ = std::move(stream_head_);
        stream_head_.clear();
        std::size_t total = 0;
        for (const auto& b : backlog_) total += b->size();
        char size[32];
        // The chunk size is in hex, as chunked framing requires. Example: 300 queued bytes give
        // "12c\r\n".
        int len = std::snprintf(size, sizeof size, "%zx\r\n", total);
        out_.append(size, static_cast<std::size_t>(len));
        for (const auto& b : backlog_) out_ += *b;
        out_ += "\r\n";
        backlog_.clear();
        backlog_bytes_ = 0;
        stream_writing_ = true;
        asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            self->stream_writing_ = false;
            if (self->state_ != State::Stream) return;
            self->out_.clear();
            if (ec) return self->close();
            self->pump_stream();
        });
    }

    Server::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::uint64_t timer_generation_ = 0;
    std::list<std::shared_ptr<Connection>>::iterator self_;
    State state_ = State::Head;
    Clock::time_point since_ = Clock::now();
    std::uint64_t request_ = 0;
    bool head_started_ = false;
    bool taken_ = false;
    bool keep_alive_ = true;
    bool head_only_ = false;
    int minor_version_ = 1;
    std::size_t scanned_ = 0;
    std::string in_;
    // A taken body.
    TakeBody take_;
    std::uint64_t remaining_ = 0;
    bool draining_ = false;
    std::string body_;
    // The answer being written.
    std::string out_;
    std::shared_ptr<const std::string> out_body_;
    // An event stream.
    std::string stream_head_;
    std::deque<std::shared_ptr<const std::string>> backlog_;
    std::size_t backlog_bytes_ = 0;
    bool stream_writing_ = false;
};

// Posts to the server thread, so it may be called from any thread; a connection that is gone, or
// that has moved on, drops the answer.
void Responder::operator()(Answer answer) const {
    asio::post(*io_, [connection = connection_, request = request_, answer = std::move(answer)]() mutable {
        if (auto c = connection.lock()) c->answer(request, std::move(answer));
    });
}

void Server::Impl::accept() {
    // Each accept handler starts the next accept; stopped or operation_aborted ends the chain.
    acceptor.async_accept([this](const std::error_code& ec, tcp::socket socket) {
        if (stopped || ec == asio::error::operation_aborted) return;
        if (!ec) {
            admit(std::move(socket));
            return accept();
        }
        if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM) {
            // Out of descriptors: make room, or wait a moment rather than spin.
            if (evict_one()) return accept();
            accept_pause.expires_after(std::chrono::milliseconds(100));
            accept_pause.async_wait([this](const std::error_code& wait_ec) {
                if (!wait_ec && !stopped) accept();
            });
            return;
        }
        // Any other accept error is skipped and accepting resumes at once.
        accept();
    });
}

void Server::Impl::admit(tcp::socket socket) {
    // At the cap the oldest evictable connection makes way; with none, the new socket is dropped.
    if (connections.size() >= limits.max_connections && !evict_one()) return;  // the socket closes
    std::error_code ignored;
    // Nagle's delay is turned off, so small answers and event chunks go out at once.
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(connection);
    connection->start(std::prev(connections.end()));
}

bool Server::Impl::evict_one() {
    Connection* oldest = nullptr;
    for (auto& c : connections)
        if (c->evictable() && (!oldest || c->since() < oldest->since())) oldest = c.get();
    if (!oldest) return false;
    oldest->close();
    return true;
}

void Server::Impl::add_stream(const std::shared_ptr<Connection>& stream) {
    while (!streams.empty() && streams.size() >= limits.max_event_streams) streams.front()->close();
    if (limits.max_event_streams == 0) return stream->close();
    streams.push_back(stream);
    stream_count.store(streams.size());
}

void Server::Impl::remove(Connection& connection) {
    // Acts only on closed connections, so close is the one path into it.
    if (connection.state() != Connection::State::Closed) return;
    auto it = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.get() == &connection; });
    if (it != streams.end()) streams.erase(it);
    stream_count.store(streams.size());
    // This may drop the list's last shared_ptr; close's keep holds the object until close returns.
    connections.erase(connection.position());
}

void Server::Impl::shut_down() {
    stopped = true;
    std::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    while (!connections.empty()) connections.front()->close();
}

void Server::Impl::report(std::string_view error) const {
    // Errors go to standard error when no log_error was given.
    if (identity.log_error) return identity.log_error(error);
    std::cerr << identity.thread_name << ": " << error << "\n";
}

// Opens, binds and listens synchronously, so failures throw here; then the accept loop and the
// server thread start.
Server::Server(const std::string& address, int port, ServerLimits limits, Router router, ServerIdentity identity)
    : impl_(std::make_shared<Impl>(limits, std::move(router), std::move(identity))) {
    tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port));
    auto& acceptor = impl_->acceptor;
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // reuse_address is set only for a fixed port.
    if (!ec && port != 0) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
    // With port 0 the system picks the port, and port() reports the one chosen.
    impl_->port = acceptor.local_endpoint().port();
    impl_->accept();
    // The thread ends when the loop runs out of work: after shut_down, which stop() posts.
    const bool started = impl_->thread
                             .start([impl = impl_.get()](const platform::OwnedThread::Control&) {
                                 // An exception from a handler is reported and the loop resumes;
                                 // only a normal return from run ends the thread.
                                 for (;;) {
                                     try {
                                         impl->io->run();
                                         return;
                                     } catch (const std::exception& e) {
                                         impl->report(e.what());
                                     }
                                 }
                             })
                             .has_value();
    if (!started) throw std::runtime_error("no thread to serve " + address + ":" + std::to_string(port) + " on");
}

Server::~Server() { stop(); }

int Server::port() const { return impl_->port; }

// Safe to read from any thread, though the count may be briefly out of date.
bool Server::has_event_streams() const { return impl_->stream_count.load() != 0; }

void Server::broadcast(std::string bytes) {
    // Skips the post, and the shared copy, when no stream would receive the bytes.
    if (impl_->stopping || !has_event_streams()) return;
    // One shared buffer serves every stream's backlog.
    asio::post(*impl_->io, [impl = impl_.get(), bytes = std::make_shared<const std::string>(std::move(bytes))] {
        if (impl->stopped) return;
        // A stream closed by a failed write leaves the list while it is walked.
        auto streams = impl->streams;
        for (auto& s : streams) s->push_event(bytes);
    });
}

void Server::stop() {
    // exchange ensures that only the first call posts shut_down.
    if (impl_->stopping.exchange(true)) return;
    asio::post(*impl_->io, [impl = impl_.get()] { impl->shut_down(); });
    impl_->thread.stop();
}

}  // namespace halvex::loopback_http
