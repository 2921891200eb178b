#pragma once
// Opening a connection to the OpenRGB server: announce the client's name, ask for the
// protocol version and read the answer, passing over any packet the server sent unasked
// ahead of it.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "argb_hardware/openrgb_link.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb_hardware {

// The prepared socket, or the error text of the name's write (the socket is then closed).
// A peer counts as an OpenRGB server only once it has answered the version request with an SDK
// packet: no answer within the time-out, an end of the connection or a reset first, or bytes
// that are not the SDK's fail the handshake (the socket is then closed, gently:
// platform::tcp_close_connection). An answer is read whole, and one whose payload cannot be
// (larger than OPENRGB_MAX_PASSED_PAYLOAD, or cut short) fails the handshake, since the
// connection is then out of step. When agreed_version is given it receives the version both
// sides speak: the lower of the server's answer and the client's own; the client's own when
// the answer is shorter than 4 bytes.
// Each read waits at most io_timeout for the next bytes, and the whole answer must be in by
// deadline however slowly its bytes trickle in; past it the handshake fails.
std::variant<platform::UniqueFd, std::string> openrgb_handshake(platform::UniqueFd socket, milliseconds io_timeout,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                std::uint32_t* agreed_version = nullptr);

// No-delay and the handshake on a new connection of the link (its handshake time-outs), which
// tells the link whether an OpenRGB server answered (OpenRgbLink::handshake_done).
std::variant<platform::UniqueFd, std::string> openrgb_handshake_on(const OpenRgbLink& link, platform::UniqueFd socket,
                                                                   std::chrono::steady_clock::time_point deadline,
                                                                   std::uint32_t* agreed_version = nullptr);

}  // namespace halvex::argb_hardware
