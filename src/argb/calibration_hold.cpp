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

}  // namespace halvex::argb
