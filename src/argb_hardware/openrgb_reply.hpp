#pragma once
// Reading the OpenRGB server's answer to a request. Besides answers, a server sends packets
// nobody asked for (DEVICE_LIST_UPDATED, on every connection, whenever its device list
// changes), and an answer may arrive after its request was given up on: the reply to a request
// is the next packet carrying the request's packet id, and every packet ahead of it is read
// and dropped.
#include <chrono>
#include <cstdint>
#include <optional>

#include "argb_hardware/openrgb_protocol.hpp"

namespace halvex::argb_hardware {

// At most this many other packets are passed over while waiting for a reply, each with a
// payload of at most OPENRGB_MAX_PASSED_PAYLOAD bytes; past either the reply counts as missing.
inline constexpr int OPENRGB_MAX_PASSED_PACKETS = 64;
inline constexpr std::uint32_t OPENRGB_MAX_PASSED_PAYLOAD = 1u << 20;

// The header of the next packet whose id is packet_id, its payload left in the stream; nothing
// when the stream fails, times out (each wait within the socket's time-out, everything by
// deadline, however slowly the bytes trickle in) or ends first, or a limit above is passed,
// and when a packet does not start with the magic "ORGB" (the peer does not speak the SDK).
std::optional<OpenRgbPacketHeader> read_openrgb_reply_header(int fd, std::uint32_t packet_id,
                                                             std::chrono::steady_clock::time_point deadline);

}  // namespace halvex::argb_hardware
