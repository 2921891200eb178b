#pragma once
// The calibration test hold: for 15 s after a test colour, the central apply, the thermal
// update's background apply and the effect engine's frames send nothing, so the user can
// judge what the LEDs show. The lighting setters end it, and their push shows the state; a
// hold that ends by its deadline has the state pushed then (end_passed_calibration_hold), so
// that the lights never stay in the test colour. A passed deadline stays stored and has no
// other effect; a poisoned hold lock counts as no hold.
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

// When the hold has ended by its deadline (one is stored and has passed): asks the lighting
// worker for a push of the state as it stands, what changed during the hold included. Nothing
// when a setter ended the hold (it pushed itself) or the hold still lies ahead (a later test).
void end_passed_calibration_hold(ArgbStatics& statics, const ArgbServices& services);
// Runs end_passed_calibration_hold on the statics' hold timer once the hold just set has had
// its 15 s. A timer thread that cannot be made is a fatal error.
void schedule_calibration_hold_end(ArgbStatics& statics, const ArgbServices& services);

// Keeps the test's target and colour text as the last test (a poisoned lock keeps nothing).
void remember_calibration_test(ArgbStatics& statics, const std::string& target, const std::string& hex_color);
std::optional<CalibrationTest> last_calibration_test(ArgbStatics& statics);

}  // namespace halvex::argb
