// The OpenRGB link's settings from the environment: the port and the test knobs for the retry
// schedule and the time-outs; anything that is not a plain number in range keeps the default.
// The reconnect schedule the sender and the enumeration share, on scripted tries.
#include "argb_hardware/openrgb_link.hpp"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <map>

using namespace halvex::argb_hardware;

namespace {

halvex::platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

}  // namespace

TEST(OpenRgbLinkSettings, EnvironmentKnobsAndTheirDefaults) {
    struct Case {
        std::map<std::string, std::string> env;
        std::uint16_t port;
        int retries;
        long pause_ms, handshake_ms, request_ms;
    };
    const std::vector<Case> cases = {
        {{}, 6742, 30, 200, 250, 200},
        {{{"HALVEX_OPENRGB_PORT", "40123"}, {"HALVEX_OPENRGB_RETRIES", "0"}}, 40123, 0, 200, 250, 200},
        {{{"HALVEX_OPENRGB_RETRY_PAUSE_MS", "50"}, {"HALVEX_OPENRGB_IO_TIMEOUT_MS", "5000"}}, 6742, 30, 50, 5000, 5000},
        {{{"HALVEX_OPENRGB_PORT", "0"}, {"HALVEX_OPENRGB_IO_TIMEOUT_MS", "0"}}, 6742, 30, 200, 250, 200},
        {{{"HALVEX_OPENRGB_PORT", "70000"}, {"HALVEX_OPENRGB_RETRIES", "-1"}, {"HALVEX_OPENRGB_IO_TIMEOUT_MS", "9x"}},
         6742, 30, 200, 250, 200},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.env);
        const OpenRgbTimings t = openrgb_timings(env);
        EXPECT_EQ(openrgb_port(env), c.port);
        EXPECT_EQ(t.retry_attempts, c.retries);
        EXPECT_EQ(t.retry_sleep.count(), c.pause_ms);
        EXPECT_EQ(t.handshake_io.count(), c.handshake_ms);
        EXPECT_EQ(t.request_io.count(), c.request_ms);
        EXPECT_EQ(t.first_connect.count(), 50);  // the connect time-outs are never changed
    }
}

namespace {

using std::chrono::milliseconds;

// Runs the schedule on scripted tries: 'R' gives a connection, 'T' a connection a server took
// but the try failed on, 'N' nobody; the script is repeated by its last letter.
struct ScheduleRun {
    std::vector<milliseconds> connects, pauses;
    int asks = 0, unanswered = 0;
    std::uint64_t gone = 0;
    bool connected = false;

    ScheduleRun(const std::string& script, int retries, std::optional<milliseconds> last = std::nullopt,
                int stop_after = -1) {
        OpenRgbLink link;
        link.timings.retry_attempts = retries;
        link.sleep = [this](milliseconds d) { pauses.push_back(d); };
        link.start_server = [this] { ++asks; };
        ReconnectPlan plan;
        plan.first_connect = milliseconds(7);
        plan.last_connect = last;
        if (stop_after >= 0) plan.stop = [this, stop_after] { return asks >= stop_after; };
        plan.unanswered = [this] { ++unanswered; };
        auto fd = run_reconnect_schedule(link, plan, [&](milliseconds t) -> ReconnectTry {
            const char c = script[std::min(connects.size(), script.size() - 1)];
            connects.push_back(t);
            if (c == 'R') return {halvex::platform::UniqueFd(::eventfd(0, EFD_CLOEXEC)), true};
            return {std::nullopt, c == 'T'};
        });
        connected = fd.has_value() && fd->valid();
        gone = link.track->epoch.load();
    }
};

const milliseconds kFirst{7}, kRetry{100}, kPause{200}, kLast{300};

}  // namespace

TEST(OpenRgbReconnectSchedule, AnAnswerOnTheFirstTryNeedsNothingMore) {
    ScheduleRun r("R", 30);
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.connects, std::vector<milliseconds>{kFirst});
    EXPECT_EQ(r.asks, 0);
    EXPECT_TRUE(r.pauses.empty());
    EXPECT_EQ(r.gone, 0u);
    EXPECT_EQ(r.unanswered, 0);
}

// A server took the first connection but the try failed there: nothing to wait for, and the
// server has not gone.
TEST(OpenRgbReconnectSchedule, AFirstConnectionTakenButFailedEndsAtOnce) {
    ScheduleRun r("T", 30, kLast);
    EXPECT_FALSE(r.connected);
    EXPECT_EQ(r.connects, std::vector<milliseconds>{kFirst});
    EXPECT_EQ(r.asks, 0);
    EXPECT_EQ(r.gone, 0u);
    EXPECT_EQ(r.unanswered, 0);
}

TEST(OpenRgbReconnectSchedule, NobodyThenRetriesEachAfterAskingForTheServerAndAPause) {
    ScheduleRun r("NNTR", 30);  // a failed try in the retries does not end them
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.connects, (std::vector<milliseconds>{kFirst, kRetry, kRetry, kRetry}));
    EXPECT_EQ(r.asks, 3);
    EXPECT_EQ(r.pauses, std::vector<milliseconds>(3, kPause));
    EXPECT_EQ(r.gone, 1u);
    EXPECT_EQ(r.unanswered, 0);
}

TEST(OpenRgbReconnectSchedule, UnansweredAfterTheRetriesAndTheLastTry) {
    ScheduleRun sender("N", 4, kLast);
    EXPECT_FALSE(sender.connected);
    EXPECT_EQ(sender.connects, (std::vector<milliseconds>{kFirst, kRetry, kRetry, kRetry, kRetry, kLast}));
    EXPECT_EQ(sender.asks, 4);
    EXPECT_EQ(sender.pauses, std::vector<milliseconds>(4, kPause));
    EXPECT_EQ(sender.unanswered, 1);
    EXPECT_EQ(sender.gone, 1u);

    ScheduleRun answered_last("NNNNNR", 4, kLast);
    EXPECT_TRUE(answered_last.connected);
    EXPECT_EQ(answered_last.connects.back(), kLast);
    EXPECT_EQ(answered_last.unanswered, 0);

    ScheduleRun no_retries("N", 0);
    EXPECT_EQ(no_retries.connects, std::vector<milliseconds>{kFirst});
    EXPECT_EQ(no_retries.unanswered, 1);
}

TEST(OpenRgbReconnectSchedule, StopEndsTheRetriesAsUnanswered) {
    ScheduleRun r("NT", 30, std::nullopt, 2);
    EXPECT_FALSE(r.connected);
    EXPECT_EQ(r.connects, (std::vector<milliseconds>{kFirst, kRetry, kRetry}));
    EXPECT_EQ(r.asks, 2);
    EXPECT_EQ(r.unanswered, 1);
}
