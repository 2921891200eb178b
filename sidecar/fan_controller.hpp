#pragma once
// Manual fan control through hwmon's pwmN_enable / pwmN. The first manual command for a fan
// records the fan's original mode and duty; "auto" and every exit path write them back, so a
// fan is never left stopped or pinned by the sidecar. A restore guardian, when given, holds
// the same originals outside this process for the exits no code runs on.
#include <map>
#include <string>
#include <vector>

#include "restore_guardian.hpp"

namespace tarnvel {

// Duty 0-255 for a percentage 0-100 (rounded; out-of-range percentages are clamped).
int duty_from_percent(int percent);

class FanController {
public:
    explicit FanController(RestoreGuardian* guardian = nullptr) : guardian_(guardian) {}
    FanController(const FanController&) = delete;
    FanController& operator=(const FanController&) = delete;
    // Whatever path leaves the sidecar, touched fans get their own control back.
    ~FanController() { restore_all(); }

    // pwmN_enable = 1, then pwmN = the duty. On failure nothing stays changed and *error says why.
    bool set_manual(const FanControlFiles& fan, int percent, std::string* error);

    // Writes back the recorded duty and then the recorded mode; a fan never set manual is left alone.
    bool set_auto(const FanControlFiles& fan, std::string* error);

    // set_auto for every fan still in manual mode.
    void restore_all();

    bool is_touched(const std::string& pwm_path) const { return originals_.count(pwm_path) != 0; }
    std::size_t touched_count() const { return originals_.size(); }

private:
    bool give_back(const FanOriginal& original, std::string* error);

    RestoreGuardian* guardian_;
    std::map<std::string, FanOriginal> originals_;  // by pwm path
};

}  // namespace tarnvel
