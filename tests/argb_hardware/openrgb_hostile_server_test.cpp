// A broken or hostile OpenRGB server cannot hold the scan or the senders for long: the
// controller count, the scan's time and the bytes of its descriptions are capped (the
// controllers read before a cap are kept), and once a reconnect schedule went unanswered the
// rest of a push skips the server instead of waiting again.
#include <gtest/gtest.h>

#include <future>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_records/led_limits.hpp"
#include "hostile_openrgb_peer.hpp"

using namespace halvex::argb_hardware;
namespace fake = halvex::fake_openrgb;
using halvex::test::HostileOpenRgbPeer;
using halvex::test::HostilePeerOptions;
using namespace std::chrono_literals;

namespace {

fake::ControllerSpec strip(const std::string& name, int leds = 3) {
    fake::ControllerSpec c;
    c.type = 4;
    c.name = name;
    c.zones = {{"Strip", 1, 1, 60, static_cast<std::uint32_t>(leds)}};
    return c;
}

OpenRgbLink link_to_peer(std::uint16_t port) {
    OpenRgbLink link;
    link.port = port;
    // Wide reply time-outs: a loaded machine must not turn a slow answer into a missing one.
    link.timings.handshake_io = 2000ms;
    link.timings.request_io = 2000ms;
    link.timings.retry_attempts = 0;
    return link;
}

// The scan, with a guard against a hang far beyond anything the limits allow.
OpenRgbDevices scan_within_guard(const OpenRgbLink& link) {
    auto scan = std::async(std::launch::async, [link] { return enumerate_openrgb_devices(link); });
    if (scan.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "the scan did not end";
        std::abort();  // the scan still runs on the peer; nothing sensible is left to do
    }
    return scan.get();
}

std::vector<std::string> names(const OpenRgbDevices& devices) {
    std::vector<std::string> out;
    if (devices)
        for (const auto& d : *devices) out.push_back(d.name);
    return out;
}

TEST(OpenRgbScanLimits, TheDeclaredCountIsCappedAndWhatWasReadIsKept) {
    struct Case {
        const char* what;
        std::uint32_t declared;
        std::uint32_t answered;  // controllers 0..answered-1 describe themselves, the rest never answer
        std::uint32_t max_controllers;
        std::size_t want_devices;
        std::uint32_t want_requests;
    };
    const Case cases[] = {
        {"every index answered, count 0xFFFFFFFF, a cap of 5", 0xFFFFFFFFu, 0xFFFFFFFFu, 5, 5, 5},
        {"the program's own cap is a few hundred", 0xFFFFFFFFu, 0xFFFFFFFFu, OpenRgbScanLimits{}.max_controllers, 256, 256},
        {"a count under the cap is asked in full", 7, 7, 256, 7, 7},
        {"three answer, then silence up to the cap", 100000, 3, 12, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostilePeerOptions options;
        options.count = c.declared;
        const std::uint32_t answered = c.answered;
        options.describe = [answered](std::uint32_t i) -> std::optional<std::string> {
            if (i >= answered) return std::nullopt;
            return fake::describe_controller(strip("Strip " + std::to_string(i)));
        };
        HostileOpenRgbPeer peer(options);
        OpenRgbLink link = link_to_peer(peer.port());
        link.scan_limits.max_controllers = c.max_controllers;
        // The silent ones each cost this much; the answering ones keep the wide time-out.
        if (c.answered < c.max_controllers) link.timings.request_io = 500ms;
        link.scan_limits.budget = 60s;    // not the limit under test here
        auto devices = scan_within_guard(link);
        EXPECT_EQ(names(devices).size(), c.want_devices);
        if (c.want_devices > 0) {
            EXPECT_EQ(names(devices).front(), "Strip 0");
        }
        EXPECT_EQ(peer.description_requests(), c.want_requests);
    }
    EXPECT_LE(OpenRgbScanLimits{}.max_controllers, 512u);
}

TEST(OpenRgbScanLimits, ThousandsOfSilentControllersEndAtTheScanBudget) {
    HostilePeerOptions options;
    options.count = 100000;
    options.describe = [](std::uint32_t i) -> std::optional<std::string> {
        if (i < 2) return fake::describe_controller(strip("Early " + std::to_string(i)));
        return std::nullopt;
    };
    HostileOpenRgbPeer peer(options);
    OpenRgbLink link = link_to_peer(peer.port());
    link.timings.request_io = 50ms;
    link.scan_limits.max_controllers = 100000;  // only the budget stops it
    link.scan_limits.budget = 1500ms;
    auto devices = scan_within_guard(link);
    EXPECT_EQ(names(devices), (std::vector<std::string>{"Early 0", "Early 1"}));
    // Each silent controller costs at least its 50 ms request time-out, so the budget lets
    // through at most about 30 of them; the declared 100,000 would take over an hour.
    EXPECT_LT(peer.description_requests(), 200u);
    EXPECT_GE(peer.description_requests(), 3u);
}

TEST(OpenRgbScanLimits, RepliesTricklingInByteByByteEndAtTheScanBudget) {
    // One controller whose description alone would take minutes to arrive at this pace.
    fake::ControllerSpec big = strip("Slow");
    for (int i = 0; i < 400; ++i) big.led_names.push_back("LED with a long name number " + std::to_string(i));
    big.zones = {{"Strip", 1, 1, 400, 400}};
    const std::string description = fake::describe_controller(big);
    ASSERT_GT(description.size(), 10000u);
    HostilePeerOptions options;
    options.count = 3;
    options.describe = [description](std::uint32_t) -> std::optional<std::string> { return description; };
    options.byte_pause = 10ms;  // > 100 s for one description
    HostileOpenRgbPeer peer(options);
    OpenRgbLink link = link_to_peer(peer.port());
    link.scan_limits.budget = 2000ms;
    auto devices = scan_within_guard(link);
    EXPECT_FALSE(devices.has_value());  // nothing was read whole before the budget ran out
    EXPECT_EQ(peer.description_requests(), 1u);
}

TEST(OpenRgbScanLimits, DescriptionsStopAtTheScansByteLimitKeepingThoseRead) {
    const std::string one = fake::describe_controller(strip("Strip"));
    HostilePeerOptions options;
    options.count = 10;
    options.describe = [one](std::uint32_t) -> std::optional<std::string> { return one; };
    HostileOpenRgbPeer peer(options);
    OpenRgbLink link = link_to_peer(peer.port());
    link.scan_limits.max_description_bytes_total = one.size() * 3 + one.size() / 2;
    auto devices = scan_within_guard(link);
    EXPECT_EQ(names(devices).size(), 3u);
    EXPECT_EQ(peer.description_requests(), 4u);  // the fourth did not fit: the scan ended there
}

// The LEDs of all devices together stay within the total cap: the devices after it get none.
TEST(OpenRgbScanLimits, LedCountsAreCappedAcrossTheScan) {
    using halvex::argb_records::MAX_TOTAL_LEDS;
    using halvex::argb_records::MAX_ZONE_LEDS;
    HostilePeerOptions options;
    options.count = 8;
    options.describe = [](std::uint32_t i) -> std::optional<std::string> {
        fake::ControllerSpec c = strip("Big " + std::to_string(i));
        c.zones = {{"Strip", 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}};
        return fake::describe_controller(c);
    };
    HostileOpenRgbPeer peer(options);
    auto devices = scan_within_guard(link_to_peer(peer.port()));
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 8u);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < devices->size(); ++i) {
        const auto& d = (*devices)[i];
        const std::uint32_t want = i < MAX_TOTAL_LEDS / MAX_ZONE_LEDS ? MAX_ZONE_LEDS : 0;
        EXPECT_EQ(d.led_count, want) << d.name;
        EXPECT_EQ(d.zones.at(0).leds.size(), want) << d.name;
        total += d.led_count;
    }
    EXPECT_EQ(total, MAX_TOTAL_LEDS);
}

// A server that trickles a large answer to the version request, one byte every 100 ms, keeps
// every read within its time-out; the handshake's own deadline ends it, for the scan and for
// a sender alike, and the sender reports it.
TEST(OpenRgbScanLimits, ATrickledHandshakeEndsAtItsDeadline) {
    HostilePeerOptions options;
    options.count = 2;
    options.describe = [](std::uint32_t i) -> std::optional<std::string> {
        return fake::describe_controller(strip("Strip " + std::to_string(i)));
    };
    options.byte_pause = 100ms;
    options.version_reply_bytes = 100000;  // hours at this pace
    HostileOpenRgbPeer peer(options);
    OpenRgbLink link = link_to_peer(peer.port());
    link.scan_limits.budget = 1500ms;
    EXPECT_FALSE(scan_within_guard(link).has_value());
    EXPECT_EQ(peer.description_requests(), 0u);

    OpenRgbClient client(link);
    auto send = std::async(std::launch::async, [&client] {
        return client.openrgb_update_leds(0, std::vector<RgbTriple>(3, RgbTriple{1, 2, 3}));
    });
    if (send.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "the send did not end";
        std::abort();
    }
    EXPECT_TRUE(send.get().has_value());
}

TEST(OpenRgbScanLimits, AnUnansweredEnumerationIsReportedToTheLink) {
    int unanswered = 0, starts = 0;
    OpenRgbLink link;
    link.port = 1;
    link.connect = [](const std::string&, std::uint16_t, std::chrono::milliseconds) -> halvex::platform::ConnectResult {
        return std::string("Connection refused");
    };
    link.sleep = [](std::chrono::milliseconds) {};
    link.start_server = [&] { ++starts; };
    link.schedule_unanswered = [&] { ++unanswered; };
    EXPECT_FALSE(enumerate_openrgb_devices(link).has_value());
    EXPECT_EQ(starts, link.timings.retry_attempts);  // asked for before every try
    EXPECT_EQ(unanswered, 1);
}

// A connector that refuses every connection and counts them; the pauses take no time.
struct NoServer {
    std::atomic<int> connects{0};
    std::atomic<int> starts{0};
    OpenRgbLink link() {
        OpenRgbLink l;
        l.port = 1;
        l.connect = [this](const std::string&, std::uint16_t, std::chrono::milliseconds) -> halvex::platform::ConnectResult {
            ++connects;
            return std::string("Connection refused");
        };
        l.sleep = [](std::chrono::milliseconds) {};
        l.start_server = [this] { ++starts; };
        return l;
    }
};

constexpr int kOneSchedule = 32;  // the first try, 30 retries, the last try

TEST(OpenRgbPushSkip, APushWaitsForOneUnansweredScheduleAtMost) {
    NoServer none;
    OpenRgbClient client(none.link());
    const std::vector<RgbTriple> colours(3, RgbTriple{1, 2, 3});
    {
        OpenRgbClient::PushScope push(client);
        EXPECT_EQ(client.openrgb_resize_zone(2, 0, 10), std::optional<std::string>("Connection refused"));
        // Mode switches and colours alike.
        for (std::uint32_t device : {0u, 2u, 3u, 4u})
            EXPECT_EQ(client.openrgb_update_leds(device, colours), std::optional<std::string>(SERVER_NOT_ANSWERING_TEXT));
        {
            OpenRgbClient::PushScope inner(client);  // nested: still the same push
            EXPECT_EQ(client.openrgb_update_leds(5, colours), std::optional<std::string>(SERVER_NOT_ANSWERING_TEXT));
        }
    }
    EXPECT_EQ(none.connects.load(), kOneSchedule);
    EXPECT_EQ(none.starts.load(), kOneSchedule - 2);  // before each retry

    // The next push tries again, once.
    {
        OpenRgbClient::PushScope push(client);
        (void)client.openrgb_update_leds(0, colours);
        (void)client.openrgb_update_leds(2, colours);
    }
    EXPECT_EQ(none.connects.load(), 2 * kOneSchedule);
    EXPECT_EQ(none.starts.load(), 2 * (kOneSchedule - 2));
}

TEST(OpenRgbPushSkip, AScheduleThatWentUnansweredOnAnotherThreadEndsThisPushToo) {
    NoServer none;
    OpenRgbLink link = none.link();
    std::promise<void> in_schedule, release;
    std::shared_future<void> released = release.get_future().share();
    auto refuse = link.connect;
    link.connect = [&, refuse](const std::string& h, std::uint16_t p, std::chrono::milliseconds t) {
        if (none.connects.load() == 0) {
            in_schedule.set_value();
            released.wait();  // the first schedule hangs until the test has its push ready
        }
        return refuse(h, p, t);
    };
    OpenRgbClient client(link);
    const std::vector<RgbTriple> colours(3, RgbTriple{9, 9, 9});
    // An effect frame, say, running the schedule while the server is gone.
    auto frame = std::async(std::launch::async, [&] { return client.openrgb_resize_zone(0, 0, 3); });
    in_schedule.get_future().wait();
    auto push = std::async(std::launch::async, [&] {
        OpenRgbClient::PushScope scope(client);
        release.set_value();  // the push began before the frame's schedule ended
        return client.openrgb_update_leds(4, colours);
    });
    EXPECT_EQ(frame.get(), std::optional<std::string>("Connection refused"));
    EXPECT_EQ(push.get(), std::optional<std::string>(SERVER_NOT_ANSWERING_TEXT));
    EXPECT_EQ(none.connects.load(), kOneSchedule);
}

TEST(OpenRgbPushSkip, AServerThatAnswersIsNeverSkipped) {
    fake::Server server(fake::Options{});
    OpenRgbLink link = link_to_peer(server.port());
    OpenRgbClient client(link);
    const std::vector<RgbTriple> colours(3, RgbTriple{1, 2, 3});
    {
        OpenRgbClient::PushScope push(client);
        EXPECT_EQ(client.openrgb_update_leds(0, colours), std::nullopt);
        EXPECT_EQ(client.openrgb_update_leds(2, colours), std::nullopt);
    }
    ASSERT_TRUE(server.wait_for_packets(6));
    // Handshake, then mode switch and colours for each device, on one connection.
    EXPECT_EQ(server.packet_ids(), (std::vector<std::uint32_t>{50, 40, 1100, 1050, 1100, 1050}));
}

}  // namespace
