/*
 * Serves HTTP on a loopback port that the kernel picks, with one accept thread and one worker
 * thread per connection. The accept loop copies the current Behaviour and raw answer under
 * `mutex_` when it accepts a connection, so `set` and `set_raw` only affect later connections.
 * Each worker reads the request head, records it, counts it, waits out any delay, writes the
 * answer and closes. The destructor raises `stopping_`, which ends the accept loop, any waits and
 * any stream, then joins every thread.
 */
#pragma once
// A loopback HTTP server on a free port for the sensor-tree reader's tests. Each
// connection gets the current behaviour: a fixed answer, an answer after a delay, or an
// endless stream. Counts the requests it receives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::telemetry::testing {

class LoopbackHttpPeer {
public:
    struct Behaviour {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        bool send_content_length = true;
        // When above 0: advertise/stream this many bytes of a JSON-looking filler instead of `body`.
        std::uint64_t stream_bytes = 0;
        bool advertise_stream_length = false;
        // When above 0: the answer goes out 16 bytes at a time with this pause between pieces.
        std::chrono::milliseconds drip{0};
    };

    LoopbackHttpPeer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port. `getsockname` below reads the chosen port
        // back into `port_`.
        addr.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last, so `serve` sees a bound, listening socket and a known port.
        thread_ = std::thread([this] { serve(); });
    }

    // The accept thread is joined before the workers because only `serve` pushes to `workers_`,
    // and it does so without a lock. Once it has returned, the vector no longer changes.
    ~LoopbackHttpPeer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Wakes workers that are in a delay or drip pause, so they see `stopping_` at once instead
        // of at the end of their wait.
        wake_.notify_all();
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
    }

    std::uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }
    int answered() const { return answered_.load(); }
    std::string last_request_line() {
        std::lock_guard lock(mutex_);
        // With no CRLF, `find` gives npos and the whole recorded head is returned.
        return last_request_head_.substr(0, last_request_head_.find("\r\n"));
    }
    // The last request's head, up to its empty line.
    std::string last_request_head() {
        std::lock_guard lock(mutex_);
        return last_request_head_;
    }

    void set(Behaviour b) {
        std::lock_guard lock(mutex_);
        behaviour_ = std::move(b);
        // Clearing the raw answer matters because a non-empty `raw_response_` takes precedence
        // over `behaviour_` in `handle`.
        raw_response_.clear();
    }

    // Answers every request with these bytes as they stand (status line, headers and all).
    void set_raw(std::string response) {
        std::lock_guard lock(mutex_);
        raw_response_ = std::move(response);
    }

private:
    void serve() {
        for (;;) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms timeout bounds how long the loop takes to notice `stopping_` when no
            // connection arrives.
            int r = ::poll(&p, 1, 50);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (r <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Behaviour b;
            std::string raw;
            {
                std::lock_guard lock(mutex_);
                b = behaviour_;
                raw = raw_response_;
            }
            workers_.emplace_back([this, fd, b, raw] { handle(fd, b, raw); });
        }
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void handle(int fd, Behaviour b, const std::string& raw) {
        std::string request;
        char buf[4096];
        // Reads only up to the blank line. Any request body is ignored, and a close or error ends
        // the read with whatever arrived.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            const auto head_end = request.find("\r\n\r\n");
            // The `+ 4` keeps the terminating CRLF CRLF in the stored head.
            last_request_head_ = head_end == std::string::npos ? request : request.substr(0, head_end + 4);
        }
        // Counted even when the head was incomplete, so `requests()` counts connections that were
        // read, not well-formed requests.
        ++requests_;
        if (b.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, b.delay, [this] { return stopping_; });
            if (stopping_) {
                ::close(fd);
                return;
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(b.status) + " X\r\nContent-Type: application/json\r\n";
        if (!raw.empty()) {
            if (send_all(fd, raw)) ++answered_;
        } else if (b.stream_bytes > 0) {
            if (b.advertise_stream_length) head += "Content-Length: " + std::to_string(b.stream_bytes) + "\r\n";
            head += "Connection: close\r\n\r\n";
            send_all(fd, head);
            // Each chunk is '[' plus 65,535 spaces (64 KiB). Whole chunks go out until at least
            // `stream_bytes` have been sent. Streams never count as answered.
            std::string chunk = "[";
            chunk.append(64 * 1024 - 1, ' ');
            std::uint64_t sent = 0;
            // Checking `stopping()` per chunk lets the destructor end an endless stream. A failed
            // send ends it when the reader hangs up.
            while (sent < b.stream_bytes && !stopping()) {
                if (!send_all(fd, chunk)) break;
                sent += chunk.size();
            }
        } else {
            if (b.send_content_length) head += "Content-Length: " + std::to_string(b.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            const std::string all = head + b.body;
            if (b.drip.count() > 0) {
                bool sent = true;
                // The answer goes out in 16-byte pieces, with a pause after each one, including
                // the last. For example, 100 bytes go out as 7 pieces.
                for (std::size_t off = 0; off < all.size() && sent; off += 16) {
                    sent = send_all(fd, all.substr(off, 16));
                    std::unique_lock lock(mutex_);
                    if (wake_.wait_for(lock, b.drip, [this] { return stopping_; })) sent = false;
                }
                // A stop during any pause clears `sent`, so an interrupted drip never counts as
                // answered.
                if (sent) ++answered_;
            } else if (send_all(fd, all)) {
                ++answered_;
            }
        }
        ::close(fd);
    }

    static bool send_all(int fd, const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            // `MSG_NOSIGNAL` makes a closed reader show up as a failed send instead of SIGPIPE
            // ending the test process. Partial sends continue from `off`.
            ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Behaviour behaviour_;
    std::string last_request_head_;
    std::string raw_response_;
    // The counters are atomic, so the tests read them without taking `mutex_`.
    std::atomic<int> requests_{0};
    std::atomic<int> answered_{0};
};

}  // namespace halvex::telemetry::testing
