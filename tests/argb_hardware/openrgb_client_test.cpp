// The OpenRGB SDK client against the fake SDK server: bytes on the wire, the cached
// connection, the custom-mode switch, reconnecting, and the schedule while no server answers.
#include "argb_hardware/openrgb_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "../platform/loopback_port.hpp"
#include "../platform/test_tree.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "platform/tcp_client.hpp"

using namespace halvex::argb_hardware;
namespace fake = halvex::fake_openrgb;
using halvex::test::RefusingPort;
using std::chrono::milliseconds;

namespace {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

const std::vector<RgbTriple> THREE = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
const std::string NAME_PACKET_HEX = "4f52474200000000320000001500000048616c766578204e617469766520456e67696e6500";
const std::string VERSION_REQUEST_HEX = "4f524742000000002800000004000000" "04000000";

struct Counted {
    int server_starts = 0;
};

OpenRgbLink link_to(std::uint16_t port, Counted& counted) {
    OpenRgbLink link;
    link.port = port;
    // Wide reply time-outs: a loaded machine must not turn a slow answer into a missing one.
    link.timings.handshake_io = milliseconds(1000);
    link.timings.request_io = milliseconds(1000);
    link.start_server = [&counted] { ++counted.server_starts; };
    return link;
}

std::vector<std::string> hex_packets(const fake::Server& server) {
    std::vector<std::string> out;
    for (const auto& p : server.packets()) out.push_back(hex(p.bytes()));
    return out;
}

}  // namespace

TEST(OpenRgbPackets, BytesOfEveryPacketWeSend) {
    struct Case {
        const char* name;
        std::string packet;
        std::string expected_hex;
    };
    const std::vector<Case> cases = {
        {"UPDATELEDS, 3 colours to device 2", build_update_leds(2, THREE),
         "4f52474202000000" "1a040000" "12000000" "12000000" "0300" "01020300" "04050600" "07080900"},
        {"UPDATEZONELEDS, zone 1 of device 2", build_update_zone_leds(2, 1, THREE),
         "4f52474202000000" "1b040000" "16000000" "16000000" "01000000" "0300" "01020300" "04050600" "07080900"},
        {"RESIZEZONE", build_resize_zone(7, 2, 144),
         "4f52474207000000" "e8030000" "08000000" "02000000" "90000000"},
        {"SETCUSTOMMODE", build_set_custom_mode(5), "4f52474205000000" "4c040000" "00000000"},
        {"REQUEST_PROTOCOL_VERSION", build_request_protocol_version(), VERSION_REQUEST_HEX},
        {"REQUEST_CONTROLLER_COUNT", build_request_controller_count(), "4f52474200000000" "00000000" "00000000"},
        {"REQUEST_CONTROLLER_DATA", build_request_controller_data(3), "4f52474203000000" "01000000" "04000000" "04000000"},
        {"UPDATELEDS, no colours", build_update_leds(2, {}), ""},
        {"UPDATEZONELEDS, no colours", build_update_zone_leds(2, 0, {}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.packet), c.expected_hex) << c.name;
    EXPECT_EQ(build_update_leds(2, THREE).size(), 34u);
    EXPECT_EQ(build_update_zone_leds(2, 1, THREE).size(), 38u);
}

TEST(OpenRgbPackets, ColourCountNeverOverflowsItsSixteenBits) {
    for (std::size_t n : {65535u, 65536u, 70000u}) {
        std::vector<RgbTriple> colours(n, RgbTriple{9, 8, 7});
        auto leds = build_update_leds(0, colours);
        auto zone = build_update_zone_leds(0, 0, colours);
        const std::size_t sent = std::min<std::size_t>(n, 65535);
        ASSERT_EQ(leds.size(), 22 + 4 * sent) << n;
        ASSERT_EQ(zone.size(), 26 + 4 * sent) << n;
        auto* l = reinterpret_cast<const unsigned char*>(leds.data());
        auto* z = reinterpret_cast<const unsigned char*>(zone.data());
        EXPECT_EQ(read_u16(l + 20), sent);
        EXPECT_EQ(read_u32(l + 12), 4 * sent + 6);
        EXPECT_EQ(read_u32(l + 16), 4 * sent + 6);
        EXPECT_EQ(read_u16(z + 24), sent);
        EXPECT_EQ(read_u32(z + 12), 4 * sent + 10);
    }
}

// The fake server holds packets to the size checks of a real one, so a packet of ours whose
// sizes disagree loses its connection in the tests as it would against a real server.
TEST(FakeOpenRgbServer, ClosesTheConnectionOnAPacketWhoseSizesDisagree) {
    std::string leds_off = build_update_leds(2, THREE);
    leds_off[16] = 0x11;  // data size 17 against a payload of 18
    std::string zone_off = build_update_zone_leds(2, 1, THREE);
    zone_off[16] = 0x17;  // 23 against 22
    std::string short_resize;
    append_header(short_resize, {6, openrgb_packet::RGBCONTROLLER_RESIZEZONE, 4});
    append_u32(short_resize, 0);
    struct Case {
        const char* name;
        std::string packet;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"UPDATELEDS as built", build_update_leds(2, THREE), true},
        {"UPDATEZONELEDS as built", build_update_zone_leds(2, 1, THREE), true},
        {"RESIZEZONE as built", build_resize_zone(6, 0, 30), true},
        {"SETCUSTOMMODE as built", build_set_custom_mode(2), true},
        {"UPDATELEDS, data size off by one", leds_off, false},
        {"UPDATEZONELEDS, data size off by one", zone_off, false},
        {"RESIZEZONE of 4 bytes", short_resize, false},
    };
    for (const auto& c : cases) {
        fake::Server server({});
        auto connected = halvex::platform::tcp_connect("127.0.0.1", server.port(), milliseconds(20000));
        auto* fd = std::get_if<halvex::platform::UniqueFd>(&connected);
        ASSERT_TRUE(fd) << c.name;
        halvex::platform::tcp_set_timeouts(fd->get(), milliseconds(20000));
        ASSERT_EQ(halvex::platform::tcp_write_all(fd->get(), c.packet + build_request_controller_count()), "");
        unsigned char reply[OPENRGB_HEADER_SIZE + 4];
        EXPECT_EQ(halvex::platform::tcp_read_exact(fd->get(), reply, sizeof reply).empty(), c.kept) << c.name;
    }
}

TEST(OpenRgbClient, HandshakeThenCustomModeOnceThenColoursOnOneConnection) {
    fake::Server server({});
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));

    EXPECT_EQ(client.openrgb_update_leds(2, THREE), std::nullopt);
    EXPECT_EQ(client.openrgb_update_leds(2, THREE), std::nullopt);
    EXPECT_EQ(client.openrgb_update_leds(1, THREE), std::nullopt);      // index 1 is switched like any other
    EXPECT_EQ(client.openrgb_resize_zone(6, 0, 30), std::nullopt);      // a resize switches nothing
    EXPECT_EQ(client.openrgb_update_zone_leds(2, 1, THREE), std::nullopt);
    client.reset_openrgb_custom_modes();
    EXPECT_EQ(client.openrgb_update_leds(2, THREE), std::nullopt);
    EXPECT_EQ(client.openrgb_update_leds(1, {}), std::nullopt);         // nothing to send
    ASSERT_TRUE(server.wait_for_packets(11));

    const std::string leds = hex(build_update_leds(2, THREE));
    const std::string custom2 = hex(build_set_custom_mode(2));
    EXPECT_EQ(hex_packets(server),
              (std::vector<std::string>{NAME_PACKET_HEX, VERSION_REQUEST_HEX, custom2, leds, leds,
                                        hex(build_set_custom_mode(1)), hex(build_update_leds(1, THREE)),
                                        hex(build_resize_zone(6, 0, 30)),
                                        hex(build_update_zone_leds(2, 1, THREE)), custom2, leds}));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(counted.server_starts, 0);
    auto set = client.OPENRGB_CUSTOM_MODE_SET.lock();
    EXPECT_EQ(*set, std::set<std::uint32_t>{2});
}

TEST(OpenRgbClient, ManyPacketsShareOneConnectionAndOneHandshake) {
    fake::Server server({});
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(client.openrgb_update_leds(1, THREE), std::nullopt);
    // The handshake's two, the switch to the custom mode, the 200 updates: the sends return
    // before the server has read them all.
    ASSERT_TRUE(server.wait_for_packets(203));
    EXPECT_EQ(server.connections(), 1);
    auto ids = server.packet_ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 50u), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1050u), 200);
}

TEST(OpenRgbClient, AfterTheServerDropsTheConnectionTheNextPacketReconnectsAndArrives) {
    fake::Options options;
    options.drop_after_packets = 4;  // name, version request, custom mode, first colours
    fake::Server server(options);
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    ASSERT_EQ(client.openrgb_update_leds(3, THREE), std::nullopt);
    ASSERT_TRUE(server.wait_for_dropped(1));

    const std::vector<RgbTriple> next = {{200, 100, 50}};
    ASSERT_EQ(client.openrgb_update_leds(3, next), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(7));
    auto packets = server.packets();
    ASSERT_EQ(packets.size(), 7u);
    EXPECT_EQ(server.connections(), 2);
    // A new handshake on the second connection, then the packet; no second custom-mode switch.
    EXPECT_EQ(packets[4].connection, 2);
    EXPECT_EQ(hex(packets[4].bytes()), NAME_PACKET_HEX);
    EXPECT_EQ(hex(packets[5].bytes()), VERSION_REQUEST_HEX);
    EXPECT_EQ(hex(packets[6].bytes()), hex(build_update_leds(3, next)));
    EXPECT_EQ(counted.server_starts, 0);
}

// A server whose device list changed made its controllers anew, in the modes their hardware
// came up in: after its notice every device is switched again before its next colours, on the
// same connection; without a notice nothing is switched twice.
TEST(OpenRgbClient, ADeviceListNoticeSwitchesEveryDeviceAgain) {
    fake::Server server({});
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    ASSERT_EQ(client.openrgb_update_leds(2, THREE), std::nullopt);
    ASSERT_EQ(client.openrgb_update_leds(3, THREE), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(6));

    server.notify_device_list_changed();
    auto held = client.held_connection([] { return false; });
    ASSERT_TRUE(held && *held);
    // Taken in as the connection watch takes it (a guard against hangs, not a timing check).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool notice = false;
    while (!notice && std::chrono::steady_clock::now() < deadline) {
        auto check = client.check_connection((*held)->number, [] { return false; });
        ASSERT_TRUE(check && !check->closed);
        notice = check->notice;
        if (!notice) std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(notice);
    ASSERT_EQ(client.openrgb_update_leds(3, THREE), std::nullopt);
    ASSERT_EQ(client.openrgb_update_leds(2, THREE), std::nullopt);
    ASSERT_EQ(client.openrgb_update_leds(2, THREE), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(11));

    const std::string custom2 = hex(build_set_custom_mode(2)), custom3 = hex(build_set_custom_mode(3));
    const std::string leds2 = hex(build_update_leds(2, THREE)), leds3 = hex(build_update_leds(3, THREE));
    EXPECT_EQ(hex_packets(server), (std::vector<std::string>{NAME_PACKET_HEX, VERSION_REQUEST_HEX, custom2, leds2, custom3,
                                                             leds3, custom3, leds3, custom2, leds2, leds2}));
    EXPECT_EQ(server.connections(), 1);
}

TEST(OpenRgbClient, VersionRepliesOfAnySizeStillGiveAWorkingConnection) {
    for (std::uint32_t size : {0u, 1u, 1023u, 1024u, 5000u}) {
        fake::Options options;
        options.version_payload_size = size;
        fake::Server server(options);
        Counted counted;
        OpenRgbClient client(link_to(server.port(), counted));
        EXPECT_EQ(client.openrgb_resize_zone(4, 1, 20), std::nullopt) << size;
        EXPECT_EQ(client.openrgb_resize_zone(4, 1, 21), std::nullopt) << size;
        ASSERT_TRUE(server.wait_for_packets(4)) << size;
        EXPECT_EQ(server.connections(), 1) << size;
    }
}

// A peer counts as a server only once it has answered the version request as the SDK does:
// one that stays silent, closes at once, resets, or answers in another protocol takes no
// packet, and the link hears that no server answered.
TEST(OpenRgbClient, PeersThatGiveNoSdkAnswerAreNoServer) {
    enum class Peer { Silent, Closes, Resets, AnswersHttp };
    for (const Peer kind : {Peer::Silent, Peer::Closes, Peer::Resets, Peer::AnswersHttp}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::atomic<int> received{0};
        std::unique_ptr<fake::SdkListener> listener;
        listener = std::make_unique<fake::SdkListener>(0, milliseconds(0), [&](int fd, int) {
            if (kind == Peer::Resets) halvex::platform::tcp_set_abortive_close(fd);
            if (kind == Peer::Silent || kind == Peer::AnswersHttp) {
                char bytes[512];
                ssize_t n;
                while ((n = ::recv(fd, bytes, sizeof bytes, 0)) > 0) {
                    received += static_cast<int>(n);
                    if (kind == Peer::AnswersHttp)
                        (void)::send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", 47, MSG_NOSIGNAL);
                }
            }
            listener->close_connection(fd);
        });
        Counted counted;
        OpenRgbLink link = link_to(listener->port(), counted);
        link.timings.handshake_io = milliseconds(300);
        std::vector<bool> answered;
        link.handshake_done = [&answered](bool a) { answered.push_back(a); };
        OpenRgbClient client(link);
        EXPECT_NE(client.openrgb_resize_zone(0, 0, 8), std::nullopt);
        EXPECT_EQ(answered, std::vector<bool>{false});
        // The name and the version request at most: 37 + 20 bytes; the resize never went out.
        EXPECT_LE(received.load(), 57);
        listener->stop();
    }
    // The silent fake server: the same.
    fake::Options options;
    options.answer_version = false;
    fake::Server server(options);
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    EXPECT_NE(client.openrgb_resize_zone(0, 0, 8), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(2));
    EXPECT_EQ(server.packet_ids(), (std::vector<std::uint32_t>{50, 40}));
}

// Connections the client ends while the server is up close in order, never with a reset: the
// held one when it is dropped, and those of an enumeration.
TEST(OpenRgbClient, ConnectionsTheClientEndsItselfCloseInOrder) {
    std::mutex mutex;
    std::map<int, std::string> closed;
    fake::Options options;
    fake::ControllerSpec strip;
    strip.type = 4;
    strip.name = "Strip";
    strip.zones = {{"Strip zone", 1, 1, 60, 3}};
    options.controllers = {strip, strip};
    options.on_connection = [&](int number, const char* event) {
        std::lock_guard lock(mutex);
        if (std::string(event) != "accepted") closed[number] = event;
    };
    fake::Server server(options);
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    ASSERT_EQ(client.openrgb_resize_zone(0, 0, 8), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(3));
    client.drop_connection();
    ASSERT_TRUE(enumerate_openrgb_devices(client.link()));
    auto all_closed = [&] {
        std::lock_guard lock(mutex);
        return closed.size() >= 4u;  // the held one, the count's and one per controller
    };
    ASSERT_TRUE(halvex::test::wait_until(all_closed));
    std::lock_guard lock(mutex);
    for (const auto& [number, by] : closed) EXPECT_EQ(by, "client-fin") << "connection " << number;
}

// A connection closed while the server's reply is still on its way is closed in order all the
// same: the reply is taken in after this side's FIN, so that none of it meets a closed socket
// (whose reset would end a real server in its next write).
TEST(OpenRgbClient, AConnectionClosedWhileAReplyIsOnItsWayIsClosedInOrder) {
    std::mutex mutex;
    std::vector<std::string> closed;
    fake::Options options;
    fake::ControllerSpec strip;
    strip.type = 4;
    strip.name = "Strip";
    strip.zones = {{"Strip zone", 1, 1, 60, 3}};
    options.controllers = {strip};
    options.controller_replies = {{0, fake::ReplyShape::Late}};
    options.late_delay = milliseconds(100);
    options.on_connection = [&](int, const char* event) {
        std::lock_guard lock(mutex);
        if (std::string(event) != "accepted") closed.emplace_back(event);
    };
    fake::Server server(options);
    auto connected = halvex::platform::tcp_connect("127.0.0.1", server.port(), milliseconds(2000));
    ASSERT_TRUE(std::holds_alternative<halvex::platform::UniqueFd>(connected));
    auto& fd = std::get<halvex::platform::UniqueFd>(connected);
    ASSERT_EQ(halvex::platform::tcp_write_all(fd.get(), build_request_controller_data(0)), "");
    ASSERT_TRUE(server.wait_for_packets(1));
    halvex::platform::tcp_close_connection(std::move(fd), milliseconds(5000));
    ASSERT_TRUE(halvex::test::wait_until([&] {
        std::lock_guard lock(mutex);
        return !closed.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(closed, std::vector<std::string>{"client-fin"});
}

// A second reading of the controllers goes over the connection the client holds, whatever the
// server sends unasked ahead of the replies, and makes no connection of its own.
TEST(OpenRgbClient, AReReadOfTheControllersUsesTheHeldConnection) {
    fake::Options options;
    fake::ControllerSpec strip;
    strip.type = 4;
    strip.name = "Strip";
    strip.zones = {{"Strip zone", 1, 1, 60, 3}};
    fake::ControllerSpec ring = strip;
    ring.name = "Ring";
    ring.zones = {{"Ring zone", 1, 8, 8, 8}};
    options.controllers = {strip, ring};
    options.notices_before_replies = 2;
    fake::Server server(options);
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    EXPECT_FALSE(reread_openrgb_devices(client)) << "no connection held yet";
    EXPECT_EQ(server.connections(), 0);
    ASSERT_EQ(client.openrgb_resize_zone(0, 0, 10), std::nullopt);
    for (int round = 0; round < 3; ++round) {
        auto devices = reread_openrgb_devices(client);
        ASSERT_TRUE(devices) << round;
        ASSERT_EQ(devices->size(), 2u);
        EXPECT_EQ((*devices)[0].name, "Strip");
        EXPECT_EQ((*devices)[0].led_count, 10u);  // as the server holds it since the resize
        EXPECT_EQ((*devices)[1].name, "Ring");
    }
    // The connection stays in step: the next packet goes out on it.
    ASSERT_EQ(client.openrgb_resize_zone(0, 0, 12), std::nullopt);
    ASSERT_TRUE(halvex::test::wait_until([&] { return server.zone_leds(0) == std::vector<std::uint32_t>{12}; }));
    EXPECT_EQ(server.connections(), 1);
}

// The retry schedule, on a clock and a connector the test controls.
TEST(OpenRgbClient, NoServerFollowsTheRetryScheduleThenAnswersTheLastConnectError) {
    std::vector<milliseconds> connects, sleeps;
    Counted counted;
    OpenRgbLink link = link_to(1, counted);
    link.connect = [&](const std::string&, std::uint16_t, milliseconds t) -> halvex::platform::ConnectResult {
        connects.push_back(t);
        return std::string(connects.size() == 32 ? "Connection refused (last)" : "Connection refused");
    };
    link.sleep = [&](milliseconds d) { sleeps.push_back(d); };
    OpenRgbClient client(link);

    EXPECT_EQ(client.openrgb_resize_zone(0, 0, 1), std::optional<std::string>("Connection refused (last)"));
    ASSERT_EQ(connects.size(), 32u);
    EXPECT_EQ(connects.front(), milliseconds(50));
    EXPECT_EQ(std::count(connects.begin(), connects.end(), milliseconds(100)), 30);
    EXPECT_EQ(connects.back(), milliseconds(300));
    EXPECT_EQ(sleeps, std::vector<milliseconds>(30, milliseconds(200)));
    EXPECT_EQ(counted.server_starts, 30);  // before every retry

    milliseconds total{0};
    for (auto d : connects) total += d;
    for (auto d : sleeps) total += d;
    EXPECT_EQ(total, milliseconds(9350));
}

// A send answers the connection it went out on (or the one held when it could not go out), by
// the count of connections made: the custom-mode switch is recorded for that connection only,
// not for one another thread made meanwhile.
TEST(OpenRgbClient, ASendAnswersTheConnectionItWentOutOn) {
    auto first = std::make_unique<fake::Server>(fake::Options{});
    fake::Server second({});
    std::atomic<std::uint16_t> port{first->port()};
    Counted counted;
    OpenRgbLink link = link_to(0, counted);
    link.connect = [&port](const std::string& host, std::uint16_t, milliseconds timeout) {
        return halvex::platform::tcp_connect(host, port.load(), timeout);
    };
    link.sleep = [](milliseconds) {};
    link.timings.retry_attempts = 2;
    OpenRgbClient client(link);
    const std::string packet = build_set_custom_mode(4);

    std::uint64_t went_on = 99;
    EXPECT_EQ(client.send_openrgb_packet_on(packet, &went_on), std::nullopt);
    EXPECT_EQ(went_on, 1u);
    EXPECT_EQ(client.send_openrgb_packet_on(packet, &went_on), std::nullopt);
    EXPECT_EQ(went_on, 1u);
    ASSERT_TRUE(first->wait_for_packets(4));

    // The server goes, and nobody listens: the send fails, and the lost connection is still the
    // last one made.
    first.reset();
    const RefusingPort refusing;
    port = refusing.port;
    EXPECT_TRUE(client.send_openrgb_packet_on(packet, &went_on).has_value());
    EXPECT_EQ(went_on, 1u);

    // Another server: the send makes the second connection and goes out on it.
    port = second.port();
    EXPECT_EQ(client.send_openrgb_packet_on(packet, &went_on), std::nullopt);
    EXPECT_EQ(went_on, 2u);
    ASSERT_TRUE(second.wait_for_packets(3));
    EXPECT_EQ(hex(second.packets()[2].bytes()), hex(packet));
}

TEST(OpenRgbClient, CustomModeIsRecordedEvenWhenItsSendFails) {
    Counted counted;
    OpenRgbLink link = link_to(1, counted);
    link.connect = [](const std::string&, std::uint16_t, milliseconds) -> halvex::platform::ConnectResult {
        return std::string("Connection refused");
    };
    link.sleep = [](milliseconds) {};
    OpenRgbClient client(link);
    EXPECT_EQ(client.openrgb_update_leds(5, THREE), std::optional<std::string>("Connection refused"));
    EXPECT_EQ(*client.OPENRGB_CUSTOM_MODE_SET.lock(), std::set<std::uint32_t>{5});
    EXPECT_EQ(counted.server_starts, 60);  // before every retry, for the switch and for the colours
}

// The real clock and connector, on a short schedule (the schedule itself is proved above): the
// send gives up only after every pause was slept, with the refusal of the real port.
TEST(OpenRgbClient, NoServerFailsAfterTheRealRetryTime) {
    halvex::test::RefusingPort refusing;
    Counted counted;
    OpenRgbLink link = link_to(refusing.port, counted);
    link.timings.retry_attempts = 5;
    link.timings.retry_sleep = milliseconds(40);
    OpenRgbClient client(link);
    const auto start = std::chrono::steady_clock::now();
    auto result = client.openrgb_resize_zone(0, 0, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Connection refused");
    EXPECT_GE(elapsed, 5 * milliseconds(40));  // a lower bound: sleeps never end early
    EXPECT_EQ(counted.server_starts, 5);         // asked for before every retry
}

TEST(OpenRgbClient, AServerThatStartsListeningOneSecondInReceivesThePacket) {
    fake::Options options;
    options.listen_delay = milliseconds(1000);
    fake::Server server(options);
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    EXPECT_EQ(client.openrgb_resize_zone(2, 0, 12), std::nullopt);
    ASSERT_TRUE(server.wait_for_packets(3));
    EXPECT_EQ(hex(server.packets()[2].bytes()), hex(build_resize_zone(2, 0, 12)));
    EXPECT_GE(counted.server_starts, 1);  // before every retry until it listened
}

TEST(OpenRgbClient, PoisonedLocks) {
    fake::Server server({});
    Counted counted;
    OpenRgbClient client(link_to(server.port(), counted));
    client.OPENRGB_CUSTOM_MODE_SET.poison_for_test();
    EXPECT_EQ(client.openrgb_update_leds(4, THREE), std::nullopt);  // the colours still go out, unswitched
    ASSERT_TRUE(server.wait_for_packets(3));
    EXPECT_EQ(server.packet_ids(), (std::vector<std::uint32_t>{50, 40, 1050}));

    client.OPENRGB_SOCKET.poison_for_test();
    EXPECT_EQ(client.openrgb_resize_zone(4, 0, 1), std::optional<std::string>("poisoned lock: another task failed inside"));
}
