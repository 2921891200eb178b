/*
 * Walks <sysfs root>/class/hwmon once and builds a HwmonChip for each folder with a readable,
 * non-empty name: its kind from the name, its device folder, the sorted channel files of each
 * sensor family, and its pwm outputs. The unnamed helpers turn file names such as temp3_input or
 * pwm2 into channel numbers and paths. Once every chip is built, the list is ordered by device
 * folder and then name, and instance numbers the chips that share a name in that order.
 */
#include "hwmon_scan.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"
#include "sysfs_files.hpp"

namespace tarnvel {

namespace {

// "temp3_input" with prefix "temp" and suffix "_input" gives 3; anything else gives -1.
int channel_index(std::string_view file, std::string_view prefix, std::string_view suffix) {
    // At least one character must sit between prefix and suffix: "temp_input" is exactly prefix
    // plus suffix and gives -1.
    if (!file.starts_with(prefix) || file.size() <= prefix.size() + suffix.size()) return -1;
    if (!file.ends_with(suffix)) return -1;
    std::string_view digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    // More than four digits is refused before parsing, which also keeps the value well inside int.
    if (digits.size() > 4) return -1;
    const auto value = halvex::platform::parse_decimal<unsigned>(digits);
    return value ? static_cast<int>(*value) : -1;
}

void collect_inputs(const std::string& dir, const std::vector<std::string>& files, std::string_view prefix,
                    std::string_view suffix, std::vector<HwmonInput>& out) {
    for (const auto& file : files) {
        int index = channel_index(file, prefix, suffix);
        if (index < 0) continue;
        HwmonInput input;
        input.index = index;
        input.input_path = dir + "/" + file;
        // The label file is named from the parsed number, not from the matched file name.
        auto label = read_text_file(dir + "/" + std::string(prefix) + std::to_string(index) + "_label", 256);
        if (label) input.label = trim_copy(*label);
        out.push_back(std::move(input));
    }
    // Sorted numerically, so temp10 follows temp2 whatever order the directory listing gave.
    std::sort(out.begin(), out.end(), [](const HwmonInput& a, const HwmonInput& b) { return a.index < b.index; });
}

void collect_pwms(const std::string& dir, const std::vector<std::string>& files, std::vector<HwmonPwm>& out) {
    for (const auto& file : files) {
        if (!file.starts_with("pwm") || file.size() < 4) continue;
        std::string_view digits = std::string_view(file).substr(3);
        const auto index = halvex::platform::parse_decimal<unsigned>(digits);
        // Only names whose text after "pwm" parses as a decimal of at most four characters count
        // as outputs. The enable file is looked up separately and kept only when it exists.
        if (digits.size() > 4 || !index) continue;
        HwmonPwm pwm;
        pwm.index = static_cast<int>(*index);
        pwm.pwm_path = dir + "/" + file;
        std::string enable = pwm.pwm_path + "_enable";
        if (path_exists(enable)) pwm.enable_path = enable;
        out.push_back(std::move(pwm));
    }
    std::sort(out.begin(), out.end(), [](const HwmonPwm& a, const HwmonPwm& b) { return a.index < b.index; });
}

}  // namespace

// Linear search by channel number; returns nullptr when the chip has no such pwm.
const HwmonPwm* HwmonChip::pwm(int index) const {
    for (const auto& p : pwms)
        if (p.index == index) return &p;
    return nullptr;
}

// Exact, case-sensitive match on the chip name; any name not listed counts as a board chip.
ChipKind classify_chip(const std::string& name) {
    static const char* const cpu_chips[] = {"coretemp", "k10temp", "zenpower", "k8temp", "via_cputemp", "cpu_thermal"};
    static const char* const gpu_chips[] = {"amdgpu", "radeon", "nouveau"};
    static const char* const drive_chips[] = {"nvme", "drivetemp"};
    for (const char* c : cpu_chips)
        if (name == c) return ChipKind::Cpu;
    for (const char* c : gpu_chips)
        if (name == c) return ChipKind::Gpu;
    for (const char* c : drive_chips)
        if (name == c) return ChipKind::Drive;
    return ChipKind::Board;
}

std::vector<HwmonChip> scan_hwmon(const std::string& sysfs_root) {
    const std::string class_dir = sysfs_root + "/class/hwmon";
    std::vector<HwmonChip> chips;
    for (const auto& entry : list_directory(class_dir)) {
        std::string dir = class_dir + "/" + entry;
        HwmonChip chip;
        chip.attr_dir = dir;
        auto name = read_text_file(dir + "/name", 256);
        if (!name) {
            // Older drivers keep their attributes on the device itself.
            name = read_text_file(dir + "/device/name", 256);
            if (!name) continue;
            // The attribute files are then listed and read from the device folder instead.
            chip.attr_dir = dir + "/device";
        }
        chip.name = trim_copy(*name);
        // A chip whose name trims to nothing is skipped entirely.
        if (chip.name.empty()) continue;
        chip.device_dir = canonical_path(dir + "/device");
        chip.kind = classify_chip(chip.name);
        auto files = list_directory(chip.attr_dir);
        collect_inputs(chip.attr_dir, files, "temp", "_input", chip.temps);
        collect_inputs(chip.attr_dir, files, "fan", "_input", chip.fans);
        collect_inputs(chip.attr_dir, files, "in", "_input", chip.voltages);
        collect_inputs(chip.attr_dir, files, "power", "_average", chip.powers);
        // power*_average is preferred; power*_input is read only when the chip has no averages at
        // all, so never both.
        if (chip.powers.empty()) collect_inputs(chip.attr_dir, files, "power", "_input", chip.powers);
        collect_inputs(chip.attr_dir, files, "freq", "_input", chip.freqs);
        collect_pwms(chip.attr_dir, files, chip.pwms);
        chips.push_back(std::move(chip));
    }
    // Chips without a device folder have an empty device_dir and sort first. Stable sorting keeps
    // listing order between chips that are equal on both keys.
    std::stable_sort(chips.begin(), chips.end(), [](const HwmonChip& a, const HwmonChip& b) {
        if (a.device_dir != b.device_dir) return a.device_dir < b.device_dir;
        return a.name < b.name;
    });
    std::map<std::string, int> seen;
    // Counting happens after sorting: two "nvme" chips get instance 0 and 1 in device-folder
    // order, and each new name starts at 0.
    for (auto& chip : chips) chip.instance = seen[chip.name]++;
    return chips;
}

}  // namespace tarnvel
