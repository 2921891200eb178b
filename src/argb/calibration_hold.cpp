#include "argb/calibration_hold.hpp"

namespace halvex::argb {

std::chrono::steady_clock::time_point lighting_now(const ArgbServices& services) {
    return services.now ? services.now() : std::chrono::steady_clock::now();
}

bool calibration_hold_active(ArgbStatics& statics, std::chrono::steady_clock::time_point now) {
    auto hold = statics.CALIBRATION_TEST_HOLD.lock();
    if (hold.poisoned() || !hold->has_value()) return false;
    return now < **hold;
}

bool calibration_hold_active(ArgbStatics& statics, const ArgbServices& services) {
    return calibration_hold_active(statics, lighting_now(services));
}

void start_calibration_hold(ArgbStatics& statics, const ArgbServices& services) {
    const auto deadline = lighting_now(services) + CALIBRATION_TEST_HOLD_LENGTH;
    auto hold = statics.CALIBRATION_TEST_HOLD.lock();
    if (!hold.poisoned()) *hold = deadline;
}

std::optional<std::chrono::steady_clock::time_point> calibration_hold_deadline(ArgbStatics& statics) {
    auto hold = statics.CALIBRATION_TEST_HOLD.lock();
    if (hold.poisoned()) return std::nullopt;
    return *hold;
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
