// The OpenRGB connection watch against the fake SDK server (which binds without SO_REUSEADDR,
// as a real one does): a server that closes is noticed with nothing sent and its port is free
// at once; a server that comes is found and handed on; what a server sends unasked is read as
// it comes, however large, and what is not the SDK loses the connection as a close does; while
// the watch looks for a server no send waits for one; and the watch's own schedule (which a
// peer that answers and then closes does not start over), its start of the internal server,
// and its stop.
#include "argb_hardware/openrgb_connection_watch.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "hostile_openrgb_peer.hpp"
#include "openrgb_strip_peer.hpp"
#include "../platform/loopback_port.hpp"
#include "../platform/test_tree.hpp"

namespace halvex::argb_hardware::connection_watch_test {
namespace {

namespace fake = fake_openrgb;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

fake::Options strip_server(std::uint16_t port = 0) { return test::server_layout({test::strip_controller(3)}, port); }
OpenRgbLink link_to(std::uint16_t port) { return test::link_without_retries(port); }

std::vector<RgbTriple> colours(std::size_t n) { return std::vector<RgbTriple>(n, RgbTriple{9, 8, 7}); }

// What the watch told its owner.
struct Told {
    std::atomic<int> answered{0}, notices{0}, asked{0};
    std::mutex mutex;
    std::vector<Clock::time_point> asks;
    std::vector<Clock::time_point> ask_times() {
        std::lock_guard lock(mutex);
        return asks;
    }
};

OpenRgbWatchHooks hooks_into(Told& told) {
    OpenRgbWatchHooks hooks;
    hooks.server_answered = [&told] { ++told.answered; };
    hooks.device_list_changed = [&told] { ++told.notices; };
    hooks.ask_for_server = [&told] {
        std::lock_guard lock(told.mutex);
        told.asks.push_back(Clock::now());
        ++told.asked;
        return false;
    };
    return hooks;
}

// A client on the link, watched, its watch started; the watch tells `told`.
struct WatchedClient {
    OpenRgbClient client;
    Told told;
    OpenRgbConnectionWatch watch;
    explicit WatchedClient(OpenRgbLink link, milliseconds first_pause = kOpenRgbLookPause,
                           milliseconds pause_limit = kOpenRgbLookPauseLimit,
                           const std::function<void(OpenRgbWatchHooks&)>& adjust = {})
        : client(std::move(link)), watch(client, adjusted(told, adjust), first_pause, pause_limit) {
        EXPECT_TRUE(watch.start());
    }
    static OpenRgbWatchHooks adjusted(Told& told, const std::function<void(OpenRgbWatchHooks&)>& adjust) {
        OpenRgbWatchHooks hooks = hooks_into(told);
        if (adjust) adjust(hooks);
        return hooks;
    }
};

// Takes every connection and never says a word: a handshake with it runs to its deadline.
struct SilentAcceptor {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    std::atomic<int> accepted{0};
    std::atomic<bool> stopping{false};
    std::vector<int> taken;
    std::thread thread;
    SilentAcceptor() {
        port = test::bind_any_loopback_port(fd);
        ::listen(fd, 16);
        thread = std::thread([this] {
            while (!stopping) {
                const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                if (stopping) {
                    ::close(c);
                    break;
                }
                taken.push_back(c);
                ++accepted;
            }
        });
    }
    ~SilentAcceptor() {
        stopping = true;
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        for (int c : taken) ::close(c);
        ::close(fd);
    }
};

TEST(OpenRgbConnectionWatch, AServerThatClosesIsLetGoWithNothingSentAndItsPortBindsAtOnce) {
    auto first = std::make_unique<fake::Server>(strip_server());
    const std::uint16_t port = first->port();
    WatchedClient w(link_to(port), milliseconds(20), milliseconds(160));
    OpenRgbClient& client = w.client;
    Told& told = w.told;
    ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    ASSERT_TRUE(first->wait_for_packets(4));  // the handshake's two, the switch, the colours

    // The server goes while the program sends nothing: the watch resets the connection at once
    // and looks for a server.
    first->stop();
    ASSERT_TRUE(test::wait_until([&] { return client.looking(); })) << "the closed connection was not noticed";
    // Its side of the connection is gone with ours: a new server binds the port at the first try.
    fake::Server second(strip_server(port));
    ASSERT_TRUE(second.bound()) << "the port stayed taken";

    // The watch finds it and hands it on; the next send goes out on the watch's connection,
    // switching the strip again (the new server came up in the strip's own mode).
    ASSERT_TRUE(test::wait_until([&] { return told.answered.load() == 1; }));
    EXPECT_FALSE(client.looking());
    ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    ASSERT_TRUE(second.wait_for_packets(4));
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(second.packet_ids(), (std::vector<std::uint32_t>{50, 40, 1100, 1050}));
    EXPECT_TRUE(second.packets().back().shown);
    EXPECT_EQ(told.notices.load(), 0);
}

// What the server sends unasked is read while nothing is sent, and a device-list notice is
// handed on. A packet the client cannot keep whole (its header and payload over 64 KiB) is
// passed over as it streams in: the notice after it is still seen, and the connection stays
// in step.
TEST(OpenRgbConnectionWatch, ANoticeIsReadWhileNothingIsSentAfterAnUnaskedPacketOfAnySize) {
    for (std::size_t size : {std::size_t{0}, std::size_t{65520}, std::size_t{65521}, std::size_t{65536},
                             std::size_t{200000}}) {
        SCOPED_TRACE(size);
        fake::Server server(strip_server());
        WatchedClient w(link_to(server.port()));
        OpenRgbClient& client = w.client;
        Told& told = w.told;
        ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
        ASSERT_TRUE(server.wait_for_packets(4));
        auto unasked = std::async(std::launch::async, [&] {
            server.send_unasked(999, std::string(size, 'x'));
            server.notify_device_list_changed();
        });
        const bool seen = test::wait_until([&] { return told.notices.load() == 1; });
        EXPECT_TRUE(seen) << "the notice after it was not read";
        if (!seen) server.stop();  // ends a send the client no longer reads
        unasked.wait();
        if (!seen) continue;
        ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
        ASSERT_TRUE(server.wait_for_packets(5));
        EXPECT_EQ(server.connections(), 1);
        EXPECT_FALSE(client.looking());
    }
}

test::HostilePeerOptions strip_peer() {
    test::HostilePeerOptions options;
    options.count = 1;
    options.describe = [](std::uint32_t i) -> std::optional<std::string> {
        if (i != 0) return std::nullopt;
        return fake::describe_controller(test::strip_controller(3));
    };
    return options;
}

// What is not the SDK on the held connection (a text answer to a request, or unasked bytes
// without the magic, whatever size they claim) loses it as the server's close does: no server
// answers, the catalog read counts as old, and the watch looks again by itself; nothing goes to
// the server it finds before that one's controllers are read, and its connection is read in step.
TEST(OpenRgbConnectionWatch, WhatIsNotTheSdkOnTheHeldConnectionLosesItAsACloseDoes) {
    struct NotSdk {
        const char* what;
        std::function<void(test::HostileOpenRgbPeer&, OpenRgbClient&)> send;
    };
    const std::vector<NotSdk> cases = {
        {"a text answer to a re-read's count request",
         [](test::HostileOpenRgbPeer& peer, OpenRgbClient& client) {
             peer.answer_next_count_with(test::TEXT_ANSWER);
             EXPECT_EQ(reread_openrgb_devices(client), std::nullopt);
         }},
        {"unasked bytes claiming 0xFFFFFFF0 bytes",
         [](test::HostileOpenRgbPeer& peer, OpenRgbClient&) { peer.send_unasked(test::header_without_magic(0xFFFFFFF0)); }},
        {"unasked bytes claiming 100 bytes",
         [](test::HostileOpenRgbPeer& peer, OpenRgbClient&) { peer.send_unasked(test::header_without_magic(100)); }},
    };
    for (const NotSdk& c : cases) {
        SCOPED_TRACE(c.what);
        test::HostileOpenRgbPeer peer(strip_peer());
        std::atomic<int> lost{0};
        OpenRgbLink link = link_to(peer.port());
        link.connection_lost = [&lost] { ++lost; };
        WatchedClient w(link, milliseconds(20), milliseconds(160));
        OpenRgbClient& client = w.client;
        const auto devices = enumerate_openrgb_devices(client.link());
        ASSERT_TRUE(devices);
        client.note_openrgb_layout(*devices);
        ASSERT_EQ(client.openrgb_update_leds(0, colours(3)), std::nullopt);
        const int before = peer.connections();

        c.send(peer, client);
        ASSERT_TRUE(test::wait_until([&] { return lost.load() == 1; }, milliseconds(10000))) << "the connection was kept";
        ASSERT_TRUE(test::wait_until([&] { return w.told.answered.load() == 1; })) << "the watch did not look again";
        EXPECT_EQ(peer.connections(), before + 1);
        EXPECT_EQ(client.openrgb_update_leds(0, colours(3)), std::optional<std::string>(LAYOUT_NOT_READ_TEXT));
        peer.send_unasked(fake::sdk_header(0, 100, 0));
        EXPECT_TRUE(test::wait_until([&] { return w.told.notices.load() == 1; }));
    }
}

// Only the loss of a connection that served starts the watch's pauses over: one held for the
// link's served_hold, the catalog read from its server, and not lost in answer to a request.
TEST(OpenRgbConnectionWatch, OnlyTheLossOfAConnectionThatServedCountsAsServed) {
    struct Loss {
        const char* what;
        milliseconds hold;
        bool catalog_read;
        bool in_answer_to_a_request;
        bool served;
    };
    const std::vector<Loss> cases = {
        {"closed while idle, having served", milliseconds(0), true, false, true},
        {"closed before it was held long enough", milliseconds(60000), true, false, false},
        {"closed with its catalog never read", milliseconds(0), false, false, false},
        {"closed in answer to a request", milliseconds(0), true, true, false},
    };
    for (const Loss& c : cases) {
        SCOPED_TRACE(c.what);
        test::HostileOpenRgbPeer peer(strip_peer());
        std::atomic<int> lost{0};
        OpenRgbLink link = link_to(peer.port());
        link.timings.served_hold = c.hold;
        link.connection_lost = [&lost] { ++lost; };
        // No watch: the flag stays for the test to read.
        OpenRgbClient client(link);
        if (c.catalog_read) {
            const auto devices = enumerate_openrgb_devices(client.link());
            ASSERT_TRUE(devices);
            client.note_openrgb_layout(*devices);
        }
        ASSERT_EQ(client.openrgb_resize_zone(0, 0, 3), std::nullopt);
        if (c.in_answer_to_a_request) {
            peer.answer_next_count_with(test::TEXT_ANSWER);
            EXPECT_EQ(reread_openrgb_devices(client), std::nullopt);
        } else {
            peer.close_open_connections();
            // A send finds the close (or the reset its write draws).
            ASSERT_TRUE(test::wait_until([&] {
                (void)client.openrgb_resize_zone(0, 0, 3);
                return lost.load() > 0;
            }));
        }
        EXPECT_EQ(lost.load(), 1);
        EXPECT_EQ(client.take_served_loss(), c.served);
    }
}

// While the watch looks for a server a send never waits: no reconnect schedule, no server
// start of its own; the watch is asked to look.
TEST(OpenRgbConnectionWatch, WhileTheWatchLooksASendWaitsForNothing) {
    test::RefusingPort refusing;
    OpenRgbLink link = link_to(refusing.port);
    link.timings.retry_attempts = 30;
    std::vector<milliseconds> slept;
    int starts = 0;
    link.sleep = [&](milliseconds d) { slept.push_back(d); };
    link.start_server = [&] { ++starts; };
    // A first pause long enough that only a send's request makes the watch look.
    WatchedClient w(link, milliseconds(60000), milliseconds(60000));
    OpenRgbClient& client = w.client;
    Told& told = w.told;
    client.start_looking();
    for (int i = 0; i < 5; ++i) EXPECT_NE(client.openrgb_update_leds(0, colours(3)), std::nullopt);
    EXPECT_EQ(slept, std::vector<milliseconds>{});
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(test::wait_until([&] { return told.asked.load() >= 1; })) << "the watch was not asked to look";
    EXPECT_TRUE(client.looking());
}

// A server that takes the connection but never finishes its handshake costs one handshake: the
// next sends do not try it again, the watch's schedule does.
TEST(OpenRgbConnectionWatch, AHandshakeThatMissedItsDeadlineIsNotTriedAgainByTheNextSends) {
    SilentAcceptor silent;
    OpenRgbLink link = link_to(silent.port);
    link.timings.handshake_io = milliseconds(1000);
    link.scan_limits.budget = milliseconds(200);
    WatchedClient w(link, milliseconds(60000), milliseconds(60000));
    OpenRgbClient& client = w.client;
    EXPECT_NE(client.openrgb_resize_zone(0, 0, 3), std::nullopt);
    EXPECT_EQ(silent.accepted.load(), 1);
    EXPECT_TRUE(client.looking());
    for (int i = 0; i < 3; ++i) {
        // Further apart than the spacing of the sends' own connects.
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(client.openrgb_resize_zone(0, 0, 3), std::optional<std::string>(SERVER_LOOKED_FOR_TEXT));
    }
    EXPECT_EQ(silent.accepted.load(), 1);
}

// Looks come after a first pause, each pause twice the one before up to the bound, each after
// asking for the internal server: while nothing listens, and while a peer answers each
// handshake and then closes (its connections never serve: the pauses do not start over).
TEST(OpenRgbConnectionWatch, LooksForAServerOnADoublingScheduleAskingForTheServerFirst) {
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "a peer that answers the handshake and closes" : "nothing listens");
        test::RefusingPort refusing;
        test::HostilePeerOptions closing;
        closing.ends = test::PeerEnd::AfterHandshake;
        test::HostileOpenRgbPeer peer(closing);
        WatchedClient w(link_to(answers ? peer.port() : refusing.port), milliseconds(20), milliseconds(160));
        Told& told = w.told;
        const auto began = Clock::now();
        w.client.start_looking();
        ASSERT_TRUE(test::wait_until([&] { return told.asked.load() >= 6; }));
        const auto asks = told.ask_times();
        // Lower bounds only: a pause never ends early.
        const std::vector<milliseconds> pauses = {milliseconds(20), milliseconds(40), milliseconds(80), milliseconds(160),
                                                  milliseconds(160), milliseconds(160)};
        auto before = began;
        for (std::size_t i = 0; i < pauses.size(); ++i) {
            EXPECT_GE(asks[i] - before, pauses[i]) << "look " << i;
            before = asks[i];
        }
        if (answers) EXPECT_GE(told.answered.load(), 5);
        else EXPECT_EQ(told.answered.load(), 0);
    }
}

// A start again of the internal server that is due comes at its time, not at the end of a
// long pause.
TEST(OpenRgbConnectionWatch, AServerStartThatIsDueIsAskedForAtItsTime) {
    test::RefusingPort refusing;
    const auto due = Clock::now() + milliseconds(100);
    WatchedClient w(link_to(refusing.port), milliseconds(60000), milliseconds(60000), [due](OpenRgbWatchHooks& hooks) {
        hooks.server_start_due = [due] { return std::optional<Clock::time_point>(due); };
    });
    Told& told = w.told;
    w.client.start_looking();
    ASSERT_TRUE(test::wait_until([&] { return told.asked.load() >= 1; }, std::chrono::seconds(30)));
    EXPECT_GE(told.ask_times().front(), due);
    // Once asked at that time, the same due start does not make it look again and again.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(told.asked.load(), 1);
}

// A stop ends a look that waits on a handshake (its deadline a minute away) and the thread.
TEST(OpenRgbConnectionWatch, AStopCutsALookShortAndEndsTheWatch) {
    SilentAcceptor silent;
    OpenRgbLink link = link_to(silent.port);
    link.timings.handshake_io = milliseconds(60000);
    link.scan_limits.budget = milliseconds(60000);
    WatchedClient w(link, milliseconds(1), milliseconds(1));
    w.client.start_looking();
    ASSERT_TRUE(test::wait_until([&] { return silent.accepted.load() >= 1; }));
    const auto began = Clock::now();
    w.watch.stop();
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(20));
    EXPECT_FALSE(w.watch.running());
    EXPECT_FALSE(w.watch.start()) << "not started again after its stop";
    EXPECT_EQ(w.told.answered.load(), 0);
}

}  // namespace
}  // namespace halvex::argb_hardware::connection_watch_test
