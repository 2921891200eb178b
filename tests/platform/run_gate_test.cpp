// The run gate: work runs through it until it is closed; a close waits for the work running at
// that moment, takes effect at once when the work itself closes it, and after a close nothing
// of that work runs or starts.
#include "platform/run_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "thread_test_support.hpp"

namespace halvex::test {

using platform::RunGate;

TEST(RunGate, WorkRunsUntilTheCloseAndNeverAfter) {
    RunGate gate;
    int runs = 0;
    EXPECT_FALSE(gate.closed());
    EXPECT_TRUE(gate.run([&] { ++runs; }));
    EXPECT_TRUE(gate.run([&] { ++runs; }));
    gate.close();
    EXPECT_TRUE(gate.closed());
    EXPECT_FALSE(gate.run([&] { ++runs; }));
    gate.close();  // a second close changes nothing
    EXPECT_FALSE(gate.run([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}

TEST(RunGate, ACloseWaitsForTheWorkRunningOnAnotherThread) {
    RunGate gate;
    Gate held;
    Steps steps;
    std::thread worker([&] {
        EXPECT_TRUE(gate.run([&] {
            held.pass();
            steps.add("work returns");
        }));
    });
    ASSERT_TRUE(held.wait_reached());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        gate.close();
        steps.add("close returns");
        closed = true;
    });
    // The close cannot end while the work is held; once the work is let go it does.
    EXPECT_FALSE(closed.load());
    held.open();
    closer.join();
    worker.join();
    EXPECT_EQ(steps.all(), (std::vector<std::string>{"work returns", "close returns"}));
    EXPECT_FALSE(gate.run([] { ADD_FAILURE() << "ran after the close"; }));
}

TEST(RunGate, WorkThatClosesTheGateItselfFinishesAndIsTheLast) {
    RunGate gate;
    std::vector<std::string> steps;
    EXPECT_TRUE(gate.run([&] {
        EXPECT_FALSE(gate.closed());
        gate.close();  // from the work's own thread: must not wait for itself
        EXPECT_TRUE(gate.closed()) << "the work's own later steps see the close";
        steps.push_back("after the close");
    }));
    EXPECT_EQ(steps, std::vector<std::string>{"after the close"});
    EXPECT_TRUE(gate.closed());
    EXPECT_FALSE(gate.run([] { ADD_FAILURE() << "ran after the work closed the gate"; }));
    // Another thread sees the close too.
    std::thread other([&] { EXPECT_FALSE(gate.run([] { ADD_FAILURE() << "ran on another thread after the close"; })); });
    other.join();
}

TEST(RunGate, NoWorkRunsOrStartsOnceACloseRacingItHasReturned) {
    // Workers keep running work through the gate while the test closes it: whatever ran, ran
    // wholly before the close returned; nothing starts after.
    for (int round = 0; round < 50; ++round) {
        RunGate gate;
        std::atomic<bool> close_returned{false};
        std::atomic<int> inside{0};
        std::atomic<int> started_after_close{0};
        std::atomic<int> ran{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&] {
                while (!stop.load()) {
                    gate.run([&] {
                        if (close_returned.load()) ++started_after_close;
                        ++inside;
                        ++ran;
                        std::this_thread::yield();
                        --inside;
                    });
                }
            });
        }
        ASSERT_TRUE(wait_for([&] { return ran.load() > 0; }));
        gate.close();
        close_returned = true;
        EXPECT_EQ(inside.load(), 0) << "work still running after the close returned, round " << round;
        const int ran_at_close = ran.load();
        stop = true;
        for (auto& worker : workers) worker.join();
        EXPECT_EQ(started_after_close.load(), 0) << "round " << round;
        EXPECT_EQ(ran.load(), ran_at_close) << "round " << round;
    }
}

}  // namespace halvex::test
