#include "argb_hardware/openrgb_handshake.hpp"

#include <algorithm>
#include <cstring>

#include "argb_hardware/openrgb_protocol.hpp"
#include "argb_hardware/openrgb_reply.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::argb_hardware {

namespace {

constexpr const char* VERSION_REPLY_UNREAD_TEXT = "OpenRGB version reply could not be read whole";
constexpr const char* NO_SDK_ANSWER_TEXT = "No OpenRGB SDK answer to the version request: no OpenRGB server took the connection";

// Reads a version answer's whole payload, keeping its first four bytes (the server's version);
// false when the stream fails or ends first. Nothing of it is left in the stream, so the next
// reply on the connection is read from its own start.
bool read_version_payload(int fd, std::uint32_t size, unsigned char (&version)[4],
                          std::chrono::steady_clock::time_point deadline) {
    unsigned char chunk[4096];
    std::uint32_t taken = 0;
    while (taken < size) {
        const auto n = std::min<std::uint32_t>(size - taken, sizeof chunk);
        if (!platform::tcp_read_exact_until(fd, chunk, n, deadline).empty()) return false;
        if (taken < sizeof version) std::memcpy(version + taken, chunk, std::min<std::uint32_t>(n, sizeof version - taken));
        taken += n;
    }
    return true;
}

}  // namespace

std::variant<platform::UniqueFd, std::string> openrgb_handshake(platform::UniqueFd socket, milliseconds io_timeout,
                                                                std::chrono::steady_clock::time_point deadline,
                                                                std::uint32_t* agreed_version) {
    const int fd = socket.get();
    auto fail = [&socket](std::string text) {
        platform::tcp_close_connection(std::move(socket));
        return text;
    };
    if (agreed_version) *agreed_version = OPENRGB_PROTOCOL_VERSION;
    platform::tcp_set_timeouts(fd, io_timeout);
    std::string name_header;
    append_header(name_header, {0, openrgb_packet::SET_CLIENT_NAME, static_cast<std::uint32_t>(OPENRGB_CLIENT_NAME.size())});
    if (auto err = platform::tcp_write_all(fd, name_header); !err.empty()) return fail(err);
    if (auto err = platform::tcp_write_all(fd, OPENRGB_CLIENT_NAME); !err.empty()) return fail(err);
    (void)platform::tcp_write_all(fd, build_request_protocol_version());
    const auto reply = read_openrgb_reply_header(fd, openrgb_packet::REQUEST_PROTOCOL_VERSION, deadline);
    // Silence, an end, a reset or bytes of another protocol: whatever took the connection is
    // no OpenRGB server.
    if (!reply) return fail(NO_SDK_ANSWER_TEXT);
    // Like any reply, the answer is read whole or the connection is given up: a payload left
    // partly unread would be taken for the header of the next reply.
    const auto size = reply->payload_size;
    unsigned char version[4] = {};
    if (size > OPENRGB_MAX_PASSED_PAYLOAD || !read_version_payload(fd, size, version, deadline))
        return fail(VERSION_REPLY_UNREAD_TEXT);
    if (size >= 4 && agreed_version) *agreed_version = std::min(read_u32(version), OPENRGB_PROTOCOL_VERSION);
    return socket;
}

std::variant<platform::UniqueFd, std::string> openrgb_handshake_on(const OpenRgbLink& link, platform::UniqueFd socket,
                                                                   std::chrono::steady_clock::time_point deadline,
                                                                   std::uint32_t* agreed_version) {
    platform::tcp_set_no_delay(socket.get());
    auto shaken = openrgb_handshake(std::move(socket), link.timings.handshake_io, deadline, agreed_version);
    link.note_handshake(std::holds_alternative<platform::UniqueFd>(shaken));
    return shaken;
}

}  // namespace halvex::argb_hardware
