#include "argb_hardware/openrgb_handshake.hpp"

#include <algorithm>
#include <vector>

#include "argb_hardware/openrgb_protocol.hpp"
#include "argb_hardware/openrgb_reply.hpp"

namespace halvex::argb_hardware {

namespace {
// Version answers larger than this are left unread.
constexpr std::uint32_t kMaxVersionReply = 1023;
}  // namespace

std::variant<platform::UniqueFd, std::string> openrgb_handshake(platform::UniqueFd socket, milliseconds io_timeout,
                                                                std::uint32_t* agreed_version) {
    const int fd = socket.get();
    if (agreed_version) *agreed_version = OPENRGB_PROTOCOL_VERSION;
    platform::tcp_set_timeouts(fd, io_timeout);
    std::string name_header;
    append_header(name_header, {0, openrgb_packet::SET_CLIENT_NAME, static_cast<std::uint32_t>(OPENRGB_CLIENT_NAME.size())});
    if (auto err = platform::tcp_write_all(fd, name_header); !err.empty()) return err;
    if (auto err = platform::tcp_write_all(fd, OPENRGB_CLIENT_NAME); !err.empty()) return err;
    (void)platform::tcp_write_all(fd, build_request_protocol_version());
    const auto reply = read_openrgb_reply_header(fd, openrgb_packet::REQUEST_PROTOCOL_VERSION);
    if (!reply) return socket;
    const auto size = reply->payload_size;
    if (size >= 1 && size <= kMaxVersionReply) {
        unsigned char payload[kMaxVersionReply];
        const bool read = platform::tcp_read_exact(fd, payload, size).empty();
        if (read && size >= 4 && agreed_version)
            *agreed_version = std::min(read_u32(payload), OPENRGB_PROTOCOL_VERSION);
    }
    return socket;
}

}  // namespace halvex::argb_hardware
