#pragma once
// The calibration test hold: for 15 s after a test colour, the central apply, the thermal
// update's background apply and the effect engine's frames send nothing, so the user can
// judge what the LEDs show. The lighting setters end it; a passed deadline stays stored
// and has no effect; a poisoned hold lock counts as no hold.
#include <chrono>
#include <optional>
#include <string>

#include "argb/argb_state.hpp"

namespace halvex::argb {

inline constexpr std::chrono::seconds CALIBRATION_TEST_HOLD_LENGTH{15};

// The services' clock, or steady_clock when none is set.
std::chrono::steady_clock::time_point lighting_now(const ArgbServices& services);

// A deadline is stored, the lock is not poisoned, and now is earlier than the deadline.
bool calibration_hold_active(ArgbStatics& statics, std::chrono::steady_clock::time_point now);
bool calibration_hold_active(ArgbStatics& statics, const ArgbServices& services);

// Stores now + 15 s (a later test restarts the 15 s); a poisoned lock stores nothing.
void start_calibration_hold(ArgbStatics& statics, const ArgbServices& services);

// The stored deadline, passed or not; nothing when none is stored or the lock is poisoned.
std::optional<std::chrono::steady_clock::time_point> calibration_hold_deadline(ArgbStatics& statics);

// Keeps the test's target and colour text as the last test (a poisoned lock keeps nothing).
void remember_calibration_test(ArgbStatics& statics, const std::string& target, const std::string& hex_color);
std::optional<CalibrationTest> last_calibration_test(ArgbStatics& statics);

}  // namespace halvex::argb
