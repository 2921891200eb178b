/*
 * Keeps the calibration test hold's deadline and the last test under the statics' locks, reading
 * time from the services' clock when one is given. A test stores a deadline and arms the hold
 * timer. When the timer fires, end_passed_calibration_hold asks for a background apply only if a
 * stored deadline has passed. A poisoned lock reads as no hold and no test, and nothing is written
 * through it.
 */
#include "argb/calibration_hold.hpp"

#include <system_error>

#include "argb/central_apply.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {

std::chrono::steady_clock::time_point lighting_now(const ArgbServices& services) {
    return services.now ? services.now() : std::chrono::steady_clock::now();
}

bool calibration_hold_active(ArgbStatics& statics, std::chrono::steady_clock::time_point now) {
    auto hold = statics.CALIBRATION_TEST_HOLD.lock();
    if (hold.poisoned() || !hold->has_value()) return false;
    // The comparison is strict, so at the deadline itself the hold already counts as over.
    return now < **hold;
}

bool calibration_hold_active(ArgbStatics& statics, const ArgbServices& services) {
    return calibration_hold_active(statics, lighting_now(services));
}

void start_calibration_hold(ArgbStatics& statics, const ArgbServices& services) {
    // The clock is read before the lock is taken, so a slow clock service does not run while the
    // lock is held.
    const auto deadline = lighting_now(services) + CALIBRATION_TEST_HOLD_LENGTH;
    auto hold = statics.CALIBRATION_TEST_HOLD.lock();
    if (!hold.poisoned()) *hold = deadline;
}

std::optional<std::chrono::steady_clock::time_point> calibration_hold_deadline(ArgbStatics& statics) {
    auto hold = statics.CALIBRATION_TEST_HOLD.lock();
    if (hold.poisoned()) return std::nullopt;
    return *hold;
}

void end_passed_calibration_hold(ArgbStatics& statics, const ArgbServices& services) {
    // Example: a test at t=0 sets the deadline to 15, and a second test at t=10 moves it to 25.
    // The first timer fires at 15, finds the hold still active and returns. The second timer
    // pushes at 25.
    if (!calibration_hold_deadline(statics) || calibration_hold_active(statics, services)) return;
    request_background_apply(statics, services);
}

void schedule_calibration_hold_end(ArgbStatics& statics, const ArgbServices& services) {
    try {
        (void)statics.HOLD_END_TIMER.run_after(CALIBRATION_TEST_HOLD_LENGTH, [&statics, &services] {
            (void)platform::run_guarded("calibration_hold_end", [&] { end_passed_calibration_hold(statics, services); });
        });
    } catch (const std::system_error&) {
        // A std::system_error from making the timer's thread becomes the platform failure.
        platform::throw_failure("failed to spawn thread");
    }
}

void remember_calibration_test(ArgbStatics& statics, const std::string& target, const std::string& hex_color) {
    auto test = statics.LAST_CALIBRATION_TEST.lock();
    if (!test.poisoned()) *test = CalibrationTest{target, hex_color};
}

std::optional<CalibrationTest> last_calibration_test(ArgbStatics& statics) {
    auto test = statics.LAST_CALIBRATION_TEST.lock();
    if (test.poisoned()) return std::nullopt;
    return *test;
}

}  // namespace halvex::argb
