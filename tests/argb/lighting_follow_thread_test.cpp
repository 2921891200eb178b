// The lighting's refresh thread, which follows the OpenRGB server: it has one owner, whose stop
// waits for the work under way and after which nothing starts; a follow-up reads the catalog
// only when it was not read from the server that answered, else pushes the stored state; and a
// push that a calibration test's hold held back is made once the hold is over. The follow-up's
// push itself shows the test's colour while the hold lasts.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "../platform/test_tree.hpp"
#include "../platform/thread_test_support.hpp"
#include "argb/calibration_hold.hpp"
#include "argb/direct_led_commands.hpp"
#include "argb/lighting_catalog_refresh.hpp"
#include "lighting_rig.hpp"

namespace halvex::argb::follow_thread_test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A refresh that counts itself and waits at the gate.
LightingFollowWork gated_refresh(test::Gate& gate, std::atomic<int>& refreshes) {
    LightingFollowWork work;
    work.refresh = [&gate, &refreshes] {
        ++refreshes;
        gate.pass();
        return std::optional<Clock::time_point>{};
    };
    return work;
}

// Work that counts what the thread asked for.
struct Counted {
    std::atomic<int> refreshes{0}, pushes{0};
    std::atomic<bool> layout_current{true}, looked_for{false};
    std::mutex mutex;
    std::optional<Clock::time_point> hold;           // what hold_deadline answers
    std::optional<Clock::time_point> refresh_holds;  // what a refresh answers
    LightingFollowWork work() {
        LightingFollowWork w;
        w.refresh = [this] {
            ++refreshes;
            std::lock_guard lock(mutex);
            return refresh_holds;
        };
        w.push_stored = [this] {
            ++pushes;
            return std::optional<Clock::time_point>{};
        };
        w.layout_current = [this] { return layout_current.load(); };
        w.server_answers = [] { return true; };
        w.server_looked_for = [this] { return looked_for.load(); };
        w.layout_changed = [] { return false; };
        w.hold_deadline = [this] {
            std::lock_guard lock(mutex);
            return hold;
        };
        return w;
    }
};

TEST(LightingFollowThread, AStopWaitsForTheRefreshUnderWayAndNothingStartsAfterIt) {
    test::Gate gate;
    std::atomic<int> refreshes{0};
    LightingFollowThread thread(gated_refresh(gate, refreshes), 60s, 1ms, 1ms);
    thread.request_refresh();
    ASSERT_TRUE(gate.wait_reached());
    auto stopped = std::async(std::launch::async, [&] { thread.stop(); });
    // The refresh works on the lighting's statics: the stop may not return before it ends.
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "the stop left the refresh running";
    gate.open();
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    // Nothing runs, and nothing starts, after the stop.
    thread.request_refresh();
    thread.request_follow_up();
    thread.ensure_started();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_EQ(thread.threads_started(), 1u);
}

TEST(LightingFollowThread, AskedToStopItEndsAfterTheWorkUnderWayWithoutWaitingForIt) {
    test::Gate gate;
    std::atomic<int> refreshes{0};
    LightingFollowThread thread(gated_refresh(gate, refreshes), 60s, 1ms, 1ms);
    thread.request_refresh();
    ASSERT_TRUE(gate.wait_reached());
    thread.request_refresh();  // would run once more after this one
    thread.ask_to_stop();      // returns at once, the refresh still held at the gate
    gate.open();
    thread.stop();
    EXPECT_EQ(refreshes.load(), 1);
}

TEST(LightingFollowThread, AFollowUpReadsTheCatalogOnlyWhenItWasNotReadFromTheServer) {
    struct Case {
        const char* what;
        bool layout_current, looked_for;
        int refreshes, pushes;
    };
    for (const Case c : {Case{"read from it: the stored state is pushed", true, false, 0, 1},
                         Case{"not read from it: read, which pushes", false, false, 1, 0},
                         Case{"the watch looks for a server again: nothing", false, true, 0, 0}}) {
        SCOPED_TRACE(c.what);
        Counted counted;
        counted.layout_current = c.layout_current;
        counted.looked_for = c.looked_for;
        LightingFollowThread thread(counted.work(), 60s, 1ms, 1ms);
        thread.request_follow_up();
        if (c.refreshes + c.pushes > 0)
            ASSERT_TRUE(test::wait_until([&] { return counted.refreshes + counted.pushes == c.refreshes + c.pushes; }));
        else
            std::this_thread::sleep_for(200ms);
        thread.stop();
        EXPECT_EQ(counted.refreshes.load(), c.refreshes);
        EXPECT_EQ(counted.pushes.load(), c.pushes);
    }
}

// A refresh whose push a calibration test held back: once the hold is over the state is
// pushed, unless a setter ended the hold (it pushed its own state); a later test's hold is
// waited for.
TEST(LightingFollowThread, APushAHoldHeldBackIsMadeWhenTheHoldIsOver) {
    struct Case {
        const char* what;
        std::optional<milliseconds> stored;  // from the refresh's deadline
        bool pushed;
    };
    for (const Case c : {Case{"the hold ran out", 0ms, true}, Case{"a setter ended it", std::nullopt, false},
                         Case{"a later test held on", 200ms, true}}) {
        SCOPED_TRACE(c.what);
        Counted counted;
        const auto deadline = Clock::now() + 100ms;
        counted.refresh_holds = deadline;
        if (c.stored) counted.hold = deadline + *c.stored;
        LightingFollowThread thread(counted.work(), 60s, 1ms, 1ms);
        thread.request_refresh();
        if (c.pushed) {
            ASSERT_TRUE(test::wait_until([&] { return counted.pushes.load() == 1; }));
            EXPECT_GE(Clock::now(), deadline + c.stored.value_or(0ms));
        } else {
            std::this_thread::sleep_for(400ms);
        }
        thread.stop();
        EXPECT_EQ(counted.pushes.load(), c.pushed ? 1 : 0);
        EXPECT_EQ(counted.refreshes.load(), 1);
    }
}

TEST(LightingFollowThread, TheEndOfAHoldTellsWhatIsOwed) {
    const auto owed = Clock::now();
    EXPECT_FALSE(hold_end(std::nullopt, owed).push);
    EXPECT_FALSE(hold_end(std::nullopt, owed).wait_until);
    EXPECT_TRUE(hold_end(owed, owed).push);
    EXPECT_FALSE(hold_end(owed + 5s, owed).push);
    EXPECT_EQ(hold_end(owed + 5s, owed).wait_until, owed + 5s);
}

// The follow-up's push: the state, or while a calibration test holds the lights the test's
// colour exactly as the test sends it, on the devices the state holds now.
TEST(LightingFollowUpPush, WhileATestHoldsTheLightsItShowsTheTestColourAndAnswersTheDeadline) {
    testing::LightingRig rig;
    rig.build();
    (void)rig.calls.take();
    EXPECT_EQ(push_lighting_follow_up(rig.statics, rig.services, rig.state()), std::nullopt);
    rig.statics.WORKER.await_idle();  // the state goes out on the lighting worker
    const std::vector<std::string> pushed = rig.calls.take();
    ASSERT_FALSE(pushed.empty());

    send_calibration_test_signal(rig.statics, rig.services, "ram", "#FFFFFF");
    const std::vector<std::string> tested = rig.calls.take();
    ASSERT_FALSE(tested.empty());
    EXPECT_EQ(push_lighting_follow_up(rig.statics, rig.services, rig.state()), rig.now + CALIBRATION_TEST_HOLD_LENGTH);
    rig.statics.WORKER.await_idle();
    EXPECT_EQ(rig.calls.take(), tested);

    // Once the hold is over, the state again.
    rig.now += CALIBRATION_TEST_HOLD_LENGTH;
    EXPECT_EQ(push_lighting_follow_up(rig.statics, rig.services, rig.state()), std::nullopt);
    rig.statics.WORKER.await_idle();
    EXPECT_EQ(rig.calls.take(), pushed);
}

}  // namespace
}  // namespace halvex::argb::follow_thread_test
