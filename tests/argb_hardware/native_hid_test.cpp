// The HID engine against a recording fake transport: the exact bytes of every report, the
// cached device, re-enumeration after a failed send and the error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "argb_hardware/native_hid.hpp"

namespace halvex::argb_hardware {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every open and send is recorded in one log; opens and sends fail on demand.
struct FakeHid final : platform::HidTransport {
    // One recorded send attempt: the path of the connection it went to and the full report bytes.
    struct Sent {
        std::string path;
        Bytes bytes;
    };
    std::vector<platform::HidDeviceInfo> devices;
    // When set, enumerate returns this text instead of the device list, which drives the engine
    // into its enumeration-error path.
    std::optional<std::string> enumerate_error;
    // Paths for which open_path returns nullptr, so the engine has to move on to the next accepted
    // device.
    std::set<std::string> unopenable;
    std::deque<bool> send_failures;  // front: whether the next send fails
    // Counts enumerate calls, which shows whether the engine reused its cached connection or
    // looked for devices again.
    int enumerations = 0;
    std::vector<std::string> opens;
    // Filled by Conn's destructor, so a path listed here means the engine destroyed that
    // connection.
    std::vector<std::string> closes;
    std::vector<Sent> sent;  // every send attempt, failed ones included

    // The connection handed out by open_path; it writes into its owner's logs through a raw
    // pointer, so it must not outlive the FakeHid.
    struct Conn final : platform::HidConnection {
        FakeHid* owner;
        std::string path;
        Conn(FakeHid* o, std::string p) : owner(o), path(std::move(p)) {}
        ~Conn() override { owner->closes.push_back(path); }
        // The attempt is logged before failure is decided, so failed sends appear in sent too; an
        // empty queue means success.
        std::optional<std::string> send_feature_report(std::span<const std::uint8_t> data) override {
            owner->sent.push_back({path, Bytes(data.begin(), data.end())});
            bool fail = false;
            if (!owner->send_failures.empty()) {
                fail = owner->send_failures.front();
                owner->send_failures.pop_front();
            }
            if (fail) return std::string("write failed on ") + path;
            return std::nullopt;
        }
    };

    platform::HidEnumeration enumerate() override {
        ++enumerations;
        // HidEnumeration is built here from either the error string or the device list.
        if (enumerate_error) return *enumerate_error;
        return devices;
    }
    std::unique_ptr<platform::HidConnection> open_path(const std::string& path) override {
        opens.push_back(path);
        if (unopenable.count(path)) return nullptr;
        return std::make_unique<Conn>(this, path);
    }

    std::vector<Bytes> bytes() const {
        std::vector<Bytes> out;
        for (const auto& s : sent) out.push_back(s.bytes);
        return out;
    }
};

// 64 bytes: the given head, then zeros.
Bytes report(std::initializer_list<std::uint8_t> head) {
    Bytes r(head);
    r.resize(64, 0);
    return r;
}

// The expected stream report: 0xCC, the header code, the 16-bit byte offset low byte first, the
// length 3 × leds, then three bytes per LED, padded to 64. LED i carries i, i+100, i+200, as
// leds() produces, so first_led selects which slice of the list a chunk holds.
Bytes stream_report(std::uint8_t code, std::uint16_t offset, std::size_t first_led, std::size_t leds) {
    Bytes r{0xCC, code, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(3 * leds)};
    for (std::size_t i = first_led; i < first_led + leds; ++i) {
        r.push_back(static_cast<std::uint8_t>(i));
        r.push_back(static_cast<std::uint8_t>(i + 100));
        r.push_back(static_cast<std::uint8_t>(i + 200));
    }
    r.resize(64, 0);
    return r;
}

// n colours where LED i is {i, i+100, i+200}, cast to 8 bits the same way stream_report casts
// them, so the two agree even past 255 and the chunk boundaries show in the bytes.
std::vector<HidTriplet> leds(std::size_t n) {
    std::vector<HidTriplet> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 100), static_cast<std::uint8_t>(i + 200)});
    return out;
}

// START equals what hid_stream_start_report() produces, as the sender test checks against a real
// send.
const Bytes COMMIT = report({0xCC, 0x28, 0xFF});
const Bytes START = report({0xCC, 0x32, 0x03});

// A fresh fake with one accepted controller at /dev/hidraw3 and an engine bound to it. Each test
// or case builds its own, so the connection cache and the header flags start cleared.
struct Rig {
    FakeHid fake;
    NativeHidEngine engine{fake};
    Rig() { fake.devices = {{0x048D, 0x5702, "/dev/hidraw3"}}; }
};

// Each case sends colour 0x11, 0x22, 0x33 and expects the effect report and then COMMIT.
// Brightness becomes one byte: 0.5 × 255 = 127.5 ends as 0x7F, values above 1 clamp to 0xFF, and
// negatives and NaN become 0. The colour arguments appear in reverse order, and the zone changes
// the second and third bytes.
TEST(NativeHidZoneEffect, BuildsTheEffectReportThenTheCommit) {
    struct Case {
        std::uint8_t zone;
        float brightness;
        Bytes effect;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {3, 0.5f, report({0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0x7F, 0, 0x33, 0x22, 0x11})},
        {3, 1.5f, report({0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0xFF, 0, 0x33, 0x22, 0x11})},
        {3, -0.2f, report({0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0x00, 0, 0x33, 0x22, 0x11})},
        {3, nan, report({0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0x00, 0, 0x33, 0x22, 0x11})},
        {3, 1.0f, report({0xCC, 0x23, 0x08, 0, 0, 0, 0, 0x01, 0xFF, 0, 0x33, 0x22, 0x11})},
        {0, 0.5f, report({0xCC, 0x20, 0x01, 0, 0, 0, 0, 0x01, 0x7F, 0, 0x33, 0x22, 0x11})},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.engine.send_hid_zone_effect(c.zone, 0x11, 0x22, 0x33, c.brightness);
        const std::vector<Bytes> expected{c.effect, COMMIT};
        EXPECT_EQ(rig.fake.bytes(), expected) << "zone " << int(c.zone) << " brightness " << c.brightness;
    }
}

// A failed effect does not stop the commit, and a failure on a device opened in that same call
// does not trigger a reopen, so one open serves both reports.
TEST(NativeHidZoneEffect, CommitIsSentEvenWhenTheEffectFails) {
    Rig rig;
    rig.fake.send_failures = {true};  // the fresh device's first send fails; it stays cached
    rig.engine.send_hid_zone_effect(0, 1, 2, 3, 1.0f);
    ASSERT_EQ(rig.fake.sent.size(), 2u);
    EXPECT_EQ(rig.fake.sent[1].bytes, COMMIT);
    EXPECT_EQ(rig.fake.opens.size(), 1u);
}

// The start report goes out only the first time a header code is streamed. HID_HEADER_INIT_FLAGS
// acts as a bit set where 0x58 gives 1 and 0x59 gives 2, so both give 3. 24 LEDs split into 19 and
// 5, with the second chunk at byte offset 19 × 3 = 57.
TEST(NativeHidLedStream, StartReportOncePerHeaderThenChunksOf19) {
    Rig rig;
    const auto colours = leds(24);
    rig.engine.send_hid_led_stream(0x58, colours);
    std::vector<Bytes> first{START, stream_report(0x58, 0, 0, 19), stream_report(0x58, 57, 19, 5)};
    EXPECT_EQ(rig.fake.bytes(), first);
    EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 1);

    rig.fake.sent.clear();
    rig.engine.send_hid_led_stream(0x58, colours);
    std::vector<Bytes> second{stream_report(0x58, 0, 0, 19), stream_report(0x58, 57, 19, 5)};
    EXPECT_EQ(rig.fake.bytes(), second);

    rig.fake.sent.clear();
    rig.engine.send_hid_led_stream(0x59, colours);
    std::vector<Bytes> other{START, stream_report(0x59, 0, 0, 19), stream_report(0x59, 57, 19, 5)};
    EXPECT_EQ(rig.fake.bytes(), other);
    EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 3);
}

// Chunks hold at most 19 LEDs, at byte offsets stepping by 57. 120 LEDs need six full chunks plus
// 6 LEDs at offset 6 × 57 = 342. 150 are cut to the same 120, so the last 30 are never sent. Zero
// LEDs send nothing once the start flag is set.
TEST(NativeHidLedStream, LengthsGiveTheRightReports) {
    struct Case {
        std::size_t n;
        std::vector<std::pair<std::uint16_t, std::size_t>> reports;  // offset, LEDs
    };
    const std::vector<Case> cases = {
        {19, {{0, 19}}},
        {20, {{0, 19}, {57, 1}}},
        {120, {{0, 19}, {57, 19}, {114, 19}, {171, 19}, {228, 19}, {285, 19}, {342, 6}}},
        // Longer than a header holds: cut to its 120 LEDs.
        {150, {{0, 19}, {57, 19}, {114, 19}, {171, 19}, {228, 19}, {285, 19}, {342, 6}}},
        {0, {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.engine.HID_HEADER_INIT_FLAGS = 1;  // start report already issued
        rig.engine.send_hid_led_stream(0x58, leds(c.n));
        std::vector<Bytes> expected;
        std::size_t first = 0;
        for (auto [offset, count] : c.reports) {
            expected.push_back(stream_report(0x58, offset, first, count));
            first += count;
        }
        EXPECT_EQ(rig.fake.bytes(), expected) << c.n << " LEDs";
    }
    // The last of 120 LEDs: 18 bytes.
    Rig rig;
    // The value 3 marks both headers as started, so 0x59 skips its start report too and seven
    // chunks go out.
    rig.engine.HID_HEADER_INIT_FLAGS = 3;
    rig.engine.send_hid_led_stream(0x59, leds(120));
    ASSERT_EQ(rig.fake.sent.size(), 7u);
    // 342 needs two bytes: the low byte is 342 & 0xFF = 86 and the high byte is 1. The last
    // chunk's length is 6 LEDs × 3 = 18.
    EXPECT_EQ(rig.fake.sent.back().bytes[2], 342 & 0xFF);
    EXPECT_EQ(rig.fake.sent.back().bytes[3], 342 >> 8);
    EXPECT_EQ(rig.fake.sent.back().bytes[4], 18);
}

// An empty stream still sends the start report the first time and sets 0x59's bit (2); the second
// call sends nothing at all.
TEST(NativeHidLedStream, EmptyListSendsOnlyAFirstStartReport) {
    Rig rig;
    rig.engine.send_hid_led_stream(0x59, {});
    EXPECT_EQ(rig.fake.bytes(), std::vector<Bytes>{START});
    rig.engine.send_hid_led_stream(0x59, {});
    EXPECT_EQ(rig.fake.sent.size(), 1u);
    EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 2);
}

// The start report goes out until one went through to the controller open now: a controller
// that was not attached, was busy (its send failed) or was plugged in again under a new node
// gets it before its next stream.
TEST(NativeHidLedStream, StartReportUntilOneGoesThroughToTheOpenController) {
    {
        // With no accepted device nothing is sent and no flag is set, so the first stream after
        // plugging in still begins with START.
        SCOPED_TRACE("nothing attached at the first stream, then plugged in");
        Rig rig;
        rig.fake.devices.clear();
        rig.engine.send_hid_led_stream(0x58, leds(3));
        EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 0);
        EXPECT_TRUE(rig.fake.sent.empty());
        rig.fake.devices = {{0x048D, 0x8297, "/dev/hidraw1"}};
        rig.engine.send_hid_led_stream(0x58, leds(3));
        EXPECT_EQ(rig.fake.bytes(), (std::vector<Bytes>{START, stream_report(0x58, 0, 0, 3)}));
        EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 1);
    }
    {
        // The failed START leaves the flag clear, so the next stream resends START on the same
        // still-open connection, and only the third stream goes without it.
        SCOPED_TRACE("the controller busy at the start report");
        Rig rig;
        rig.fake.send_failures = {true};  // the start report on the freshly opened controller
        rig.engine.send_hid_led_stream(0x58, leds(3));
        EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 0);
        rig.fake.sent.clear();
        rig.engine.send_hid_led_stream(0x58, leds(3));
        EXPECT_EQ(rig.fake.bytes(), (std::vector<Bytes>{START, stream_report(0x58, 0, 0, 3)}));
        rig.fake.sent.clear();
        rig.engine.send_hid_led_stream(0x58, leds(3));
        EXPECT_EQ(rig.fake.bytes(), std::vector<Bytes>{stream_report(0x58, 0, 0, 3)});
        EXPECT_EQ(rig.fake.opens.size(), 1u);
    }
    {
        // After both headers have started, a failed send on the stale node clears every header's
        // flag, not only 0x58's, so each header's next stream sends START again on the new node.
        SCOPED_TRACE("unplugged and plugged in again under a new node");
        Rig rig;
        rig.engine.send_hid_led_stream(0x58, leds(3));
        rig.engine.send_hid_led_stream(0x59, leds(3));
        EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 3);
        rig.fake.devices = {{0x048D, 0x5702, "/dev/hidraw9"}};
        rig.fake.send_failures = {true};  // the stale controller's next send
        rig.engine.send_hid_led_stream(0x58, leds(3));  // its report resent to the new controller
        EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 0);
        rig.fake.sent.clear();
        rig.engine.send_hid_led_stream(0x59, leds(3));
        rig.engine.send_hid_led_stream(0x58, leds(3));
        EXPECT_EQ(rig.fake.bytes(), (std::vector<Bytes>{START, stream_report(0x59, 0, 0, 3), START,
                                                        stream_report(0x58, 0, 0, 3)}));
        EXPECT_EQ(rig.fake.sent.back().path, "/dev/hidraw9");
        EXPECT_EQ(rig.engine.HID_HEADER_INIT_FLAGS.load(), 3);
    }
}

// Devices are tried in list order. Other vendors and products are skipped without opening, an
// accepted but unopenable one is passed over, and the first one that opens is cached. So
// /dev/hidraw4 is never opened, and the second report goes to /dev/hidraw3 without enumerating
// again.
TEST(NativeHidSender, OpensTheFirstAcceptedControllerAndKeepsIt) {
    Rig rig;
    rig.fake.devices = {
        {0x046D, 0x5702, "/dev/hidraw0"},  // another vendor
        {0x048D, 0x1234, "/dev/hidraw1"},  // another product
        {0x048D, 0x5711, "/dev/hidraw2"},  // accepted but cannot be opened
        {0x048D, 0x8297, "/dev/hidraw3"},
        {0x048D, 0x5702, "/dev/hidraw4"},
    };
    rig.fake.unopenable = {"/dev/hidraw2"};
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()), std::nullopt);
    EXPECT_EQ(rig.fake.opens, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw3"}));
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_stream_start_report()), std::nullopt);
    EXPECT_EQ(rig.fake.enumerations, 1);
    ASSERT_EQ(rig.fake.sent.size(), 2u);
    EXPECT_EQ(rig.fake.sent[1].path, "/dev/hidraw3");
    EXPECT_EQ(rig.fake.sent[1].bytes, START);
}

TEST(NativeHidSender, EachAcceptedProductIdIsOpened) {
    // Vendor 0x048D with any of these three product ids is accepted.
    for (std::uint16_t product : {0x5702, 0x5711, 0x8297}) {
        Rig rig;
        rig.fake.devices = {{0x048D, product, "/dev/hidraw7"}};
        EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()), std::nullopt) << product;
        EXPECT_EQ(rig.fake.sent.size(), 1u);
    }
}

// A wrong product and an unopenable device give the same not-found text, and with nothing cached
// each call enumerates again. An enumeration error is prefixed with "HIDAPI init error: ". A
// poisoned HID_DEVICE lock returns its own text before enumerating, which is why the count stays
// 3, and no report is ever sent.
TEST(NativeHidSender, ErrorTexts) {
    Rig rig;
    rig.fake.devices = {{0x048D, 0x1111, "/dev/hidraw0"}};
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()),
              std::optional<std::string>("Gigabyte IT5702 USB HID device not found"));
    rig.fake.devices = {{0x048D, 0x5702, "/dev/hidraw0"}};
    rig.fake.unopenable = {"/dev/hidraw0"};
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()),
              std::optional<std::string>("Gigabyte IT5702 USB HID device not found"));
    EXPECT_EQ(rig.fake.enumerations, 2);  // nothing cached: every report looks again

    rig.fake.enumerate_error = "Couldn't initialize udev";
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()),
              std::optional<std::string>("HIDAPI init error: Couldn't initialize udev"));

    rig.engine.HID_DEVICE.poison_for_test();
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()),
              std::optional<std::string>("poisoned lock: another task failed inside"));
    EXPECT_EQ(rig.fake.enumerations, 3);
    EXPECT_TRUE(rig.fake.sent.empty());
}

// When a device cached by an earlier call fails a send, the engine closes it, enumerates, reaches
// the new node and resends the same bytes there, all within one call, which then succeeds.
TEST(NativeHidSender, FailedSendOnCachedDeviceReopensAndResendsInTheSameCall) {
    Rig rig;
    ASSERT_EQ(rig.engine.send_native_hid_report(hid_commit_report()), std::nullopt);
    // Unplugged and replugged under a new node: the stale device's send fails.
    rig.fake.devices = {{0x048D, 0x5702, "/dev/hidraw9"}};
    rig.fake.send_failures = {true};
    const HidReport effect = hid_zone_effect_report(3, 0x11, 0x22, 0x33, 0.5f);
    EXPECT_EQ(rig.engine.send_native_hid_report(effect), std::nullopt);
    ASSERT_EQ(rig.fake.sent.size(), 3u);
    EXPECT_EQ(rig.fake.sent[1].path, "/dev/hidraw3");
    EXPECT_EQ(rig.fake.sent[2].path, "/dev/hidraw9");
    EXPECT_EQ(rig.fake.sent[1].bytes, rig.fake.sent[2].bytes);
    EXPECT_EQ(rig.fake.sent[2].bytes, Bytes(effect.begin(), effect.end()));
    EXPECT_EQ(rig.fake.closes, std::vector<std::string>{"/dev/hidraw3"});
    EXPECT_EQ(rig.fake.enumerations, 2);
}

// On a device opened in this same call, the failure text is returned unchanged and the connection
// is kept. The next call then uses it without enumerating or opening again.
TEST(NativeHidSender, FailedSendOnFreshDeviceAnswersItsTextAndKeepsIt) {
    Rig rig;
    rig.fake.send_failures = {true};
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()),
              std::optional<std::string>("write failed on /dev/hidraw3"));
    EXPECT_TRUE(rig.fake.closes.empty());
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()), std::nullopt);
    EXPECT_EQ(rig.fake.enumerations, 1);
    EXPECT_EQ(rig.fake.opens.size(), 1u);
}

// When the cached device fails and enumeration finds nothing, the old connection is closed, the
// cache is left empty and the not-found text comes back.
TEST(NativeHidSender, CachedDeviceFailsAndNothingIsAttachedAnymore) {
    Rig rig;
    ASSERT_EQ(rig.engine.send_native_hid_report(hid_commit_report()), std::nullopt);
    rig.fake.devices.clear();
    rig.fake.send_failures = {true};
    EXPECT_EQ(rig.engine.send_native_hid_report(hid_commit_report()),
              std::optional<std::string>("Gigabyte IT5702 USB HID device not found"));
    EXPECT_EQ(rig.fake.closes, std::vector<std::string>{"/dev/hidraw3"});
    EXPECT_FALSE(*rig.engine.HID_DEVICE.lock());
}

// Reads the rule file from the source tree through HALVEX_SOURCE_DIR and expects one hidraw line
// per accepted product, each adding the uaccess tag.
TEST(NativeHidUdevRule, GivesTheSeatUserTheThreeControllers) {
    std::ifstream in(std::string(HALVEX_SOURCE_DIR) + "/packaging/60-halvex-lighting.rules");
    ASSERT_TRUE(in) << "udev rule missing";
    std::stringstream text;
    text << in.rdbuf();
    const std::string rules = text.str();
    for (const char* product : {"5702", "5711", "8297"}) {
        // The match is on exact text, so any change to spacing, quoting or the lower-case vendor
        // id in the rule fails the test.
        const std::string line = std::string("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"048d\", ATTRS{idProduct}==\"") +
                                 product + "\", TAG+=\"uaccess\"";
        EXPECT_NE(rules.find(line), std::string::npos) << product;
    }
    EXPECT_EQ(rules.find("MODE="), std::string::npos);  // no world-writable node
    EXPECT_EQ(rules.find("OWNER="), std::string::npos);
}

// A lighting apply may still be sending on a thread of its own when the process exits: the
// process-wide engine and its transport outlive the exit, so the exit stays clean.
TEST(NativeHidProcessEngineDeathTest, ExitWhileAnotherThreadSendsIsClean) {
    // EXPECT_EXIT runs the block in a child process and passes only on exit code 0; the empty
    // pattern accepts any stderr output.
    EXPECT_EXIT(
        {
            // Registered before the engine exists, so it runs after anything the engine's first
            // use registers: the sending thread goes on for a while past that point of the exit.
            std::atexit([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
            std::atomic<int> sent{0};
            std::thread([&sent] {
                // Sends without stopping through the free send_native_hid_report, which uses the
                // process-wide engine, so this thread is still sending when std::exit runs.
                for (;;) {
                    (void)send_native_hid_report(hid_commit_report());
                    // Counts finished sends; the main thread waits for 100 of them, so the engine
                    // has been created and used before the exit.
                    sent.fetch_add(1);
                }
            }).detach();
            while (sent.load() < 100) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvex::argb_hardware
