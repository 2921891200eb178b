#include "fan_controller.hpp"

#include <algorithm>
#include <cmath>

#include "stream_writer.hpp"
#include "sysfs_files.hpp"

namespace tarnvel {

int duty_from_percent(int percent) {
    percent = std::clamp(percent, 0, 100);
    return static_cast<int>(std::lround(percent * 255.0 / 100.0));
}

bool FanController::set_manual(const FanControlFiles& fan, int percent, std::string* error) {
    bool first = originals_.count(fan.pwm_path) == 0;
    if (first) {
        auto enable = read_text_file(fan.enable_path, 64);
        auto duty = read_text_file(fan.pwm_path, 64);
        if (!enable || !duty || enable->empty() || duty->empty()) {
            if (error) *error = "cannot read the current mode and duty of " + fan.id;
            return false;
        }
        originals_[fan.pwm_path] = Original{fan, *enable, *duty};
    }
    std::string why;
    if (!write_text_file(fan.enable_path, "1", &why)) {
        if (first) originals_.erase(fan.pwm_path);
        if (error) *error = "cannot switch " + fan.id + " to manual: " + why;
        return false;
    }
    if (!write_text_file(fan.pwm_path, std::to_string(duty_from_percent(percent)), &why)) {
        if (error) *error = "cannot set the duty of " + fan.id + ": " + why;
        std::string ignored;
        if (first) {
            write_back(originals_[fan.pwm_path], &ignored);
            originals_.erase(fan.pwm_path);
        }
        return false;
    }
    return true;
}

bool FanController::write_back(const Original& original, std::string* error) {
    std::string why;
    // The duty goes back while the fan is still in manual mode, then the mode it had.
    bool duty_ok = write_text_file(original.fan.pwm_path, original.duty, &why);
    if (!duty_ok && error) *error = "cannot restore the duty of " + original.fan.id + ": " + why;
    if (!write_text_file(original.fan.enable_path, original.enable, &why)) {
        if (error) *error = "cannot restore the mode of " + original.fan.id + ": " + why;
        return false;
    }
    return duty_ok;
}

bool FanController::set_auto(const FanControlFiles& fan, std::string* error) {
    auto it = originals_.find(fan.pwm_path);
    if (it == originals_.end()) return true;
    bool ok = write_back(it->second, error);
    originals_.erase(it);
    return ok;
}

void FanController::restore_all() {
    for (const auto& [path, original] : originals_) {
        std::string error;
        if (!write_back(original, &error)) log_error(error);
    }
    originals_.clear();
}

}  // namespace tarnvel
