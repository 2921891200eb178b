// The synchronous commands run on a thread of their own, one at a time and in arrival
// order; the window commands' bodies run on the shell's main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "../platform/scoped_panic_hook.hpp"
#include "command_test_support.hpp"
#include "core/command_thread.hpp"
#include "core/invoke_handler.hpp"

using halvex::shell::CommandReply;
using nlohmann::json;

namespace {

// An application whose main thread is a real thread of its own, running posted work in order.
class ThreadedMainApp : public halvex::test::FakeApp {
public:
    ThreadedMainApp() : main_([this] { loop(); }) {}
    ~ThreadedMainApp() override {
        post({});
        main_.join();
    }
    void run_on_main(std::function<void()> fn) override { post(std::move(fn)); }
    std::thread::id main_id() const { return main_.get_id(); }

private:
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        cv_.notify_one();
    }
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!fn) return;
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread main_;
};

}  // namespace

TEST(CommandThread, RepliesComeInCallOrderFromOneThreadAndWindowBodiesRunOnMain) {
    ThreadedMainApp app;
    const std::vector<std::pair<std::string, json>> calls = {
        {"set_poll_rate", {{"rateMs", 300}}}, {"minimize_window", json::object()}, {"get_poll_rate", json::object()},
        {"No_such_command", json::object()},  {"toggle_maximize_window", json::object()},
        {"set_poll_rate", {{"rateMs", 50}}},  {"get_poll_rate", json::object()},
    };
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::thread::id>> replies;
    std::vector<CommandReply> bodies(calls.size());
    std::promise<void> all;
    halvex::shell::InvokeContext ctx{&app, &app.window};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        halvex::core::invoke_handler(calls[i].first, calls[i].second, ctx, [&, i](CommandReply r) {
            std::lock_guard lock(mutex);
            replies.emplace_back(i, std::this_thread::get_id());
            bodies[i] = std::move(r);
            if (replies.size() == calls.size()) all.set_value();
        });
    }
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].first, i);
    const auto command_thread = replies.front().second;
    for (const auto& [index, id] : replies) {
        EXPECT_EQ(id, command_thread) << index;
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_NE(id, app.main_id());
    }
    EXPECT_EQ(bodies[2].body, "300");
    EXPECT_EQ(bodies[3].body, "Command No_such_command not found");
    EXPECT_EQ(bodies[6].body, "200");
    EXPECT_EQ(app.window.calls, (std::vector<std::string>{"minimize", "maximize"}));
    EXPECT_EQ(app.window.call_threads, (std::vector<std::thread::id>{app.main_id(), app.main_id()}));
}

TEST(CommandThread, TheCallerNeverWaitsForTheBody) {
    ThreadedMainApp app;
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    halvex::shell::InvokeContext ctx{&app, &app.window};
    // A window command whose body waits on the main thread: the dispatcher still returns.
    app.run_on_main([&, release_future] {
        entered.set_value();
        release_future.wait();
    });
    entered.get_future().wait();
    std::promise<CommandReply> replied;
    halvex::core::invoke_handler("minimize_window", json::object(), ctx,
                                [&](CommandReply r) { replied.set_value(std::move(r)); });
    auto reply = replied.get_future();
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(reply.get().body, "null");
}

TEST(CommandThread, AStopLetsTheJobUnderWayFinishDropsTheRestAndEndsTheThread) {
    auto* commands = new halvex::core::CommandThread("stop-test");
    std::promise<void> entered;
    std::atomic<bool> finished{false}, dropped_ran{false};
    commands->post([&] {
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still running when the stop comes
        finished = true;
    });
    commands->post([&] { dropped_ran = true; });
    entered.get_future().wait();
    commands->stop();
    EXPECT_TRUE(finished.load()) << "the stop did not wait for the job under way";
    commands->post([&] { dropped_ran = true; });  // after the stop: dropped
    delete commands;  // its thread has ended: nothing of it is used any more
    EXPECT_FALSE(dropped_ran.load());
}

// A bounded command thread takes jobs up to its bound, the one under way included; a job it
// does not take is handed back untouched, and there is room again once jobs are done.
TEST(CommandThread, ABoundedThreadRefusesJobsBeyondItsBoundAndLeavesThemWhole) {
    std::promise<void> running, release;
    auto released = release.get_future().share();
    halvex::core::CommandThread thread("bounded-test", 2);
    // Whatever way the test ends, the held job is let go before the thread is stopped.
    struct LetGo {
        std::promise<void>& release;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) release.set_value();
        }
        ~LetGo() { now(); }
    } let_go{release};
    std::atomic<int> ran{0};
    std::function<void()> first = [&] {
        running.set_value();
        released.wait();
        ++ran;
    };
    using PostResult = halvex::core::CommandThread::PostResult;
    ASSERT_EQ(thread.try_post(std::move(first)), PostResult::queued);
    running.get_future().wait();
    std::function<void()> second = [&] { ++ran; };
    ASSERT_EQ(thread.try_post(std::move(second)), PostResult::queued);
    bool third_ran = false;
    std::function<void()> third = [&] { third_ran = true; };
    EXPECT_EQ(thread.try_post(std::move(third)), PostResult::full);
    ASSERT_TRUE(third);  // handed back whole: the caller can still answer through it
    third();
    EXPECT_TRUE(third_ran);
    let_go.now();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 2);
    std::promise<void> later;
    std::function<void()> fourth = [&] { later.set_value(); };
    bool taken = false;
    while (!(taken = thread.try_post(std::move(fourth)) == PostResult::queued) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(taken);
    EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    thread.stop();
}

// After the stop nothing runs any more: a job offered then is refused as stopped (not taken as
// queued, whose reply would never come) and handed back whole, so that the caller answers it.
TEST(CommandThread, AJobOfferedAfterTheStopIsRefusedAsStoppedAndLeftWhole) {
    using PostResult = halvex::core::CommandThread::PostResult;
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "thread started before the stop" : "thread never started");
        halvex::core::CommandThread thread("stopped-test", 4);
        if (started) {
            std::promise<void> ran;
            std::function<void()> first = [&] { ran.set_value(); };
            ASSERT_EQ(thread.try_post(std::move(first)), PostResult::queued);
            ran.get_future().wait();
        }
        thread.stop();
        bool answered = false;
        std::function<void()> late = [&] { answered = true; };
        EXPECT_EQ(thread.try_post(std::move(late)), PostResult::stopped);
        ASSERT_TRUE(late);
        late();
        EXPECT_TRUE(answered);
    }
}

// What escapes a job (its reply that throws, say) is reported as a fatal error of the thread, and
// the thread goes on: the jobs behind it still run.
TEST(CommandThread, AJobThatThrowsIsReportedAndTheJobsBehindItStillRun) {
    std::atomic<int> fatal_reports{0};
    halvex::test::ScopedPanicHook hook([&] { ++fatal_reports; });
    halvex::core::CommandThread thread("throwing-test");
    std::promise<void> ran;
    testing::internal::CaptureStderr();
    thread.post([] { throw std::runtime_error("the reply could not be delivered"); });
    thread.post([&] { ran.set_value(); });
    const bool next_ran = ran.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    thread.stop();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(next_ran) << "the job after the one that threw never ran";
    EXPECT_EQ(fatal_reports.load(), 1);
    EXPECT_EQ(logged, "[Halvex] Fatal error on thread 'throwing-test': the reply could not be delivered\n");
}
