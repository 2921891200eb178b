#include "tree_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tarnvel {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool answering = false;
};

std::string answer_text(int status, const char* reason, const std::string& body, bool with_body,
                        const char* content_type) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (content_type) head += std::string("Content-Type: ") + content_type + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return with_body ? head + body : head;
}

// The answer to a complete request head: the tree for GET (or HEAD) /data.json, else 404.
std::string answer_for(const std::string& head, const TreeServer::BodySource& body) {
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos) return answer_text(400, "Bad Request", "", false, nullptr);
    const std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find('?'));
    const bool head_only = method == "HEAD";
    if ((method == "GET" || head_only) && target == "/data.json")
        return answer_text(200, "OK", body ? body() : std::string(), !head_only, "application/json");
    return answer_text(404, "Not Found", "", false, nullptr);
}

void close_connection(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

}  // namespace

TreeServer::~TreeServer() { stop(); }

bool TreeServer::start(int port, BodySource body) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return false;
    // No SO_REUSEPORT: a second sidecar must see the port as taken, not share it.
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, body = std::move(body)]() mutable {
        ::pthread_setname_np(::pthread_self(), "tree-server");
        serve(std::move(body));
    });
    return true;
}

void TreeServer::stop() {
    if (thread_.joinable()) {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void TreeServer::serve(BodySource body) {
    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    for (;;) {
        const auto now = Clock::now();
        for (auto& c : connections)
            if (now >= c.deadline) close_connection(c);  // its time is up, whatever it was doing
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

        polled.assign({{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}});
        auto next = Clock::time_point::max();
        for (const auto& c : connections) {
            polled.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
            next = std::min(next, c.deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::max<long long>(
                1, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
        if (polled[0].revents) return;  // stop() asked

        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short ready = polled[i + 2].revents;
            if (!ready) continue;
            if (!c.answering) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close_connection(c);
                    continue;
                }
                if (n > 0) c.in.append(buffer, static_cast<std::size_t>(n));
                const std::size_t head_end = c.in.find("\r\n\r\n");
                if (head_end == std::string::npos) {
                    if (c.in.size() > kMaxHeadBytes) close_connection(c);
                    continue;
                }
                c.out = answer_for(c.in.substr(0, head_end), body);
                c.in.clear();
                c.answering = true;
            }
            const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) close_connection(c);
            if (n > 0) c.sent += static_cast<std::size_t>(n);
            if (c.sent == c.out.size()) close_connection(c);  // one request per connection
        }

        if (polled[1].revents) {
            for (;;) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
                if (connections.size() >= kMaxConnections) {
                    // The oldest gives way: the newest is the likeliest to be the reader.
                    auto oldest = std::min_element(connections.begin(), connections.end(),
                                                   [](const Connection& a, const Connection& b) { return a.deadline < b.deadline; });
                    close_connection(*oldest);
                    connections.erase(oldest);
                }
                connections.push_back(Connection{fd, Clock::now() + kConnectionDeadline, {}, {}, 0, false});
            }
        }
    }
}

}  // namespace tarnvel
