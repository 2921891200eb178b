#pragma once
// Plain loopback sockets for the tests of the loopback HTTP server and its users (the browser
// host, the sensor tree): requests written byte for byte (slow, huge, half-sent) and answers
// read with generous deadlines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace halvex::loopback_http::testing {

using namespace std::chrono_literals;

// A connected socket (blocking), or -1.
inline int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class ReadOutcome { Data, Ended, TimedOut };

// Waits until fd has something to read or the deadline passes, and appends what one read gives
// to out. Ended: the peer ended the stream (its end or a reset).
inline ReadOutcome read_some_before(int fd, std::chrono::steady_clock::time_point end, std::string& out) {
    char buffer[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ReadOutcome::TimedOut;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return ReadOutcome::TimedOut;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ReadOutcome::Ended;
        out.append(buffer, static_cast<std::size_t>(n));
        return ReadOutcome::Data;
    }
}

// Reads into out until done(out) holds, the peer closes, or the deadline passes. Answers
// whether done(out) holds.
inline bool read_until(int fd, std::string& out, const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done(out)) {
        switch (read_some_before(fd, end, out)) {
            case ReadOutcome::Data: break;
            case ReadOutcome::Ended: return done(out);
            case ReadOutcome::TimedOut: return false;
        }
    }
    return true;
}

// Whether the peer ends the connection (end of stream or reset) before the deadline;
// whatever arrives first is appended to seen.
inline bool closed_by_peer(int fd, std::chrono::milliseconds limit = 30s, std::string* seen = nullptr) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string ignored;
    for (;;) {
        std::string& out = seen ? *seen : ignored;
        switch (read_some_before(fd, end, out)) {
            case ReadOutcome::Data: ignored.clear(); break;
            case ReadOutcome::Ended: return true;
            case ReadOutcome::TimedOut: return false;
        }
    }
}

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

// One answer framed by Content-Length; status 0 when none arrived in time.
inline RawAnswer read_answer(int fd, std::chrono::milliseconds limit = 30s) {
    std::string data;
    RawAnswer answer;
    auto head_end = [](const std::string& d) { return d.find("\r\n\r\n"); };
    if (!read_until(fd, data, [&](const std::string& d) { return head_end(d) != std::string::npos; }, limit))
        return answer;
    std::size_t end = head_end(data) + 4;
    answer.head = data.substr(0, end);
    std::size_t length = 0;
    auto at = answer.head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(answer.head.substr(at + 16));
    if (!read_until(fd, data, [&](const std::string& d) { return d.size() >= end + length; }, limit)) return answer;
    answer.body = data.substr(end, length);
    if (answer.head.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::stoi(answer.head.substr(9, 3));
    return answer;
}

// The resident memory of a process in KiB, from /proc/<pid>/status; -1 when unknown.
inline long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct Socket {
    int fd = -1;
    Socket() = default;
    explicit Socket(int f) : fd(f) {}
    Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Socket() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace halvex::loopback_http::testing
