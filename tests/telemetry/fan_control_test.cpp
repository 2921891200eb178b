/*
 * Checks how fan_control_mode reads one fan's mode from the FAN_CONTROL_MODES map shared in
 * ProcessStatics. With no map set, it reports "auto" and no target. Only an entry whose mode is
 * exactly "manual" yields "manual" with its stored target. A lock left poisoned by a holder that
 * threw makes the lookup read "auto", even over a stored manual entry.
 */
#include "telemetry/fan_control.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using halvex::process_state::ProcessStatics;
using halvex::process_state::FanControl;
using halvex::process_state::FanControlMap;
using halvex::telemetry::fan_control_mode;

TEST(FanControlMode, AutoBeforeAnyChoice) {
    ProcessStatics s;
    auto r = fan_control_mode(s, "cpu-fan-header");
    EXPECT_EQ(r.mode, "auto");
    EXPECT_FALSE(r.target_percent.has_value());
}

TEST(FanControlMode, OnlyExactManualReadsManual) {
    ProcessStatics s;
    {
        auto lock = s.FAN_CONTROL_MODES.lock();
        *lock = FanControlMap{};
        (**lock)["sys-fan-1"] = FanControl{"sys-fan-1", "manual", 35};
        (**lock)["sys-fan-2"] = FanControl{"sys-fan-2", "Manual", 35};
        (**lock)["pump-fan-1"] = FanControl{"pump-fan-1", "auto", 100};
    }
    struct Case { const char* id; const char* mode; std::optional<std::uint32_t> pct; };
    // "Manual" in a different case, an explicit "auto" entry with a target of 100, and an id
    // missing from the map all read "auto" with no target.
    for (const Case& c : {Case{"sys-fan-1", "manual", 35u}, Case{"sys-fan-2", "auto", std::nullopt},
                          Case{"pump-fan-1", "auto", std::nullopt}, Case{"gpu-fan-1", "auto", std::nullopt}}) {
        auto r = fan_control_mode(s, c.id);
        EXPECT_EQ(r.mode, c.mode) << c.id;
        EXPECT_EQ(r.target_percent, c.pct) << c.id;
    }
}

TEST(FanControlMode, PoisonedLockReadsAuto) {
    ProcessStatics s;
    {
        auto lock = s.FAN_CONTROL_MODES.lock();
        *lock = FanControlMap{{"sys-fan-1", FanControl{"sys-fan-1", "manual", 50}}};
    }
    // An exception is thrown while the lock is held, which poisons it even though the map still
    // holds a manual entry for sys-fan-1.
    try {
        auto lock = s.FAN_CONTROL_MODES.lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(s.FAN_CONTROL_MODES.lock().poisoned());
    EXPECT_EQ(fan_control_mode(s, "sys-fan-1").mode, "auto");
}
