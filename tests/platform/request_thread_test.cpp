// The long-lived request thread: one thread for every run, requests made during a run not
// lost, and the thread ended and joined when the object goes.
#include "platform/request_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "thread_test_support.hpp"

using halvex::platform::RequestThread;
using namespace std::chrono_literals;
using halvex::test::this_thread_id;
using halvex::test::thread_exists;
using halvex::test::wait_for;

TEST(RequestThread, EveryRunOnTheSameThreadStartedAtTheFirstRequest) {
    std::atomic<int> runs{0};
    std::atomic<pid_t> runner{0};
    std::set<pid_t> runners;
    RequestThread thread("test-runner", [&] {
        runner = this_thread_id();
        ++runs;
    });
    EXPECT_EQ(thread.threads_started(), 0u);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(thread.request());
        ASSERT_TRUE(wait_for([&] { return runs.load() == i; })) << i;
        runners.insert(runner.load());
    }
    EXPECT_EQ(runners.size(), 1u);
    EXPECT_NE(*runners.begin(), this_thread_id());
    EXPECT_EQ(thread.threads_started(), 1u);
}

TEST(RequestThread, RequestsDuringARunGiveOneMoreRun) {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    RequestThread thread("test-runner", [&] {
        ++runs;
        while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(thread.request());
    ASSERT_TRUE(wait_for([&] { return runs.load() == 1; }));
    // Two more requests while the first run is held: one more run, not two, not none.
    ASSERT_TRUE(thread.request());
    ASSERT_TRUE(thread.request());
    release = true;
    ASSERT_TRUE(wait_for([&] { return runs.load() == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 2);
}

TEST(RequestThread, DestroyingLetsTheRunFinishThenEndsTheThread) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<pid_t> runner{0};
    {
        RequestThread thread("test-runner", [&] {
            runner = this_thread_id();
            started = true;
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
        ASSERT_TRUE(thread.request());
        ASSERT_TRUE(wait_for([&] { return started.load(); }));
        EXPECT_TRUE(thread_exists(runner.load()));
    }
    EXPECT_TRUE(finished.load());
    // Joined: the thread is gone from the process.
    EXPECT_FALSE(thread_exists(runner.load()));
}

TEST(RequestThread, AnIdleThreadEndsAtOnceAndNoneIsStartedWithoutARequest) {
    std::atomic<pid_t> runner{0};
    {
        RequestThread unused("test-runner", [] {});
        EXPECT_EQ(unused.threads_started(), 0u);
    }
    {
        RequestThread thread("test-runner", [&] { runner = this_thread_id(); });
        ASSERT_TRUE(thread.request());
        ASSERT_TRUE(wait_for([&] { return runner.load() != 0; }));
        // The thread now waits for the next request; the destructor must not wait for one.
    }
    EXPECT_FALSE(thread_exists(runner.load()));
}
