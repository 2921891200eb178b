// The timer thread: tasks earliest first on one thread, a self-renewing task at its interval,
// and a stop that drops what waits, lets the running task finish and ends the thread.
#include "platform/timer_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "thread_test_support.hpp"

using halvex::platform::TimerThread;
using namespace std::chrono_literals;
using halvex::test::this_thread_id;
using halvex::test::thread_name;
using halvex::test::thread_exists;
using halvex::test::wait_for;

namespace {

// What the tasks saw, in the order they ran.
struct Runs {
    // Tasks add from the timer thread while the test reads count from its own, so every access
    // takes this lock.
    std::mutex mutex;
    std::vector<std::string> labels;
    // Each thread id a task ran on; a single member means every task shared one thread.
    std::set<pid_t> threads;
    void add(std::string label) {
        std::lock_guard lock(mutex);
        labels.push_back(std::move(label));
        threads.insert(this_thread_id());
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return labels.size();
    }
};

}  // namespace

TEST(TimerThread, TasksRunEarliestFirstOnTheOneNamedThread) {
    Runs runs;
    std::atomic<bool> release{false};
    std::atomic<pid_t> runner{0};
    TimerThread timer("test-timer");
    EXPECT_EQ(timer.threads_started(), 0u) << "no thread before the first task";
    // The gate holds the thread while the others are given, so they wait side by side.
    ASSERT_TRUE(timer.run_after(0ms, [&] {
        runner = this_thread_id();
        while (!release.load()) std::this_thread::sleep_for(1ms);
        runs.add("gate");
    }));
    // Waiting for runner makes sure the gate task is already running, so it is taken out of the
    // ordering before the others are given.
    ASSERT_TRUE(wait_for([&] { return runner.load() != 0; }));
    ASSERT_TRUE(timer.run_after(300ms, [&] { runs.add("late"); }));
    ASSERT_TRUE(timer.run_after(0ms, [&] { runs.add("due-1"); }));
    // due-1 and due-2 have the same zero delay, and the expected order shows that equal times run
    // in the order given.
    ASSERT_TRUE(timer.run_after(0ms, [&] { runs.add("due-2"); }));
    ASSERT_TRUE(timer.run_after(100ms, [&] { runs.add("soon"); }));
    EXPECT_EQ(thread_name(runner.load()), "test-timer");
    release = true;
    ASSERT_TRUE(wait_for([&] { return runs.count() == 5; }));
    // Worked order: after gate come the two 0ms tasks, then soon at 100ms, then late at 300ms,
    // although late was given before them.
    EXPECT_EQ(runs.labels, (std::vector<std::string>{"gate", "due-1", "due-2", "soon", "late"}));
    EXPECT_EQ(runs.threads, std::set<pid_t>{runner.load()});
    EXPECT_NE(runner.load(), this_thread_id());
    EXPECT_EQ(timer.threads_started(), 1u);
}

TEST(TimerThread, ATaskThatRenewsItselfRunsAtItsIntervalNeverSooner) {
    constexpr auto interval = 30ms;
    TimerThread timer("test-timer");
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::set<pid_t> threads;
    std::function<void()> tick = [&] {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
        threads.insert(this_thread_id());
        // The tick renews itself from inside its own run until six runs are recorded. That gives
        // five gaps, and each gap is checked to be no shorter than interval.
        if (times.size() < 6) timer.run_after(interval, tick);
    };
    ASSERT_TRUE(timer.run_after(interval, tick));
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(mutex);
        return times.size() == 6;
    }));
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], interval) << i;
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(timer.threads_started(), 1u);
}

TEST(TimerThread, StopDropsWaitingTasksWaitsForTheRunningOneAndEndsTheThread) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> waiting_ran{false};
    std::atomic<pid_t> runner{0};
    auto held = std::make_shared<int>(0);
    // The weak pointer expires only when the waiting task, which takes held by move, is destroyed.
    // This shows that stop destroys the dropped task and does not merely skip it.
    std::weak_ptr<int> held_by_waiting = held;
    TimerThread timer("test-timer");
    ASSERT_TRUE(timer.run_after(0ms, [&] {
        runner = this_thread_id();
        started = true;
        std::this_thread::sleep_for(200ms);
        finished = true;
    }));
    ASSERT_TRUE(timer.run_after(0ms, [&, held = std::move(held)] { waiting_ran = true; }));
    ASSERT_TRUE(wait_for([&] { return started.load(); }));
    // stop is called while the first task sleeps for 200ms. It has to block until that task
    // returns, drop the second without running it, and end the thread.
    timer.stop();
    EXPECT_TRUE(finished.load()) << "stop returned before the running task ended";
    EXPECT_FALSE(waiting_ran.load());
    EXPECT_TRUE(held_by_waiting.expired()) << "a dropped task is destroyed by the stop";
    EXPECT_FALSE(thread_exists(runner.load()));

    auto late = std::make_shared<int>(0);
    std::weak_ptr<int> held_by_late = late;
    // On a stopped timer run_after returns false and destroys the task at once, so late's pointer
    // has already expired.
    EXPECT_FALSE(timer.run_after(0ms, [late = std::move(late)] {}));
    EXPECT_TRUE(held_by_late.expired());
    EXPECT_EQ(timer.threads_started(), 1u) << "a stopped timer starts no thread again";
}

TEST(TimerThread, StopFromItsOwnTaskEndsTheThreadAfterThatTask) {
    std::atomic<pid_t> runner{0};
    std::atomic<bool> after_stop{false};
    std::atomic<bool> next_ran{false};
    {
        TimerThread timer("test-timer");
        ASSERT_TRUE(timer.run_after(0ms, [&] {
            // stop called from the timer's own task returns without joining its own thread, and
            // from then on a new task is refused.
            timer.stop();  // must not wait for itself
            EXPECT_FALSE(timer.run_after(0ms, [&] { next_ran = true; }));
            runner = this_thread_id();
            after_stop = true;
        }));
        ASSERT_TRUE(wait_for([&] { return after_stop.load(); }));
    }
    // The destructor at the scope's end ended the thread, and the task refused after stop never
    // ran.
    EXPECT_FALSE(next_ran.load());
    EXPECT_FALSE(thread_exists(runner.load()));
}

TEST(TimerThread, AnIdleThreadAndOneWaitingForALateTaskEndAtOnce) {
    std::atomic<pid_t> runner{0};
    std::atomic<bool> late_ran{false};
    {
        TimerThread timer("test-timer");
        // This immediate task starts the thread and records its id; once it returns, the thread is
        // idle.
        ASSERT_TRUE(timer.run_after(0ms, [&] { runner = this_thread_id(); }));
        ASSERT_TRUE(wait_for([&] { return runner.load() != 0; }));
        ASSERT_TRUE(timer.run_after(std::chrono::hours(1), [&] { late_ran = true; }));
        // The thread now sleeps until the late task; the destructor must not wait for it.
    }
    // The hour-late task never ran and the thread is gone, so the destructor ended the sleeping
    // thread without waiting out the delay.
    EXPECT_FALSE(late_ran.load());
    EXPECT_FALSE(thread_exists(runner.load()));
}
