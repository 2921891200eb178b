// The owned thread: a run's start, wake-ups, stop and join; a stop or an end of the owner on
// the thread itself, which must neither hang nor leave the thread unjoined; a stop racing the
// body's own end; and an owner that goes without being stopped.
#include "platform/owned_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "thread_test_support.hpp"

using halvex::platform::OwnedThread;
using namespace std::chrono_literals;
using halvex::test::Gate;
using halvex::test::this_thread_id;
using halvex::test::thread_name;
using halvex::test::thread_exists;
using halvex::test::wait_for;

namespace {

// What happened, in order, across the threads of a test.
struct Events {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(event));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return list;
    }
};

}  // namespace

TEST(OwnedThread, WakeUpsReachTheBodyAndStopEndsAndJoinsTheNamedThread) {
    std::atomic<int> wakes{0};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> saw_stop{false};
    OwnedThread owner("test-owned");
    EXPECT_FALSE(owner.running());
    EXPECT_TRUE(owner.control().stop_requested());  // no run yet
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
        tid = this_thread_id();
        while (control.wait()) ++wakes;
        saw_stop = control.stop_requested();
    }));
    ASSERT_TRUE(wait_for([&] { return tid.load() != 0; }));
    EXPECT_NE(tid.load(), this_thread_id());
    EXPECT_EQ(thread_name(tid), "test-owned");
    EXPECT_TRUE(owner.running());
    for (int i = 1; i <= 3; ++i) {
        owner.wake();
        ASSERT_TRUE(wait_for([&] { return wakes.load() >= i; })) << i;
    }
    owner.stop();
    EXPECT_TRUE(saw_stop);
    EXPECT_FALSE(owner.running());
    EXPECT_FALSE(thread_exists(tid));  // joined, not let go
    owner.stop();                      // a second stop finds nothing to do
}

TEST(OwnedThread, AClosedOwnerTakesNoStartEvenWhenClosedOnItsOwnThread) {
    for (bool on_own_thread : {false, true}) {
        std::atomic<int> runs{0};
        OwnedThread owner("test-owned");
        EXPECT_FALSE(owner.closed());
        ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
            ++runs;
            if (on_own_thread) owner.close();
            while (control.wait()) {
            }
        }));
        if (on_own_thread) ASSERT_TRUE(wait_for([&] { return owner.closed(); }));
        owner.close();
        EXPECT_FALSE(owner.running());
        EXPECT_TRUE(owner.closed());
        EXPECT_FALSE(owner.start([&](const OwnedThread::Control&) { ++runs; }));
        EXPECT_EQ(runs.load(), 1) << on_own_thread;
    }
}

TEST(OwnedThread, AWakeUpGivenWhileTheBodyDoesNotWaitIsKeptForItsNextWait) {
    Gate busy;
    std::atomic<int> answer{-1};
    OwnedThread owner("test-owned");
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
        busy.pass();
        answer = control.wait_for(24h) ? 1 : 0;  // only the kept wake-up can end it
    }));
    ASSERT_TRUE(busy.wait_reached());
    owner.wake();
    busy.open();
    ASSERT_TRUE(wait_for([&] { return answer.load() != -1; }));
    EXPECT_EQ(answer.load(), 1);
    // A wait takes the wake-up: the next one waits for its time.
    EXPECT_TRUE(owner.join_within(60s));
}

TEST(OwnedThread, TheWaitsOfAStoppedRunAnswerFalseAtOnce) {
    std::atomic<int> answers{0};
    std::atomic<bool> done{false};
    OwnedThread owner("test-owned");
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
        while (control.wait_for(1ms)) {
        }
        // Stopped: none of these may wait.
        if (!control.wait()) ++answers;
        if (!control.wait_for(24h)) ++answers;
        if (!control.wait_until(OwnedThread::Clock::now() + 24h)) ++answers;
        if (!control.wait_for(OwnedThread::Clock::duration::max())) ++answers;
        done = true;
    }));
    owner.request_stop();
    ASSERT_TRUE(wait_for([&] { return done.load(); }));
    EXPECT_EQ(answers.load(), 4);
    owner.stop();
}

TEST(OwnedThread, AStopOnItsOwnThreadIsJoinedByTheNextStopFromAnother) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stopped_itself{false};
    Gate after_stop;
    OwnedThread owner("test-owned");
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
        tid = this_thread_id();
        owner.stop();  // must not wait for itself
        stopped_itself = control.stop_requested() && owner.on_own_thread();
        after_stop.pass();
    }));
    ASSERT_TRUE(after_stop.wait_reached());
    EXPECT_TRUE(stopped_itself);
    EXPECT_TRUE(owner.running());
    after_stop.open();
    owner.stop();
    EXPECT_FALSE(owner.running());
    EXPECT_FALSE(thread_exists(tid));
}

TEST(OwnedThread, AnOwnerDestroyedOnItsOwnThreadLetsTheThreadEnd) {
    // Each body destroys its own owner (the last hold on it) and goes on after that; its
    // thread is handed to the reaper, which joins it at a later hand-over or at the end.
    std::vector<pid_t> tids;
    for (int i = 0; i < 3; ++i) {
        auto owner = std::make_shared<OwnedThread>("test-owned");
        auto* held = new std::shared_ptr<OwnedThread>(owner);
        Gate last_hold;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> went_on{false};
        ASSERT_TRUE(owner->start([held, &last_hold, &tid, &went_on](const OwnedThread::Control& control) {
            tid = this_thread_id();
            last_hold.pass();
            const OwnedThread::Control kept = control;
            delete held;  // the owner's destructor runs on its own thread, and must not wait for it
            went_on = kept.stop_requested();
        }));
        owner.reset();
        ASSERT_TRUE(last_hold.wait_reached()) << i;
        last_hold.open();
        ASSERT_TRUE(wait_for([&] { return went_on.load(); })) << i;
        tids.push_back(tid);
    }
    EXPECT_TRUE(wait_for([&] {
        for (pid_t tid : tids)
            if (thread_exists(tid)) return false;
        return true;
    }));
}

TEST(OwnedThread, ANewStartWaitsForTheRunBeforeEvenFromThatRunsOwnThread) {
    Events events;
    OwnedThread owner("test-owned");
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
        while (control.wait()) {
        }
        events.add("first ended");
    }));
    // From another thread: the first run is stopped and has ended before the second begins.
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control& control) {
        events.add("second began");
        // From the run's own thread: it is told to stop, and the third run starts beside
        // what is left of it.
        std::atomic<bool> third_began{false};
        ASSERT_TRUE(owner.start([&events, &third_began](const OwnedThread::Control& third) {
            events.add("third began");
            third_began = true;
            while (third.wait()) {
            }
            events.add("third ended");
        }));
        EXPECT_TRUE(control.stop_requested());
        EXPECT_TRUE(wait_for([&] { return third_began.load(); }));
        events.add("second ended");
    }));
    ASSERT_TRUE(wait_for([&] { return events.all().size() >= 4; }));
    owner.stop();
    const std::vector<std::string> expected{"first ended", "second began", "third began", "second ended", "third ended"};
    EXPECT_EQ(events.all(), expected);
}

TEST(OwnedThread, AStopRacingTheBodysOwnEndReturnsOnlyOnceItHasEnded) {
    // Two stops from two threads meet a body that returns by itself at the same moment: each
    // stop returns after the body has returned, and the thread is joined.
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> body_returned{false};
        std::atomic<pid_t> tid{0};
        std::atomic<bool> go{false};
        OwnedThread owner("test-owned");
        ASSERT_TRUE(owner.start([&](const OwnedThread::Control&) {
            tid = this_thread_id();
            while (!go.load()) std::this_thread::yield();
            body_returned = true;
        }));
        std::atomic<int> stops_after_end{0};
        auto stopper = [&] {
            while (!go.load()) std::this_thread::yield();
            owner.stop();
            if (body_returned.load()) ++stops_after_end;
        };
        std::thread a(stopper), b(stopper);
        ASSERT_TRUE(wait_for([&] { return tid.load() != 0; }));
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(stops_after_end.load(), 2) << round;
        ASSERT_FALSE(owner.running()) << round;
        ASSERT_FALSE(thread_exists(tid)) << round;
    }
}

TEST(OwnedThread, AnOwnerThatGoesWithoutAStopStopsAndJoinsItsThread) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> held_released{false};
    {
        // What the body holds goes with the run, before the owner's end returns.
        struct Held {
            std::atomic<bool>& released;
            ~Held() { released = true; }
        };
        auto held = std::make_shared<Held>(Held{held_released});
        OwnedThread owner("test-owned");
        ASSERT_TRUE(owner.start([&, held](const OwnedThread::Control& control) {
            tid = this_thread_id();
            while (control.wait()) {
            }
            saw_stop = true;
        }));
        held.reset();
        ASSERT_TRUE(wait_for([&] { return tid.load() != 0; }));
    }
    EXPECT_TRUE(saw_stop);
    EXPECT_TRUE(held_released);
    EXPECT_FALSE(thread_exists(tid));
}

TEST(OwnedThread, JoinWithinWaitsForTheBodyOnlyAsLongAsItIsAllowed) {
    Gate hold;
    std::atomic<pid_t> tid{0};
    OwnedThread owner("test-owned");
    EXPECT_TRUE(owner.join_within(0ms));  // nothing runs
    ASSERT_TRUE(owner.start([&](const OwnedThread::Control&) {
        tid = this_thread_id();
        hold.pass();
    }));
    ASSERT_TRUE(hold.wait_reached());
    EXPECT_FALSE(owner.join_within(1ms));  // held at the gate: it cannot have returned
    EXPECT_TRUE(owner.running());
    hold.open();
    EXPECT_TRUE(owner.join_within(60s));
    EXPECT_FALSE(owner.running());
    EXPECT_FALSE(thread_exists(tid));
}
