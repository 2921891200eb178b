/*
 * Takes fans out of their own control and hands them back, keeping in originals_, keyed by pwm
 * path, the mode and duty each fan had before its first manual command. set_manual records that
 * pair, registers it with the guardian and only then writes, undoing its own changes on failure.
 * set_auto and restore_all empty the map through give_back, which writes the pair back and drops
 * the guardian's copy.
 */
#include "fan_controller.hpp"

#include <algorithm>
#include <cmath>

#include "stream_writer.hpp"
#include "sysfs_files.hpp"

namespace tarnvel {

// Scales 0..100 onto 0..255 and rounds half away from zero: 35 gives 89.25 and so 89, 50 gives
// 127.5 and so 128, and 150 is clamped to 100 and gives 255.
int duty_from_percent(int percent) {
    percent = std::clamp(percent, 0, 100);
    return static_cast<int>(std::lround(percent * 255.0 / 100.0));
}

// The guardian's copy is released whether or not the write-back succeeded; the result reports only
// the write-back.
bool FanController::give_back(const FanOriginal& original, std::string* error) {
    bool ok = restore_fan(original, error);
    if (guardian_) guardian_->release(original.fan.pwm_path);
    return ok;
}

bool FanController::set_manual(const FanControlFiles& fan, int percent, std::string* error) {
    // Only the first manual command for a fan reads its originals; later ones reuse the record, so
    // it keeps the state from before the first change.
    bool first = originals_.count(fan.pwm_path) == 0;
    if (first) {
        auto enable = read_text_file(fan.enable_path, 64);
        auto duty = read_text_file(fan.pwm_path, 64);
        if (!enable || !duty || enable->empty() || duty->empty()) {
            if (error) *error = "cannot read the current mode and duty of " + fan.id;
            return false;
        }
        FanOriginal original{fan, *enable, *duty};
        // The guard is taken before anything changes; without it the sidecar still restores
        // the fan on every exit it lives through.
        if (guardian_ && !guardian_->hold(original)) log_error("fan " + fan.id + " is not guarded against a sudden end");
        originals_[fan.pwm_path] = std::move(original);
    }
    std::string why;
    // A fan that was already manual keeps its record after a failed write, so it is still restored
    // later. A first-time fan has nothing changed yet and is simply forgotten.
    if (!write_text_file(fan.enable_path, "1", &why)) {
        if (first) {
            if (guardian_) guardian_->release(fan.pwm_path);
            originals_.erase(fan.pwm_path);
        }
        if (error) *error = "cannot switch " + fan.id + " to manual: " + why;
        return false;
    }
    if (!write_text_file(fan.pwm_path, std::to_string(duty_from_percent(percent)), &why)) {
        if (error) *error = "cannot set the duty of " + fan.id + ": " + why;
        // The mode is already 1 here, so a first-time fan gets its original duty and mode written
        // back before its record is dropped.
        if (first) {
            std::string ignored;
            give_back(originals_[fan.pwm_path], &ignored);
            originals_.erase(fan.pwm_path);
        }
        return false;
    }
    return true;
}

bool FanController::set_auto(const FanControlFiles& fan, std::string* error) {
    auto it = originals_.find(fan.pwm_path);
    if (it == originals_.end()) return true;
    bool ok = give_back(it->second, error);
    originals_.erase(it);
    return ok;
}

void FanController::restore_all() {
    for (const auto& [path, original] : originals_) {
        std::string error;
        if (!give_back(original, &error)) log_error(error);
    }
    originals_.clear();
}

}  // namespace tarnvel
