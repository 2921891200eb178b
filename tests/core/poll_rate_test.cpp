/*
 * Tests get_poll_rate and set_poll_rate on a ProcessStatics, the state they share. The interval
 * starts at 1000 ms, a request is clamped into 200 to 10000 ms, and a missing request resets it to
 * 1000. Each set prints one log line with the clamped value and, when the statics hold a sidecar
 * stdin pipe, also writes one JSON line to that pipe. A pipe whose reader has gone, or no pipe at
 * all, does not stop the interval from changing. The last test reaches the same two functions
 * through the command dispatcher.
 */
#include "core/poll_rate.hpp"

#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "sidecar_pipe_support.hpp"

using halvex::process_state::ProcessStatics;
using halvex::core::get_poll_rate;
using halvex::core::set_poll_rate;

TEST(PollRate, OneThousandBeforeAnyChange) {
    ProcessStatics s;
    EXPECT_EQ(get_poll_rate(s), 1000u);
}

// Traced cases: 50, 0 and 199 rise to the floor of 200, while 60000, 10001 and UINT64_MAX fall to
// the ceiling of 10000. nullopt is not clamped but reset to the default of 1000.
TEST(PollRate, ClampsAndDefaults) {
    struct Case {
        std::optional<std::uint64_t> in;
        std::uint64_t out;
    };
    for (const Case& c : {Case{50, 200}, Case{60000, 10000}, Case{200, 200}, Case{10000, 10000}, Case{199, 200},
                          Case{10001, 10000}, Case{0, 200}, Case{UINT64_MAX, 10000}, Case{std::nullopt, 1000},
                          Case{750, 750}}) {
        // A fresh ProcessStatics for each case keeps an earlier case's value from hiding a wrong
        // default.
        ProcessStatics s;
        testing::internal::CaptureStdout();
        EXPECT_EQ(set_poll_rate(s, c.in), c.out);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(get_poll_rate(s), c.out);
        // The log reports the value actually kept, so a request of 50 logs 200.
        EXPECT_EQ(log, "[Halvex] Polling interval updated to " + std::to_string(c.out) + " ms\n");
    }
}

TEST(PollRate, SidecarReceivesTheExactLineOnARealPipe) {
    halvex::test::TempDir tmp;
    ProcessStatics s;
    auto received = tmp.path() / "stdin.txt";
    // cat copies whatever it reads into received, so the file holds the exact bytes set_poll_rate
    // sent down the sidecar pipe.
    halvex::test::PipeChild child("/bin/cat", received, s);
    ASSERT_TRUE(child.started());

    testing::internal::CaptureStdout();
    EXPECT_EQ(set_poll_rate(s, 50), 200u);
    EXPECT_EQ(set_poll_rate(s, 60000), 10000u);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[Halvex] Polling interval updated to 200 ms\n[Halvex] Polling interval updated to 10000 ms\n");

    // Closing the write end gives cat end of input, so it exits; without this, child.wait() would
    // block forever.
    halvex::test::close_sidecar_stdin(s);
    EXPECT_EQ(child.wait(), 0);
    // The pipe carries the clamped values, one JSON object per line and in call order.
    EXPECT_EQ(halvex::test::read_file(received),
              "{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n{\"action\":\"set_poll_rate\",\"rate_ms\":10000}\n");
}

TEST(PollRate, DeadOrMissingPipeStillSetsTheInterval) {
    halvex::test::TempDir tmp;
    ProcessStatics s;
    halvex::test::PipeChild child("/bin/true", tmp.path() / "out.txt", s);
    ASSERT_TRUE(child.started());
    child.wait();  // the reader is gone: a write now fails with EPIPE and must raise no SIGPIPE
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_poll_rate(s, 500), 500u);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s.SIDECAR_STDIN.lock()->has_value());  // the pipe stays for the next try

    // These statics never had a sidecar pipe, so this checks the no-pipe path.
    ProcessStatics none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_poll_rate(none, 9000), 9000u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get_poll_rate(none), 9000u);
}

TEST(PollRate, ThroughTheDispatcher) {
    testing::internal::CaptureStdout();
    // Each reply body is the kept value as JSON text, and a later get_poll_rate call still sees
    // it, so the dispatcher works on one shared state.
    EXPECT_EQ(halvex::test::call("set_poll_rate", {{"rateMs", 50}, {"rate_ms", 50}}).body, "200");
    EXPECT_EQ(halvex::test::call("get_poll_rate", nlohmann::json::object()).body, "200");
    EXPECT_EQ(halvex::test::call("set_poll_rate", {{"rateMs", 60000}}).body, "10000");
    // A missing rateMs and a null rateMs both reset the interval to 1000.
    EXPECT_EQ(halvex::test::call("set_poll_rate", nlohmann::json::object()).body, "1000");
    EXPECT_EQ(halvex::test::call("set_poll_rate", {{"rateMs", nullptr}}).body, "1000");
    testing::internal::GetCapturedStdout();
}
