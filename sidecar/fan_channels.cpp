/*
 * Turns scanned hwmon chips into fan channels in chip order, then fan order, skipping drive and
 * processor chips. guess_fan_role picks a role from the fan's label, or, for an unlabelled input,
 * from the chip's usual processor header. assign_fan_channels keeps only the first processor fan
 * and the first pump, demoting later ones to chassis. It numbers chassis and graphics fans from 1
 * and attaches the pwm files of the same index.
 */
#include "fan_channels.hpp"

#include "sysfs_files.hpp"

namespace tarnvel {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Which unlabelled input is wired to the processor header on common monitor chips.
int default_cpu_fan_input(const std::string& chip) {
    // A prefix covers a whole family, e.g. nct6798 and w83627 both put the processor fan on input
    // 2; an unknown chip gives 0.
    if (chip.starts_with("nct6") || chip.starts_with("w836")) return 2;  // SYSFAN, CPUFAN, ...
    if (chip.starts_with("it87") || chip.starts_with("it86")) return 1;
    if (chip == "thinkpad" || chip == "dell_smm" || chip == "applesmc" || chip == "asus" ||
        chip == "hp" || chip == "acer")
        return 1;
    return 0;
}

}  // namespace

FanRole guess_fan_role(const HwmonChip& chip, const HwmonInput& fan) {
    // A graphics chip's fans are graphics fans whatever their labels say.
    if (chip.kind == ChipKind::Gpu) return FanRole::Gpu;
    std::string label = to_lower_copy(fan.label);
    if (!label.empty()) {
        // Labels compare lower-cased, and pump words are tested before processor words, so "CPU
        // OPT" counts as a pump; any other label means chassis.
        if (contains(label, "pump") || contains(label, "opt") || contains(label, "aio") || contains(label, "water"))
            return FanRole::Pump;
        if (contains(label, "cpu") || contains(label, "processor")) return FanRole::Cpu;
        return FanRole::Chassis;
    }
    // Unlabelled example: fan2 on an nct6775 chip is the processor fan, while fan1 on it is a
    // chassis fan.
    return fan.index == default_cpu_fan_input(chip.name) ? FanRole::Cpu : FanRole::Chassis;
}

std::vector<FanChannel> assign_fan_channels(const std::vector<HwmonChip>& chips) {
    std::vector<FanChannel> channels;
    bool have_cpu = false, have_pump = false;
    int chassis = 0, gpu = 0;
    for (std::size_t c = 0; c < chips.size(); ++c) {
        const HwmonChip& chip = chips[c];
        if (chip.kind == ChipKind::Drive || chip.kind == ChipKind::Cpu) continue;
        for (const auto& fan : chip.fans) {
            FanChannel ch;
            ch.chip = c;
            ch.channel = fan.index;
            ch.rpm_path = fan.input_path;
            ch.labelled = !fan.label.empty();
            ch.raw_name = chip.name + " fan" + std::to_string(fan.index);
            const char* family = chip.kind == ChipKind::Gpu ? "/gpu/" : "/lpc/";
            ch.identifier = std::string(family) + chip.name + "/" + std::to_string(chip.instance) + "/fan/" +
                            std::to_string(fan.index);
            FanRole role = guess_fan_role(chip, fan);
            // First come, first served: a second processor-looking fan or pump becomes a chassis
            // fan and takes the next sys-fan number.
            if (role == FanRole::Cpu && have_cpu) role = FanRole::Chassis;
            if (role == FanRole::Pump && have_pump) role = FanRole::Chassis;
            ch.role = role;
            switch (role) {
                case FanRole::Cpu:
                    have_cpu = true;
                    ch.id = "cpu-fan-header";
                    ch.name = "CPU Fan";
                    break;
                case FanRole::Pump:
                    have_pump = true;
                    ch.id = "pump-fan-1";
                    // Example: a pump labelled "AIO Pump" shows as "AIO Pump (AIO Pump)"; an
                    // unlabelled one as "AIO Pump".
                    ch.name = fan.label.empty() ? "AIO Pump" : "AIO Pump (" + fan.label + ")";
                    break;
                case FanRole::Gpu:
                    ++gpu;
                    ch.id = "gpu-fan-" + std::to_string(gpu);
                    ch.name = "GPU Fan";
                    break;
                case FanRole::Chassis:
                    ++chassis;
                    ch.id = "sys-fan-" + std::to_string(chassis);
                    ch.name = "System Fan #" + std::to_string(chassis);
                    if (!fan.label.empty()) ch.name += " (" + fan.label + ")";
                    break;
            }
            // A fan without a pwm of its own index keeps empty control paths and stays
            // uncontrollable; with one, both files must open for writing and an enable file must
            // exist.
            if (const HwmonPwm* pwm = chip.pwm(fan.index)) {
                ch.pwm_path = pwm->pwm_path;
                ch.enable_path = pwm->enable_path;
                ch.controllable = !pwm->enable_path.empty() && can_open_for_write(pwm->pwm_path) &&
                                  can_open_for_write(pwm->enable_path);
            }
            channels.push_back(std::move(ch));
        }
    }
    return channels;
}

}  // namespace tarnvel
