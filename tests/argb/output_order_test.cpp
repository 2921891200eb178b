// The order of the lighting's colour outputs: turns in the order they were asked for, nothing
// made from an older state after something made from a newer one, the background apply's
// state as it stands when it goes out, and the one worker that the telemetry never waits for.
#include "argb/output_order.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "../platform/test_tree.hpp"
#include "argb/central_apply.hpp"
#include "argb/lighting_setters.hpp"
#include "argb/thermal_color.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Lines = std::vector<std::string>;

TEST(OutputOrder, TurnsGoInTheOrderTheyWereAskedForAndAnOlderStateAfterANewerIsDropped) {
    OutputOrder order;
    std::mutex m;
    std::vector<int> sent;
    auto record = [&](int what) {
        std::lock_guard l(m);
        sent.push_back(what);
    };
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread first([&] {
        (void)order.send_in_order(5, [&] {
            holding.set_value();
            released.wait();
            record(5);
        });
    });
    holding.get_future().wait();
    // Three more ask for their turn one after the other while the first sends.
    std::vector<std::thread> later;
    for (int g : {7, 6, 7}) {
        const std::uint64_t asked = order.turns_asked();
        later.emplace_back([&, g] { (void)order.send_in_order(static_cast<std::uint64_t>(g), [&, g] { record(g); }); });
        // The next asks only once this one waits for its turn (it cannot go before the first).
        if (!test::wait_until([&] { return order.turns_asked() == asked + 1; })) {
            ADD_FAILURE() << "a turn was never asked for";
            break;
        }
    }
    release.set_value();
    first.join();
    for (auto& t : later) t.join();
    // 6 came after 7 had gone out: dropped. The same generation again goes out.
    EXPECT_EQ(sent, (std::vector<int>{5, 7, 7}));
    EXPECT_EQ(order.last_sent(), 7u);
    // A turn outside the order (the calibration test's colour) goes whatever went before and
    // leaves the order as it was.
    order.send_in_turn([&] { record(0); });
    EXPECT_EQ(order.send_in_order(6, [&] { record(6); }), OutputFate::Superseded);
    EXPECT_EQ(sent.back(), 0);
    // A send that throws passes its turn on.
    EXPECT_THROW(order.send_in_order(8, [] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(order.send_in_order(8, [&] { record(8); }), OutputFate::Sent);
    EXPECT_EQ(sent.back(), 8);
}

// Partial outputs (one device) from newer states: an older partial is dropped, and a whole
// output they made come too late is dropped with the newest state owed, unless a whole output
// of its state or a newer one had gone out.
TEST(OutputOrder, AWholeOutputDroppedOnlyForNewerPartsOwesTheNewestState) {
    OutputOrder order;
    std::vector<std::string> sent;
    auto whole = [&](std::uint64_t g) { return order.send_in_order(g, [&] { sent.push_back("whole " + std::to_string(g)); }); };
    auto part = [&](std::uint64_t g) { return order.send_part_in_order(g, [&] { sent.push_back("part " + std::to_string(g)); }); };
    EXPECT_EQ(whole(3), OutputFate::Sent);
    EXPECT_TRUE(part(5));
    EXPECT_FALSE(part(4));
    EXPECT_EQ(whole(4), OutputFate::StateOwed);
    EXPECT_EQ(whole(3), OutputFate::Superseded);  // that state went out whole already
    EXPECT_EQ(whole(5), OutputFate::Sent);
    EXPECT_TRUE(part(6));
    EXPECT_EQ(whole(5), OutputFate::Superseded);
    EXPECT_EQ(whole(4), OutputFate::Superseded);
    EXPECT_EQ(sent, (std::vector<std::string>{"whole 3", "part 5", "whole 5", "part 6"}));
    EXPECT_EQ(order.last_sent(), 6u);
}

// A rig whose first OpenRGB update stops until released: a push stuck on the server, as a
// reconnect holds it.
struct StuckServerRig : LightingRig {
    std::promise<void> entered;
    std::atomic<bool> first{true};

    StuckServerRig() {
        auto record = services.output.openrgb_update_leds;
        services.output.openrgb_update_leds = [this, record](std::uint32_t i, std::span<const ColorValue> c) {
            if (first.exchange(false)) {
                entered.set_value();
                released.wait();
            }
            record(i, c);
        };
    }
    ~StuckServerRig() { let_go(); }
    // Lets the stuck update go on (once).
    void let_go() {
        if (!let_go_.exchange(true)) release_.set_value();
    }
    bool sent(const std::string& line) {
        std::lock_guard l(calls.mutex);
        return std::find(calls.lines.begin(), calls.lines.end(), line) != calls.lines.end();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released = release_.get_future().share();
    std::atomic<bool> let_go_{false};
};

// On each way to the lights ("stream 58", "openrgb 1", ...), every send from the first that
// carries `colour` on carries nothing else.
void expect_only_after(const Lines& lines, const std::string& colour) {
    std::set<std::string> reached;
    for (const auto& line : lines) {
        const std::string way = line.substr(0, line.find(':'));
        std::istringstream runs(line.substr(line.find(':') + 1));
        bool all = true;
        for (std::string run; runs >> run;) {
            if (run.front() == '@') continue;  // a zone effect's brightness
            all = all && run.substr(0, 6) == colour;
        }
        if (reached.count(way)) {
            EXPECT_TRUE(all) << line << " came after the setter's push:\n" << ::testing::PrintToString(lines);
        }
        if (all) reached.insert(way);
    }
    EXPECT_EQ(reached.size(), 6u) << ::testing::PrintToString(lines);
}

// No server answering, the board over USB HID: the thermal apply is stuck on the memory modules'
// controllers when the temperature changes twice more and a static red is set. The board must
// take the red and keep it; no copy of the state made before the setter goes out after it.
TEST(BackgroundApply, AQueuedApplySendsTheStateAsItStandsAndNothingOlderLandsAfterASetter) {
    StuckServerRig rig;
    rig.build();
    (void)rig.thermal_cycle(45.0f);
    rig.entered.get_future().wait();  // the board has its 45 °C colour; the modules' update is stuck
    (void)rig.thermal_cycle(57.0f);
    (void)rig.thermal_cycle(65.0f);
    auto setter = std::async(std::launch::async,
                             [&] { return apply_global_config(rig.statics, rig.services, true, "static", "#FF0000", 1.0f, 5); });
    // The board's controller does not wait for the OpenRGB server.
    EXPECT_TRUE(test::wait_until([&] { return rig.sent("stream 58: FF0000*24"); }, 10s));
    rig.let_go();
    const ArgbState answered = setter.get();
    EXPECT_EQ(answered.global_mode, "static");
    await_lighting_workers(rig.statics);
    const Lines lines = rig.calls.take();
    expect_only_after(lines, "FF0000");
    for (const char* way : {"stream 58: ", "stream 59: ", "openrgb 0: ", "openrgb 1: "}) {
        auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.rfind(way, 0) == 0; });
        ASSERT_NE(last, lines.rend()) << way;
        EXPECT_NE(last->find("FF0000"), std::string::npos) << *last;
    }
    EXPECT_FALSE(rig.statics.APPLY_IN_FLIGHT.load());
}

// The telemetry loop asks for applies and for the first build on its own thread: while the
// worker's push is stuck, neither waits, and what it asked for is done once the push ends.
TEST(BackgroundApply, TheTelemetryNeverWaitsForAPushOrAThread) {
    StuckServerRig rig;
    rig.build();
    std::atomic<int> scans{0};
    rig.services.scan_lighting_hardware = [&] {
        ++scans;
        return catalog_scan();
    };
    request_background_apply(rig.statics, rig.services);
    rig.entered.get_future().wait();
    EXPECT_TRUE(rig.statics.APPLY_IN_FLIGHT.load());
    auto telemetry = std::async(std::launch::async, [&] {
        for (float t : {45.0f, 57.0f, 65.0f, 81.0f}) (void)thermal_update_for_snapshot(rig.statics, rig.services, t);
        rig.statics.ARGB_STATE.lock()->reset();  // as after a failed first build
        start_first_state_build(rig.statics, rig.services);
        request_background_apply(rig.statics, rig.services);
    });
    EXPECT_EQ(telemetry.wait_for(10s), std::future_status::ready) << "the telemetry waited for the stuck push";
    EXPECT_EQ(scans.load(), 0);  // the build waits for the worker, not the telemetry for it
    rig.let_go();
    await_lighting_workers(rig.statics);
    EXPECT_EQ(scans.load(), 1);
    EXPECT_TRUE(rig.statics.ARGB_STATE_BUILT.load());
    EXPECT_FALSE(rig.statics.APPLY_IN_FLIGHT.load());
    // The build went before the apply asked for beside it: the last push is of the new state,
    // which starts cool.
    const Lines lines = rig.calls.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "openrgb 1: 00E6FF*8");
}

// What each device was last sent ("openrgb 1", "stream 58", "effect 3", ...), from a list of
// calls in order.
std::map<std::string, std::string> last_per_device(const Lines& lines) {
    std::map<std::string, std::string> out;
    for (const auto& line : lines) out[line.substr(0, line.find(':'))] = line;
    return out;
}

// The forced order: a background apply takes its copy of the state (a thermal change), then
// a single-LED command changes the state and sends its device before the apply's turn comes;
// the apply's OpenRGB part is then older than what went out. Every device must still end in
// the newest state, as a push of it would leave them.
TEST(BackgroundApply, ASingleLedSentBeforeAnApplyInFlightLeavesEveryDeviceInTheNewestState) {
    LightingRig rig;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    rig.services.push_state_to_hardware = [&](const ArgbState& s) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        push_state_to_hardware(rig.statics, rig.services, s);
    };
    rig.build();
    rig.thermal_cycle(57.0f);  // the apply takes its copy and stops before its turns
    entered.get_future().wait();
    const ArgbState newest = apply_single_led(rig.statics, rig.services, "ram-dimm-1", 0, 2, "#FF0000");
    release.set_value();
    ASSERT_TRUE(rig.wait_for_apply());
    const auto lights = last_per_device(rig.calls.take());

    push_state_to_hardware(rig.statics, rig.services, newest);
    const auto expected = last_per_device(rig.calls.take());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(lights, expected);
    EXPECT_EQ(expected.at("openrgb 1"), "openrgb 1: 7FB87F*8");  // the thermal colour the apply carried
}

}  // namespace
}  // namespace halvex::argb
