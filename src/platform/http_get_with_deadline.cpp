/*
 * Makes one HTTP/1.1 GET over a non-blocking IPv4 TCP socket, bounding every connect, send and
 * receive wait by one deadline fixed at the start. The head is gathered up to 64 KiB and parsed
 * for the status, Content-Length and chunked encoding. The body is then read until its length is
 * reached, a chunked body decodes completely, or the server closes. Each failure ends the call
 * with one HttpGetFailure kind and no response.
 */
#include "platform/http_get_with_deadline.hpp"
#include "platform/ascii_case.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace halvex::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Bytes allowed before the blank line that ends the head; a longer head is answered as malformed.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Milliseconds left before the deadline, at least 0.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // poll takes an int, so a far deadline is capped at 60 s per wait; wait_ready loops, and a
    // longer wait simply becomes several polls.
    return static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for the socket to become ready; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline, HttpGetFailure& failure) {
    for (;;) {
        int ms = remaining_ms(deadline);
        if (ms == 0) {
            failure = HttpGetFailure::timeout;
            return false;
        }
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, ms);
        // poll also counts an error or hang-up as ready, and the caller's next socket call then
        // reports it.
        if (r > 0) return true;
        if (r == 0) {
            failure = HttpGetFailure::timeout;
            return false;
        }
        // After EINTR the time left is computed again, so signals never stretch the deadline.
        if (errno != EINTR) {
            failure = HttpGetFailure::io;
            return false;
        }
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Head {
    int status = 0;
    std::optional<std::size_t> content_length;
    bool chunked = false;
};

std::optional<Head> parse_head(std::string_view head) {
    Head h;
    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    if (status_line.substr(0, 5) != "HTTP/") return std::nullopt;
    auto sp = status_line.find(' ');
    // Needs at least three characters after the first space: with "HTTP/1.1 200 OK", sp is 8 and
    // the code is "200".
    if (sp == std::string_view::npos || sp + 4 > status_line.size()) return std::nullopt;
    auto code = status_line.substr(sp + 1, 3);
    auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), h.status);
    if (ec != std::errc() || p != code.data() + code.size()) return std::nullopt;
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = line.find(':');
        // Lines without a colon are skipped rather than failing the head.
        if (colon == std::string_view::npos) continue;
        std::string name = ascii_lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-length") {
            std::size_t n = 0;
            auto [q, e] = std::from_chars(value.data(), value.data() + value.size(), n);
            // An empty Content-Length, a sign or a list of values makes the whole head malformed.
            if (e != std::errc() || q != value.data() + value.size()) return std::nullopt;
            h.content_length = n;
        } else if (name == "transfer-encoding") {
            // Any value containing "chunked" in any case counts, for example "gzip, chunked".
            h.chunked = ascii_lower(value).find("chunked") != std::string::npos;
        }
    }
    return h;
}

// Decodes a complete chunked body; nullopt when it is malformed or not complete yet.
std::optional<std::string> decode_chunked(std::string_view raw, std::size_t max_body, bool& too_large) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto eol = raw.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::nullopt;
        std::string_view size_text = raw.substr(pos, eol - pos);
        auto semi = size_text.find(';');
        if (semi != std::string_view::npos) size_text = size_text.substr(0, semi);
        size_text = trim(size_text);
        std::size_t size = 0;
        // Sizes are hexadecimal. For "1a", 26 data bytes follow, then their own CRLF, so the next
        // size line starts at pos + 26 + 2.
        auto [p, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (ec != std::errc() || p != size_text.data() + size_text.size() || size_text.empty()) return std::nullopt;
        pos = eol + 2;
        if (size == 0) return out;  // trailers are ignored
        // The size is checked alone first so that out.size() + size cannot overflow.
        if (size > max_body || out.size() + size > max_body) {
            too_large = true;
            return std::nullopt;
        }
        // nullopt here means "not complete yet"; callers tell this apart from a body that is too
        // large by too_large.
        if (raw.size() < pos + size + 2) return std::nullopt;
        out.append(raw.substr(pos, size));
        pos += size + 2;
    }
}

}  // namespace

HttpGetOutcome http_get_with_deadline(const HttpGetRequest& request) {
    HttpGetOutcome outcome;
    const auto deadline = Clock::now() + request.limit;
    auto fail = [&](HttpGetFailure f) {
        outcome.failure = f;
        outcome.response.reset();
        return outcome;
    };

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(request.port);
    // Only dotted IPv4 addresses are accepted; a host name is not resolved and fails as connect.
    if (::inet_pton(AF_INET, request.host.c_str(), &addr.sin_addr) != 1) return fail(HttpGetFailure::connect);

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fail(HttpGetFailure::connect);
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // A non-blocking connect normally answers EINPROGRESS. It is finished once the socket is
    // writable, and SO_ERROR then holds its result.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return fail(HttpGetFailure::connect);
        HttpGetFailure f{};
        // Only a time-out keeps its own kind; any other failed wait counts as a connect failure.
        if (!wait_ready(fd.get(), POLLOUT, deadline, f)) return fail(f == HttpGetFailure::timeout ? f : HttpGetFailure::connect);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return fail(HttpGetFailure::connect);
    }

    // "Connection: close" lets the end of the stream mark the end of a body that has neither a
    // length nor chunking.
    std::string req = "GET " + request.path + " HTTP/1.1\r\nHost: " + request.host + ":" +
                      std::to_string(request.port) +
                      "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < req.size()) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE in the process.
        ssize_t n = ::send(fd.get(), req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            HttpGetFailure f{};
            if (!wait_ready(fd.get(), POLLOUT, deadline, f)) return fail(f);
            continue;
        }
        return fail(HttpGetFailure::io);
    }

    std::string data;
    std::optional<Head> head;
    std::size_t body_start = 0;
    bool eof = false;
    char buf[64 * 1024];
    for (;;) {
        if (head) {
            std::size_t have = data.size() - body_start;
            // Bytes beyond Content-Length are never read, and they are cut off when the body is
            // assembled.
            if (head->content_length && have >= *head->content_length) break;
            // Decoding is tried only when the data ends with the last-chunk marker, so a body is
            // not decoded again after every read. A body with trailers is therefore read until the
            // server closes.
            if (head->chunked && have >= 5 && std::string_view(data).substr(data.size() - 5) == "0\r\n\r\n") {
                bool too_large = false;
                // A failed decode that is not too large keeps reading, because the marker may have
                // been part of the chunk data.
                if (decode_chunked(std::string_view(data).substr(body_start), request.max_body_bytes, too_large)) break;
                if (too_large) return fail(HttpGetFailure::too_large);
            }
            // Chunk framing is allowed an eighth more plus 4096 bytes. With a limit of 1048576,
            // the raw body may reach 1048576 + 131072 + 4096 = 1183744 bytes before it is too
            // large.
            std::size_t limit = request.max_body_bytes + (head->chunked ? request.max_body_bytes / 8 + 4096 : 0);
            if (have > limit) return fail(HttpGetFailure::too_large);
        } else if (data.size() > kMaxHeaderBytes) {
            return fail(HttpGetFailure::malformed);
        }
        // End of stream is checked after the size checks, so the last bytes received still pass
        // through them.
        if (eof) break;

        ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            if (!head) {
                auto end = data.find("\r\n\r\n");
                if ((end == std::string::npos ? data.size() : end) > kMaxHeaderBytes)
                    return fail(HttpGetFailure::malformed);
                if (end != std::string::npos) {
                    head = parse_head(std::string_view(data).substr(0, end));
                    if (!head) return fail(HttpGetFailure::malformed);
                    body_start = end + 4;
                    // A declared length above the limit is refused before any of the body is read.
                    if (head->content_length && *head->content_length > request.max_body_bytes)
                        return fail(HttpGetFailure::too_large);
                }
            }
            continue;
        }
        if (n == 0) {
            // After a close, the loop makes one more pass through the checks and then leaves.
            eof = true;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            HttpGetFailure f{};
            if (!wait_ready(fd.get(), POLLIN, deadline, f)) return fail(f);
            continue;
        }
        return fail(HttpGetFailure::io);
    }

    // The server closed before the head was complete.
    if (!head) return fail(HttpGetFailure::malformed);
    HttpGetResponse response;
    response.status = head->status;
    std::string_view raw = std::string_view(data).substr(body_start);
    if (head->chunked) {
        bool too_large = false;
        auto body = decode_chunked(raw, request.max_body_bytes, too_large);
        if (!body) return fail(too_large ? HttpGetFailure::too_large : HttpGetFailure::malformed);
        response.body = std::move(*body);
    } else if (head->content_length) {
        // The server closed before the declared length arrived.
        if (raw.size() < *head->content_length) return fail(HttpGetFailure::malformed);
        response.body.assign(raw.substr(0, *head->content_length));
    } else {
        // Without a length or chunking, the body is everything up to the close, bounded by the
        // same limit.
        if (raw.size() > request.max_body_bytes) return fail(HttpGetFailure::too_large);
        response.body.assign(raw);
    }
    outcome.response = std::move(response);
    return outcome;
}

}  // namespace halvex::platform
