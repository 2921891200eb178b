#include "argb_hardware/openrgb_handshake.hpp"

#include <vector>

#include "argb_hardware/openrgb_protocol.hpp"

namespace halvex::argb_hardware {

namespace {
// Version answers larger than this are left unread.
constexpr std::uint32_t kMaxVersionReply = 1023;
}  // namespace

std::variant<platform::UniqueFd, std::string> openrgb_handshake(platform::UniqueFd socket, milliseconds io_timeout) {
    const int fd = socket.get();
    platform::tcp_set_timeouts(fd, io_timeout);
    std::string name_header;
    append_header(name_header, {0, openrgb_packet::SET_CLIENT_NAME, static_cast<std::uint32_t>(OPENRGB_CLIENT_NAME.size())});
    if (auto err = platform::tcp_write_all(fd, name_header); !err.empty()) return err;
    if (auto err = platform::tcp_write_all(fd, OPENRGB_CLIENT_NAME); !err.empty()) return err;
    (void)platform::tcp_write_all(fd, build_request_protocol_version());
    unsigned char header[OPENRGB_HEADER_SIZE];
    if (!platform::tcp_read_exact(fd, header, sizeof header).empty()) return socket;
    const auto size = parse_header(header).payload_size;
    if (size >= 1 && size <= kMaxVersionReply) {
        unsigned char payload[kMaxVersionReply];
        (void)platform::tcp_read_exact(fd, payload, size);
    }
    return socket;
}

}  // namespace halvex::argb_hardware
