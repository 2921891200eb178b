#pragma once
// Discovery of the hwmon chips under <sysfs root>/class/hwmon: what each chip is and which
// attribute files it offers. Done once at start; a sample then only reads the listed files.
#include <string>
#include <vector>

namespace tarnvel {

enum class ChipKind { Cpu, Board, Gpu, Drive };

struct HwmonInput {
    int index = 0;          // N of tempN_input, fanN_input, ...
    std::string label;      // tempN_label etc., trimmed; empty when the chip gives none
    std::string input_path; // the value file
};

struct HwmonPwm {
    int index = 0;
    std::string pwm_path;
    std::string enable_path;  // empty when the chip has no pwmN_enable
};

struct HwmonChip {
    std::string name;        // the chip's "name"
    std::string attr_dir;    // folder holding the attribute files
    std::string device_dir;  // canonical folder of its device, or empty
    ChipKind kind = ChipKind::Board;
    int instance = 0;        // counts chips of the same name, from 0, in scan order
    std::vector<HwmonInput> temps;     // millidegrees Celsius
    std::vector<HwmonInput> fans;      // revolutions per minute
    std::vector<HwmonInput> voltages;  // millivolts
    std::vector<HwmonInput> powers;    // microwatts
    std::vector<HwmonInput> freqs;     // hertz
    std::vector<HwmonPwm> pwms;        // duty 0-255

    const HwmonPwm* pwm(int index) const;
};

ChipKind classify_chip(const std::string& name);

// All chips, ordered by their device folder (stable across boots, unlike hwmonN), then name.
std::vector<HwmonChip> scan_hwmon(const std::string& sysfs_root);

}  // namespace tarnvel
