// A task of the async runtime that throws is reported as a fatal error of its own, and the
// thread it ran on goes on with the next task: on a worker (at once or after a delay) and on
// the timer thread.
#include "shell/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "../platform/scoped_panic_hook.hpp"

using namespace std::chrono_literals;

TEST(AsyncRuntime, ATaskThatThrowsIsReportedAndItsThreadRunsTheNextTask) {
    using Spawn = std::function<void(halvex::shell::AsyncRuntime&, std::function<void()>)>;
    const std::vector<std::pair<const char*, Spawn>> ways = {
        {"async-worker", [](auto& rt, auto fn) { rt.spawn(std::move(fn)); }},
        {"async-worker", [](auto& rt, auto fn) { rt.spawn_after(1ms, std::move(fn)); }},
        {"async-timer", [](auto& rt, auto fn) { rt.spawn_on_timer(1ms, std::move(fn)); }},
    };
    for (const auto& [thread_name, spawn] : ways) {
        SCOPED_TRACE(thread_name);
        std::atomic<int> fatal_reports{0};
        halvex::test::ScopedPanicHook hook([&] { ++fatal_reports; });
        halvex::shell::AsyncRuntime runtime(1);  // one worker: the next task can only run where the failure was
        std::promise<std::thread::id> failed_on, next_on;
        testing::internal::CaptureStderr();
        spawn(runtime, [&] {
            failed_on.set_value(std::this_thread::get_id());
            throw std::runtime_error("the task failed");
        });
        auto failed = failed_on.get_future();
        ASSERT_EQ(failed.wait_for(30s), std::future_status::ready);
        spawn(runtime, [&] { next_on.set_value(std::this_thread::get_id()); });
        auto next = next_on.get_future();
        const bool next_ran = next.wait_for(30s) == std::future_status::ready;
        runtime.stop();
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(next_ran) << "the task after the one that threw never ran";
        EXPECT_EQ(next.get(), failed.get());
        EXPECT_EQ(fatal_reports.load(), 1);
        EXPECT_EQ(logged, "[Halvex] Fatal error on thread '" + std::string(thread_name) + "': the task failed\n");
    }
}
