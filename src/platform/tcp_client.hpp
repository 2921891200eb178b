#pragma once
// A small TCP client for loopback peers: connects with a deadline, reads and writes whole
// buffers within the socket's time-outs, never raises SIGPIPE, and can tell whether the peer
// has already closed its side.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

// A connected socket, or the operating system's words for why there is none.
using ConnectResult = std::variant<UniqueFd, std::string>;

// Connects to host:port (an IPv4 address in dotted form) within timeout.
ConnectResult tcp_connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// Best effort; failures are ignored by every caller, so these answer nothing.
void tcp_set_no_delay(int fd);
// Closing the socket then resets the connection (SO_LINGER with a zero time) instead of the
// orderly close, so that neither side is left in FIN-WAIT or TIME-WAIT on the peer's port.
void tcp_set_abortive_close(int fd);

// Ends a connection this side is done with. When the peer has closed its side first (or the
// connection is broken), abortively: the peer's side is then gone at once, and nothing is left
// on the peer's port. Otherwise in order (FIN), after taking in what the peer sent that is
// still unread (a close with unread bytes would reset the connection); the TIME-WAIT then
// stays on this side's own port. A peer still sending more than a buffer's worth is reset.
void tcp_close_connection(UniqueFd fd);
void tcp_set_timeouts(int fd, std::chrono::milliseconds read_and_write);

// Writes all of data (resuming after partial writes). Answers an empty text on success, else
// the error's text; a write that stays blocked past the socket's send time-out fails.
std::string tcp_write_all(int fd, std::string_view data);

// Reads exactly size bytes into out. Empty text on success, else the error's text (end of
// stream: "connection closed by peer").
std::string tcp_read_exact(int fd, void* out, std::size_t size);

// As tcp_read_exact, but gives up once deadline passes, however the bytes trickle in (each
// wait is also bounded by the socket's receive time-out).
std::string tcp_read_exact_until(int fd, void* out, std::size_t size, std::chrono::steady_clock::time_point deadline);

// Whether the peer has closed its side (or the connection is broken), looking without
// taking anything from the stream and without waiting.
bool tcp_peer_closed(int fd);

// Takes whatever the peer has sent and is waiting, without waiting for more, appending it to
// out (at most max_bytes in all). False when the peer has closed its side or the connection is
// broken.
bool tcp_take_waiting(int fd, std::string& out, std::size_t max_bytes);

}  // namespace halvex::platform
