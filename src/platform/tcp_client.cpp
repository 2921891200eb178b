/*
 * Blocking TCP helpers over a UniqueFd. tcp_connect opens a non-blocking socket so that poll can
 * bound its connect, then makes the socket blocking; later sends and receives are bounded by the
 * SO_RCVTIMEO and SO_SNDTIMEO that tcp_set_timeouts sets. Failures come back as error_text's words
 * for an errno, and an empty string means success. The readers share receive_some, which reports a
 * receive time-out (EAGAIN) as ETIMEDOUT. tcp_close_connection, tcp_take_waiting and
 * tcp_peer_closed use non-blocking receives to see what the peer left without waiting.
 */
#include "platform/tcp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "platform/pipe_write.hpp"

namespace halvex::platform {

ConnectResult tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only a numeric IPv4 address is taken; a host name makes inet_pton fail, which gives EINVAL's
    // text.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return error_text(EINVAL);
    // Non-blocking, so connect returns at once with EINPROGRESS instead of waiting out the
    // kernel's own connect time-out.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return error_text(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return error_text(errno);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The time left is worked out afresh on each pass, so a poll interrupted by a signal
            // does not restart the whole timeout.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return error_text(ETIMEDOUT);
            pollfd p{fd.get(), POLLOUT, 0};
            int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return error_text(errno);
            if (rc == 0) return error_text(ETIMEDOUT);
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Being writable only says the attempt ended; SO_ERROR tells whether it worked, e.g.
        // ECONNREFUSED from a closed loopback port.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return error_text(errno);
        if (err != 0) return error_text(err);
    }
    // Blocking from here on; the time-outs bound every read and write.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void tcp_set_no_delay(int fd) {
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void tcp_set_timeouts(int fd, std::chrono::milliseconds read_and_write) {
    timeval tv{};
    // E.g. 2500 ms gives tv_sec 2 and tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(read_and_write.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((read_and_write.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string tcp_write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // With SO_SNDTIMEO set, a send blocked past that time fails with EAGAIN, which is
            // reported as a time-out.
            return error_text(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        }
        // A partial send moves the view past what went out, and the rest is sent on the next pass.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// One receive into the rest of the buffer: empty after progress or an interrupted call, else
// what went wrong.
std::string receive_some(int fd, char*& p, std::size_t& size) {
    // p and size are advanced in place, so the caller's loop resumes where this receive ended.
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0) {
        if (errno == EINTR) return {};
        return error_text(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
    // recv answering 0 is the peer's orderly close: the bytes still asked for will never come.
    if (n == 0) return "connection closed by peer";
    p += n;
    size -= static_cast<std::size_t>(n);
    return {};
}

}  // namespace

std::string tcp_read_exact(int fd, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        if (std::string failed = receive_some(fd, p, size); !failed.empty()) return failed;
    }
    return {};
}

std::string tcp_read_exact_until(int fd, void* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    // The socket's receive time-out bounds each wait for the next bytes (none set: a minute).
    long long stall_ms = 1000 * 60;
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) == 0 && (tv.tv_sec > 0 || tv.tv_usec > 0))
        stall_ms = std::max<long long>(1, static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000);
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        // ceil makes a deadline less than a millisecond away give one 1 ms poll instead of ending
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return error_text(ETIMEDOUT);
        // Each poll waits until whichever comes first, the deadline or the stall bound.
        const long long wait = std::min<long long>(left.count(), stall_ms);
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(wait));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return error_text(errno);
        }
        if (ready == 0) {
            if (wait == stall_ms) return error_text(ETIMEDOUT);  // nothing came within the stall bound
            continue;                                            // the deadline is looked at again above
        }
        // poll said readable, so this recv does not block; it may still answer end of stream.
        if (std::string failed = receive_some(fd, p, size); !failed.empty()) return failed;
    }
    return {};
}

void tcp_set_abortive_close(int fd) {
    linger off{};
    off.l_onoff = 1;
    off.l_linger = 0;
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

void tcp_close_connection(UniqueFd fd) {
    if (!fd) return;
    // The drain is bounded so that a peer which keeps sending cannot hold this call; after 64 KiB
    // the loop ends without setting the abortive close.
    constexpr std::size_t kMostTakenIn = 64 * 1024;
    char buffer[4096];
    for (std::size_t taken = 0; taken < kMostTakenIn;) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is the peer's close and any other error is a broken connection: both get the zero
        // linger, so the close resets. EAGAIN means nothing is left unread, and the close stays
        // orderly.
        if (n == 0 || !(errno == EAGAIN || errno == EWOULDBLOCK)) tcp_set_abortive_close(fd.get());
        break;
    }
    fd.reset();
}

bool tcp_take_waiting(int fd, std::string& out, std::size_t max_bytes) {
    char buffer[4096];
    for (;;) {
        const std::size_t room = max_bytes > out.size() ? max_bytes - out.size() : 0;
        // With no room left, waiting bytes stay unread; only a peek tells whether the connection
        // is still alive.
        if (room == 0) return !tcp_peer_closed(fd);
        // Each receive is capped at room, so out never grows past max_bytes (e.g. max_bytes 100
        // with 96 held takes at most 4).
        ssize_t n = ::recv(fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // EAGAIN means everything waiting was taken and the connection is alive; any other error
        // is a broken connection.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool tcp_peer_closed(int fd) {
    char byte;
    for (;;) {
        // MSG_PEEK leaves the byte in the stream for later reads.
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return false;  // unread bytes from the peer; the connection is alive
        if (n == 0) return true;  // orderly close
        if (errno == EINTR) continue;
        // EAGAIN means open with nothing waiting; any other error counts as closed.
        return !(errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace halvex::platform
