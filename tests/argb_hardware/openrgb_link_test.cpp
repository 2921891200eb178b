// The OpenRGB link's settings from the environment: the port and the test knobs for the retry
// schedule and the time-outs; anything that is not a plain number in range keeps the default.
#include "argb_hardware/openrgb_link.hpp"

#include <gtest/gtest.h>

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
