/*
 * Tests the thread guard. When its work throws, run_guarded returns false, writes one fatal-error
 * line to stderr naming the thread and the exception's message, and runs the installed panic hook
 * once; when the work returns, it returns true. A hook that throws does not change the reported
 * message. An exception of a type outside std::exception is reported as of unknown type.
 * run_main_guarded runs the hook and ends the process with code 101 when its work throws, and
 * otherwise passes the work's return value through.
 */
#include "platform/thread_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "scoped_panic_hook.hpp"

using namespace halvex;

TEST(ThreadGuard, FailingThreadRunsTheHookOnceReportsAndEnds) {
    std::atomic<int> hooks{0};
    test::ScopedPanicHook scoped([&] { ++hooks; });
    bool result = true;
    testing::internal::CaptureStderr();
    // The failing work runs on a thread of its own, and the report names it by the name passed to
    // run_guarded ('worker'). The join makes result and hooks safe to read afterwards.
    std::thread([&] { result = platform::run_guarded("worker", [] { throw std::runtime_error("sensor gone"); }); })
        .join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(err, "[Halvex] Fatal error on thread 'worker': sensor gone\n");

    // A later call whose work returns does not run the hook, so the count stays at one.
    EXPECT_TRUE(platform::run_guarded("worker", [] {}));
    EXPECT_EQ(hooks, 1);
}

TEST(ThreadGuard, AFailingHookDoesNotHideTheError) {
    test::ScopedPanicHook scoped([] { throw std::runtime_error("hook failed"); });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::run_guarded("t", [] { platform::throw_failure("failed to spawn thread"); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Halvex] Fatal error on thread 't': failed to spawn thread\n");
}

TEST(ThreadGuard, AnExceptionOfAnotherTypeIsReportedAsOfUnknownType) {
    test::ScopedPanicHook scoped([] {});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::run_guarded("t", [] { throw 42; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Halvex] Fatal error on thread 't': an exception of unknown type\n");
}

TEST(ThreadGuardDeathTest, MainThreadFailureRunsHookThenExitsWith101) {
    // The threadsafe style re-runs the test binary for the death statement, so the hook installed
    // inside it never reaches the parent's later run_main_guarded call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::install_panic_hook([] { std::fputs("[stop lines]\n", stderr); });
            platform::run_main_guarded([]() -> int { throw std::runtime_error("boom"); });
        },
        testing::ExitedWithCode(101), "\\[stop lines\\]\n\\[Halvex\\] Fatal error on thread 'main': boom");
    EXPECT_EQ(platform::run_main_guarded([] { return 5; }), 5);
}
