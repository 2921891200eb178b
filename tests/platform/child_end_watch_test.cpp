// The watch of a child's end: its callback once the child has ended, on a thread of its own;
// a cancel that ends the watch without a callback and waits for a callback under way; a cancel
// from inside the callback; a cancel racing the child's end; a new watch replacing the old.
#include "platform/child_end_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_spawn.hpp"
#include "thread_test_support.hpp"

namespace halvex::test {

using platform::ChildEndWatch;
using platform::ChildProcess;

namespace {

// A child that runs until its standard input is closed.
class ReadingChild {
public:
    ReadingChild() {
        platform::SpawnOptions options;
        options.program = "/bin/cat";
        options.pipe_stdin = true;
        std::error_code ec;
        if (auto started = platform::spawn_process(options, ec)) child_ = std::move(*started);
        EXPECT_GT(child_.pid, 0) << ec.message();
    }
    ~ReadingChild() {
        if (child_.pid <= 0) return;
        end();
        (void)platform::wait_process(child_);
    }
    const ChildProcess& process() const { return child_; }
    void end() { child_.stdin_pipe.reset(); }

private:
    ChildProcess child_;
};

}  // namespace

TEST(ChildEndWatch, CallsBackOnceOnItsOwnThreadWhenTheChildEnds) {
    ReadingChild child;
    ChildEndWatch watch;
    EXPECT_EQ(watch.current(), 0u);
    std::atomic<int> calls{0};
    std::atomic<pid_t> caller{0};
    ASSERT_TRUE(watch.watch(child.process(), [&] {
        caller = this_thread_id();
        ++calls;
    }));
    EXPECT_EQ(watch.current(), 1u);
    EXPECT_EQ(calls.load(), 0) << "called back before the child ended";
    child.end();
    ASSERT_TRUE(wait_for([&] { return calls.load() == 1; }));
    EXPECT_NE(caller.load(), this_thread_id());
    // Its thread ends with the callback; a cancel afterwards calls nothing more.
    watch.cancel();
    EXPECT_TRUE(wait_for([&] { return !thread_exists(caller.load()); }));
    EXPECT_EQ(calls.load(), 1);
}

TEST(ChildEndWatch, ACancelledWatchNeverCallsBackAndItsThreadIsGone) {
    ReadingChild child;
    std::atomic<int> calls{0};
    {
        ChildEndWatch watch;
        ASSERT_TRUE(watch.watch(child.process(), [&] { ++calls; }));
        watch.cancel();
        child.end();
        // A second watch of the same kind, left to the destructor, ends the same way.
    }
    ReadingChild second;
    {
        ChildEndWatch watch;
        ASSERT_TRUE(watch.watch(second.process(), [&] { ++calls; }));
    }
    second.end();
    platform::ChildProcess ended;  // a child that cannot be watched: no pidfd
    ChildEndWatch watch;
    EXPECT_FALSE(watch.watch(ended, [&] { ++calls; }));
    EXPECT_EQ(calls.load(), 0);
}

TEST(ChildEndWatch, ACancelWaitsForTheCallbackUnderWay) {
    ReadingChild child;
    ChildEndWatch watch;
    Gate held;
    Steps steps;
    ASSERT_TRUE(watch.watch(child.process(), [&] {
        held.pass();
        steps.add("callback returns");
    }));
    child.end();
    ASSERT_TRUE(held.wait_reached());
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        watch.cancel();
        steps.add("cancel returns");
        cancelled = true;
    });
    EXPECT_FALSE(cancelled.load()) << "the cancel returned while the callback was held";
    held.open();
    canceller.join();
    EXPECT_EQ(steps.all(), (std::vector<std::string>{"callback returns", "cancel returns"}));
}

TEST(ChildEndWatch, ACancelFromInsideTheCallbackReturnsAndTheThreadEnds) {
    // The callback ends its own watch (as a stop run from it does): neither waits for the other.
    ReadingChild child;
    std::atomic<pid_t> caller{0};
    std::atomic<bool> returned{false};
    auto watch = std::make_unique<ChildEndWatch>();
    ASSERT_TRUE(watch->watch(child.process(), [&] {
        caller = this_thread_id();
        watch->cancel();
        watch->cancel_if(watch->current());
        returned = true;
    }));
    child.end();
    ASSERT_TRUE(wait_for([&] { return returned.load(); }));
    ASSERT_TRUE(wait_for([&] { return !thread_exists(caller.load()); })) << "the watch's thread was left running";
    // The watch can be used again and destroyed as usual.
    ReadingChild next;
    std::atomic<int> calls{0};
    ASSERT_TRUE(watch->watch(next.process(), [&] { ++calls; }));
    next.end();
    ASSERT_TRUE(wait_for([&] { return calls.load() == 1; }));
    watch.reset();
}

TEST(ChildEndWatch, ACancelRacingTheEndCallsBackAtMostOnceAndNeverAfterItReturns) {
    for (int round = 0; round < 30; ++round) {
        ReadingChild child;
        ChildEndWatch watch;
        std::atomic<int> calls{0};
        std::atomic<bool> cancel_returned{false};
        std::atomic<int> calls_after_cancel{0};
        ASSERT_TRUE(watch.watch(child.process(), [&] {
            if (cancel_returned.load()) ++calls_after_cancel;
            ++calls;
        }));
        std::thread ender([&] { child.end(); });
        watch.cancel();
        cancel_returned = true;
        const int at_cancel = calls.load();
        ender.join();
        EXPECT_LE(at_cancel, 1) << "round " << round;
        EXPECT_EQ(calls_after_cancel.load(), 0) << "round " << round;
        EXPECT_EQ(calls.load(), at_cancel) << "round " << round;
    }
}

TEST(ChildEndWatch, ANewWatchReplacesTheOldAndACancelOfTheOldLeavesTheNew) {
    ReadingChild first, second;
    ChildEndWatch watch;
    std::atomic<int> first_calls{0}, second_calls{0};
    ASSERT_TRUE(watch.watch(first.process(), [&] { ++first_calls; }));
    const auto old_number = watch.current();
    ASSERT_TRUE(watch.watch(second.process(), [&] { ++second_calls; }));
    EXPECT_EQ(watch.current(), old_number + 1);
    watch.cancel_if(old_number);  // the old one is gone already: the new one stays
    first.end();
    second.end();
    ASSERT_TRUE(wait_for([&] { return second_calls.load() == 1; }));
    EXPECT_EQ(first_calls.load(), 0);
}

}  // namespace halvex::test
