// The OpenRGB handshake reads the server's version answer whole, whatever its size, so that the
// next reply on the connection is read from its own start: against a scripted peer on a socket
// pair (every byte chosen by the test) and against the fake SDK server.
#include "argb_hardware/openrgb_handshake.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_hardware/openrgb_reply.hpp"
#include "platform/tcp_client.hpp"

using namespace halvex::argb_hardware;
namespace fake = halvex::fake_openrgb;
using halvex::platform::UniqueFd;
using std::chrono::milliseconds;

namespace {

std::string packet(std::uint32_t device, std::uint32_t id, const std::string& payload) {
    std::string out;
    append_header(out, {device, id, static_cast<std::uint32_t>(payload.size())});
    return out + payload;
}

// A version answer of `size` bytes: the version, then bytes that look like the header of a
// controller-count reply announcing 7 controllers, repeated to the end.
std::string version_payload(std::uint32_t version, std::size_t size) {
    std::string body;
    append_u32(body, version);
    std::string decoy = packet(0, openrgb_packet::REQUEST_CONTROLLER_COUNT, "");
    append_u32(decoy, 7);
    while (body.size() < size) body += decoy;
    body.resize(size);
    return body;
}

// A deadline no exchange of these tests comes near.
std::chrono::steady_clock::time_point far_deadline() { return std::chrono::steady_clock::now() + std::chrono::minutes(5); }

struct Pair {
    UniqueFd ours, peer;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = UniqueFd(fds[0]);
        peer = UniqueFd(fds[1]);
    }
    void send(const std::string& bytes) { ASSERT_EQ(halvex::platform::tcp_write_all(peer.get(), bytes), ""); }
};

}  // namespace

// The answer is followed by the reply to the next request: that reply, not bytes from inside
// the answer, is what the next read finds.
TEST(OpenRgbHandshake, TheVersionAnswerIsReadWholeAtAnySize) {
    for (std::uint32_t size : {0u, 1u, 4u, 1023u, 1024u, 4095u, 4096u, 4097u, 70000u}) {
        SCOPED_TRACE(size);
        Pair pair;
        std::string count_reply;
        append_u32(count_reply, 2);
        // Sent by a thread: larger answers do not fit the socket's buffer at once.
        std::thread peer([&] {
            pair.send(packet(0, openrgb_packet::REQUEST_PROTOCOL_VERSION, version_payload(3, size)) +
                      packet(0, openrgb_packet::REQUEST_CONTROLLER_COUNT, count_reply));
        });
        std::uint32_t agreed = 0;
        auto shaken = openrgb_handshake(std::move(pair.ours), milliseconds(5000), far_deadline(), &agreed);
        peer.join();
        ASSERT_TRUE(std::holds_alternative<UniqueFd>(shaken));
        EXPECT_EQ(agreed, size >= 4 ? 3u : OPENRGB_PROTOCOL_VERSION);
        const int fd = std::get<UniqueFd>(shaken).get();
        auto next = read_openrgb_reply_header(fd, openrgb_packet::REQUEST_CONTROLLER_COUNT, far_deadline());
        ASSERT_TRUE(next);
        ASSERT_EQ(next->payload_size, 4u);
        unsigned char body[4];
        ASSERT_EQ(halvex::platform::tcp_read_exact(fd, body, 4), "");
        EXPECT_EQ(read_u32(body), 2u);
    }
}

// An answer that cannot be read whole leaves the connection out of step: the handshake fails
// instead of handing it on.
TEST(OpenRgbHandshake, AnAnswerThatCannotBeReadWholeFailsTheHandshake) {
    {
        Pair pair;  // cut short: 5000 announced, 100 sent, then the peer closes
        std::string answer = packet(0, openrgb_packet::REQUEST_PROTOCOL_VERSION, version_payload(4, 5000));
        pair.send(answer.substr(0, OPENRGB_HEADER_SIZE + 100));
        ::shutdown(pair.peer.get(), SHUT_WR);
        auto shaken = openrgb_handshake(std::move(pair.ours), milliseconds(5000), far_deadline());
        ASSERT_TRUE(std::holds_alternative<std::string>(shaken));
        EXPECT_EQ(std::get<std::string>(shaken), "OpenRGB version reply could not be read whole");
    }
    {
        Pair pair;  // announces more than any reply may pass over; nothing of it is read
        std::string header;
        append_header(header, {0, openrgb_packet::REQUEST_PROTOCOL_VERSION, OPENRGB_MAX_PASSED_PAYLOAD + 1});
        pair.send(header + "\x04\x00\x00\x00");
        auto shaken = openrgb_handshake(std::move(pair.ours), milliseconds(5000), far_deadline());
        EXPECT_TRUE(std::holds_alternative<std::string>(shaken));
    }
}

// The whole enumeration (handshake, then the count and data requests on the same connection)
// against the fake server, whose version answer is padded with zero bytes: a zero header left
// in the stream would be taken for an empty count reply.
TEST(OpenRgbHandshake, EnumerationWorksAfterLongVersionAnswers) {
    fake::ControllerSpec strip;
    strip.type = 4;
    strip.name = "Strip";
    strip.zones = {{"Strip zone", 1, 1, 30, 12}};
    for (std::uint32_t size : {1024u, 5000u, OPENRGB_MAX_PASSED_PAYLOAD}) {
        SCOPED_TRACE(size);
        fake::Options options;
        options.version_payload_size = size;
        options.descriptions = {fake::describe_controller(strip)};
        fake::Server server(options);
        OpenRgbLink link;
        link.port = server.port();
        link.timings.handshake_io = milliseconds(2000);
        link.timings.request_io = milliseconds(2000);
        link.start_server = [] {};
        auto devices = enumerate_openrgb_devices(link);
        ASSERT_TRUE(devices);
        ASSERT_EQ(devices->size(), 1u);
        EXPECT_EQ((*devices)[0].name, "Strip");
        EXPECT_EQ((*devices)[0].led_count, 12u);
    }
}
