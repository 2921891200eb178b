#pragma once
// What every SDK peer of the tests does on the wire, whatever it answers: a listening socket
// on 127.0.0.1 with its accept thread, each connection served on a thread of its own, and the
// SDK's packets read off a connection (16-byte header "ORGB", u32 device index, u32 packet
// id, u32 payload size, little-endian, then the payload). The fake OpenRGB server and the
// hostile peer of the lighting tests stand on it.
#include <endian.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller_description.hpp"

namespace halvex::fake_openrgb {

// Reads exactly n bytes; false when the connection ends or fails first.
inline bool read_exact(int fd, char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, out, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

struct SdkPacket {
    std::string header;  // the 16 bytes as received
    std::uint32_t device_index = 0, id = 0;
    std::string payload;
};

// The next packet off the connection; nothing when it ends, when the header is not an SDK
// header, or when the announced payload is larger than max_payload.
inline std::optional<SdkPacket> read_sdk_packet(int fd, std::uint32_t max_payload) {
    char head[16];
    if (!read_exact(fd, head, sizeof head) || std::memcmp(head, "ORGB", 4) != 0) return std::nullopt;
    auto u32 = [&](int at) {
        std::uint32_t v;
        std::memcpy(&v, head + at, 4);
        return le32toh(v);
    };
    SdkPacket packet{std::string(head, sizeof head), u32(4), u32(8), {}};
    const std::uint32_t size = u32(12);
    if (size > max_payload) return std::nullopt;
    packet.payload.assign(size, '\0');
    if (size && !read_exact(fd, packet.payload.data(), size)) return std::nullopt;
    return packet;
}

inline std::string sdk_header(std::uint32_t device, std::uint32_t id, std::uint32_t size) {
    std::string out = "ORGB";
    put_u32(out, device);
    put_u32(out, id);
    put_u32(out, size);
    return out;
}

// A listening socket on 127.0.0.1 and its accept thread. Like OpenRGB 0.9 it is opened
// without SO_REUSEADDR, so the port cannot be bound while a connection on it lingers in
// FIN-WAIT or TIME-WAIT. Each accepted connection (numbered from 1) is handed to `serve` on a
// thread of its own; serve ends it with close_connection. stop() (also done by the destructor)
// ends the accept thread, shuts every open connection down and joins the connections' threads.
// `on_event`, when given, is told of every connection as it is accepted ("accepted") and as it
// is closed, with who closed it: "client-fin" (the client closed in order), "client-rst" (the
// client reset it) or "server" (the listener closed it while the client had not).
class SdkListener {
public:
    using Serve = std::function<void(int fd, int number)>;
    using ConnectionEvent = std::function<void(int number, const char* event)>;

    // port 0: any free port. With a listen_delay the socket is bound at once and listens only
    // after it.
    SdkListener(std::uint16_t port, std::chrono::milliseconds listen_delay, Serve serve, ConnectionEvent on_event = {})
        : serve_(std::move(serve)), on_event_(std::move(on_event)), listen_delay_(listen_delay) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        bound_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        if (listen_delay_.count() <= 0) ::listen(listen_fd_, 128);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    SdkListener(const SdkListener&) = delete;
    SdkListener& operator=(const SdkListener&) = delete;
    ~SdkListener() { stop(); }

    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }

    void stop() {
        if (stopped_.exchange(true)) return;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (accept_thread_.joinable()) accept_thread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listen_fd_);
        if (wake_[0] >= 0) ::close(wake_[0]), ::close(wake_[1]);
    }

    // Waits `duration`, or less when the listener stops meanwhile; true when it stops.
    bool pause(std::chrono::milliseconds duration) const {
        pollfd p{wake_[0], POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(duration.count())) > 0;
    }

    // Runs fn for every open connection, with the listener's lock held.
    void for_each_connection(const std::function<void(int fd)>& fn) {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) fn(fd);
    }

    // Closes a connection that serve was given.
    void close_connection(int fd) {
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
        if (on_event_) on_event_(numbers_[fd], closed_by(fd));
        numbers_.erase(fd);
        ::close(fd);
    }

    // How many connections were accepted.
    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }

private:
    // Who ended the connection, from its state before this side closes it: a client's orderly
    // close leaves it in CLOSE-WAIT, a reset closes it at once; anything else is still the
    // client's to close (or this side shut it down first).
    static const char* closed_by(int fd) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return "server";
        if (info.tcpi_state == TCP_CLOSE_WAIT) return "client-fin";
        if (info.tcpi_state == TCP_CLOSE) return "client-rst";
        return "server";
    }

    void accept_loop() {
        if (listen_delay_.count() > 0) {
            if (pause(listen_delay_)) return;
            ::listen(listen_fd_, 128);
        }
        for (;;) {
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            const int number = ++connections_;
            open_fds_.push_back(fd);
            numbers_[fd] = number;
            if (on_event_) on_event_(number, "accepted");
            threads_.emplace_back([this, fd, number] { serve_(fd, number); });
        }
    }

    Serve serve_;
    ConnectionEvent on_event_;
    std::chrono::milliseconds listen_delay_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    bool bound_ = false;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::thread accept_thread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> open_fds_;
    std::map<int, int> numbers_;  // each open connection's number
    int connections_ = 0;
};

}  // namespace halvex::fake_openrgb
