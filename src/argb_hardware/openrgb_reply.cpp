/*
 * Finds the reply to a request on an OpenRGB socket, reading headers one at a time under one
 * deadline. A header with the wanted id is returned with its payload still unread. Any other
 * packet is drained in 4 KiB chunks, as long as the count and size limits hold.
 */
#include "argb_hardware/openrgb_reply.hpp"

#include <algorithm>

#include "platform/tcp_client.hpp"

namespace halvex::argb_hardware {
namespace {

// Reads and discards size bytes in chunks of at most 4096. Any non-empty result from
// tcp_read_exact_until counts as a failure.
bool drop_payload(int fd, std::uint32_t size, std::chrono::steady_clock::time_point deadline) {
    unsigned char chunk[4096];
    while (size > 0) {
        const auto n = std::min<std::uint32_t>(size, sizeof chunk);
        if (!platform::tcp_read_exact_until(fd, chunk, n, deadline).empty()) return false;
        size -= n;
    }
    return true;
}

}  // namespace

std::optional<OpenRgbPacketHeader> read_openrgb_reply_header(int fd, std::uint32_t packet_id,
                                                             std::chrono::steady_clock::time_point deadline) {
    // passed runs from 0 to 64, so at most 65 headers are read: 64 skipped packets plus the reply.
    for (int passed = 0; passed <= OPENRGB_MAX_PASSED_PACKETS; ++passed) {
        unsigned char bytes[OPENRGB_HEADER_SIZE];
        if (!platform::tcp_read_exact_until(fd, bytes, sizeof bytes, deadline).empty()) return std::nullopt;
        if (!has_openrgb_magic(bytes)) return std::nullopt;
        const auto header = parse_header(bytes);
        if (header.packet_id == packet_id) return header;
        if (header.payload_size > OPENRGB_MAX_PASSED_PAYLOAD || !drop_payload(fd, header.payload_size, deadline))
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace halvex::argb_hardware
