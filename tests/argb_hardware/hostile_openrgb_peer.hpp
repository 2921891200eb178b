#pragma once
// An SDK peer on loopback that behaves as a broken or hostile OpenRGB server may: it declares
// any controller count, answers each description request from a table (or never), and can
// send every reply one byte at a time with a pause between the bytes. It counts the
// description requests it receives. Handshake packets are answered as a real server does.
#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../peers/fake_openrgb/controller_description.hpp"

namespace halvex::test {

struct HostilePeerOptions {
    std::uint32_t count = 0;  // the declared controller count
    // Controller i's description payload; nothing: the request is never answered (the
    // connection stays open until the client closes it).
    std::function<std::optional<std::string>(std::uint32_t)> describe;
    std::chrono::milliseconds byte_pause{0};  // between every byte of every reply
    std::uint32_t version_reply_bytes = 4;    // the version answer's payload: the version, then padding
};

// A server that takes connections and answers the version request a byte every 100 ms, with
// a reply of 100,000 bytes: every handshake lasts as long as its bound lets it.
inline HostilePeerOptions trickled_handshake() {
    HostilePeerOptions options;
    options.count = 1;
    options.describe = [](std::uint32_t) -> std::optional<std::string> { return std::nullopt; };
    options.byte_pause = std::chrono::milliseconds(100);
    options.version_reply_bytes = 100000;
    return options;
}

class HostileOpenRgbPeer {
public:
    explicit HostileOpenRgbPeer(HostilePeerOptions options) : options_(std::move(options)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listen_fd_, 128);
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    HostileOpenRgbPeer(const HostileOpenRgbPeer&) = delete;
    HostileOpenRgbPeer& operator=(const HostileOpenRgbPeer&) = delete;
    ~HostileOpenRgbPeer() {
        stopping_ = true;
        (void)!::write(wake_[1], "x", 1);
        accept_thread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::uint16_t port() const { return port_; }
    // How many controller descriptions were asked for.
    std::uint32_t description_requests() const { return description_requests_.load(); }

private:
    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            open_fds_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    static bool read_exact(int fd, char* out, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd, out, n, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            out += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    // Sends the bytes, one at a time with the pause between them when one is set; false once
    // the peer is stopping or the connection is gone.
    bool send_reply(int fd, const std::string& bytes) {
        if (options_.byte_pause.count() <= 0)
            return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        for (char c : bytes) {
            pollfd p{wake_[0], POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(options_.byte_pause.count())) > 0) return false;
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
        }
        return true;
    }

    static std::string packet(std::uint32_t device, std::uint32_t id, const std::string& body) {
        std::string out = "ORGB";
        fake_openrgb::put_u32(out, device);
        fake_openrgb::put_u32(out, id);
        fake_openrgb::put_u32(out, static_cast<std::uint32_t>(body.size()));
        return out + body;
    }

    void serve(int fd) {
        for (;;) {
            char head[16];
            if (!read_exact(fd, head, sizeof head) || std::memcmp(head, "ORGB", 4) != 0) break;
            auto u32 = [&](int at) {
                std::uint32_t v;
                std::memcpy(&v, head + at, 4);
                return le32toh(v);
            };
            const std::uint32_t device = u32(4), id = u32(8), size = u32(12);
            if (size > (1u << 20)) break;
            std::string payload(size, '\0');
            if (size && !read_exact(fd, payload.data(), size)) break;
            std::string body;
            if (id == 40) {
                fake_openrgb::put_u32(body, 4);
                if (options_.version_reply_bytes > body.size()) body.resize(options_.version_reply_bytes, '\0');
                if (!send_reply(fd, packet(0, 40, body))) break;
            } else if (id == 0) {
                fake_openrgb::put_u32(body, options_.count);
                if (!send_reply(fd, packet(0, 0, body))) break;
            } else if (id == 1) {
                ++description_requests_;
                auto description = options_.describe ? options_.describe(device) : std::nullopt;
                if (description && !send_reply(fd, packet(device, 1, *description))) break;
            }
        }
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
        ::close(fd);
    }

    HostilePeerOptions options_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> description_requests_{0};
    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread accept_thread_;
};

}  // namespace halvex::test
