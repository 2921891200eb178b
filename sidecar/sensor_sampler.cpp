/*
 * Builds one SensorSample per call from the scanned hwmon chips, the processor clocks and package
 * power, and the NVML cards, in a fixed order: mainboard chips, processor, NVML cards, hwmon
 * graphics chips, then drives. The constructor scans once and fills extras_, indexed like chips_,
 * with display names, identifiers and sysfs paths. read_fans writes fan_rpm_ and fan_percent_
 * while board and graphics chips are read, and take_sample reads those same vectors afterwards for
 * the output line's fan keys, so that pass must follow every chip read. fan_listed_ lasts across
 * samples, and find_reported_fan and reported_controllable_fans depend on it.
 */
#include "sensor_sampler.hpp"

#include <algorithm>
#include <cmath>

#include "sysfs_files.hpp"

namespace tarnvel {

namespace {

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Text after the last slash, or the whole string when there is none: "a/b/c" gives "c", and a
// trailing slash gives an empty name.
std::string base_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Chip name prefixes treated as Super I/O monitors; only for these does read_board_chip name an
// unlabelled input 0 "Vcore".
bool is_super_io(const std::string& chip) {
    return chip.starts_with("nct6") || chip.starts_with("it87") || chip.starts_with("it86") ||
           chip.starts_with("w83") || chip.starts_with("f71");
}

// An empty result from read_integer_file gives nullopt; otherwise the integer is divided, so 45500
// with divisor 1000 gives 45.5.
std::optional<double> read_scaled(const std::string& path, double divisor) {
    auto raw = read_integer_file(path);
    if (!raw) return std::nullopt;
    return static_cast<double>(*raw) / divisor;
}

// Board chip path from name and instance: name nct6798 with instance 0 gives "/lpc/nct6798/0".
std::string hwmon_path(const HwmonChip& chip) {
    return "/lpc/" + chip.name + "/" + std::to_string(chip.instance);
}

// Both bounds are exclusive, so a reading of exactly 0 or 125 is never taken as the processor
// temperature.
bool plausible_temp(double v) { return v > 0.0 && v < 125.0; }

}  // namespace

SensorSampler::SensorSampler(const TarnvelConfig& config)
    : chips_(scan_hwmon(config.sysfs_root)),
      rapl_(config.sysfs_root),
      cpu_(config.sysfs_root, config.proc_root),
      nvml_(config.nvml_library) {
    // Every per-channel vector is sized to fans_, so one channel index addresses all of them; -1
    // marks no reading yet.
    fans_ = assign_fan_channels(chips_);
    fan_rpm_.assign(fans_.size(), -1.0);
    fan_percent_.assign(fans_.size(), -1.0);
    fan_listed_.assign(fans_.size(), false);
    // Labelled channels count as listed from the start; the others only once read_fans sees a
    // positive rpm.
    for (std::size_t i = 0; i < fans_.size(); ++i) fan_listed_[i] = fans_[i].labelled;

    // Indexed like chips_; chips that are neither drives nor graphics keep default, empty extras.
    extras_.resize(chips_.size());
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const HwmonChip& chip = chips_[i];
        ChipExtras& extra = extras_[i];
        const std::string& dev = chip.device_dir;
        if (chip.kind == ChipKind::Drive) {
            // Model text trimmed; empty when there is no device directory or the file cannot be
            // read.
            std::string model = dev.empty() ? "" : trim_copy(read_text_file(dev + "/model", 256).value_or(""));
            if (chip.name == "nvme") {
                // The fallback name is numbered from 1, so instance 0 gives "NVMe Drive 1"; the
                // identifier is the device directory's last path component.
                extra.display_name = model.empty() ? "NVMe Drive " + std::to_string(chip.instance + 1) : model;
                extra.identifier = dev.empty() ? chip.name + std::to_string(chip.instance) : base_name(dev);
            } else {
                extra.display_name = model.empty() ? "Drive " + std::to_string(chip.instance + 1) : model;
                // Other drives are identified by their first block entry, then by the device
                // directory's name, then by the chip name.
                auto blocks = dev.empty() ? std::vector<std::string>{} : list_directory(dev + "/block");
                extra.identifier = !blocks.empty() ? blocks.front() : (dev.empty() ? chip.name : base_name(dev));
            }
        } else if (chip.kind == ChipKind::Gpu) {
            // A product name from the device wins; otherwise the name follows the driver, and any
            // graphics chip other than amdgpu or radeon is named "NVIDIA Graphics".
            std::string product = dev.empty() ? "" : trim_copy(read_text_file(dev + "/product_name", 256).value_or(""));
            if (!product.empty()) extra.display_name = product;
            else if (chip.name == "amdgpu") extra.display_name = "AMD Radeon Graphics";
            else if (chip.name == "radeon") extra.display_name = "AMD Radeon Graphics";
            else extra.display_name = "NVIDIA Graphics";
            // These paths are set only with a device directory; read_amd_gpu skips busy and memory
            // readings while they are empty.
            if (!dev.empty()) {
                extra.busy_path = dev + "/gpu_busy_percent";
                extra.vram_used_path = dev + "/mem_info_vram_used";
                extra.vram_total_path = dev + "/mem_info_vram_total";
            }
        }
    }
    // Fixed fallbacks mean neither the machine node nor the board node ever gets an empty name.
    machine_name_ = trim_copy(read_text_file(config.proc_root + "/sys/kernel/hostname", 256).value_or(""));
    if (machine_name_.empty()) machine_name_ = "Computer";
    board_name_ = trim_copy(read_text_file(config.sysfs_root + "/class/dmi/id/board_name", 256).value_or(""));
    if (board_name_.empty()) board_name_ = "Mainboard";
}

// Every non-chassis fan is reported; a chassis fan only once it is labelled or has been seen
// turning.
bool SensorSampler::fan_is_reported(std::size_t channel) const {
    const FanChannel& fan = fans_[channel];
    return fan.role != FanRole::Chassis || fan_listed_[channel];
}

// Linear scan for the first matching id that is reported, so a chassis fan not yet listed gives
// nullptr even though its channel exists.
const FanChannel* SensorSampler::find_reported_fan(const std::string& id) const {
    for (std::size_t i = 0; i < fans_.size(); ++i)
        if (fans_[i].id == id && fan_is_reported(i)) return &fans_[i];
    return nullptr;
}

// Only as current as fan_listed_: before the first sample it holds the controllable non-chassis
// fans and the labelled chassis fans.
std::vector<const FanChannel*> SensorSampler::reported_controllable_fans() const {
    std::vector<const FanChannel*> out;
    for (std::size_t i = 0; i < fans_.size(); ++i)
        if (fans_[i].controllable && fan_is_reported(i)) out.push_back(&fans_[i]);
    return out;
}

// Handles only channels whose chip index matches; rpm sensors are appended at once and duty
// sensors collected and appended afterwards, so all Fan entries of this chip precede its Control
// entries. Both per-channel values are reset each call.
void SensorSampler::read_fans(std::size_t chip, std::vector<SensorReading>& sensors, const std::string& hardware_id) {
    std::vector<SensorReading> controls;
    for (std::size_t i = 0; i < fans_.size(); ++i) {
        const FanChannel& fan = fans_[i];
        if (fan.chip != chip) continue;
        auto rpm = read_integer_file(fan.rpm_path);
        // A negative rpm clamps to 0; an unreadable file stores -1, which drops both the tree
        // sensor and the output rpm.
        fan_rpm_[i] = rpm ? static_cast<double>(std::max(0LL, *rpm)) : -1.0;
        fan_percent_[i] = -1.0;
        if (!fan.pwm_path.empty())
            if (auto duty = read_integer_file(fan.pwm_path); duty && *duty >= 0 && *duty <= 255)
                fan_percent_[i] = std::round(static_cast<double>(*duty) * 1000.0 / 255.0) / 10.0;
        // Once set this stays true for the sampler's life, even when the fan later stops or cannot
        // be read.
        if (fan_rpm_[i] > 0.0) fan_listed_[i] = true;
        // Sensor ids use the hwmon channel number, not the position in fans_.
        std::string sensor = hardware_id + "/fan/" + std::to_string(fan.channel);
        if (fan_rpm_[i] >= 0.0) sensors.push_back({SensorKind::Fan, fan.name, fan_rpm_[i], sensor});
        if (fan_percent_[i] >= 0.0)
            controls.push_back({SensorKind::Control, fan.name, fan_percent_[i], hardware_id + "/control/" + std::to_string(fan.channel)});
    }
    sensors.insert(sensors.end(), controls.begin(), controls.end());
}

// Voltage and temperature inputs are in thousandths, so both divide by 1000; an unreadable input
// is skipped rather than shown as zero.
HardwareReadings SensorSampler::read_board_chip(std::size_t index) {
    const HwmonChip& chip = chips_[index];
    HardwareReadings hw;
    hw.name = chip.name;
    hw.hardware_id = hwmon_path(chip);
    hw.image_url = "images_icon/chip.png";
    for (const auto& in : chip.voltages) {
        auto v = read_scaled(in.input_path, 1000.0);
        if (!v) continue;
        // A label wins; an unlabelled input 0 on a Super I/O chip becomes "Vcore", which
        // take_sample can then pick as the core voltage.
        std::string name = !in.label.empty() ? in.label
                           : (in.index == 0 && is_super_io(chip.name)) ? std::string("Vcore")
                                                                       : "Voltage #" + std::to_string(in.index);
        hw.sensors.push_back({SensorKind::Voltage, name, *v, hw.hardware_id + "/voltage/" + std::to_string(in.index)});
    }
    for (const auto& t : chip.temps) {
        auto v = read_scaled(t.input_path, 1000.0);
        if (!v) continue;
        std::string name = !t.label.empty() ? t.label : "Temperature #" + std::to_string(t.index);
        hw.sensors.push_back({SensorKind::Temperature, name, *v, hw.hardware_id + "/temperature/" + std::to_string(t.index)});
    }
    read_fans(index, hw.sensors, hw.hardware_id);
    return hw;
}

HardwareReadings SensorSampler::read_cpu(double now_seconds, OutputReadings& out) {
    HardwareReadings hw;
    hw.name = cpu_.brand().empty() ? "Processor" : cpu_.brand();
    hw.hardware_id = "/cpu/0";
    hw.image_url = "images_icon/cpu.png";

    // Every core's clock enters the output list, zeros included, but only positive clocks become
    // sensors and count toward the average.
    auto clocks = cpu_.read_core_clocks_ghz();
    double sum = 0.0;
    int counted = 0;
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        // Rounded to three decimals of GHz: 3.4567 gives 3.457.
        double ghz = std::round(clocks[i] * 1000.0) / 1000.0;
        out.core_frequencies_ghz.push_back(ghz);
        if (clocks[i] > 0.0) {
            sum += clocks[i];
            ++counted;
            hw.sensors.push_back({SensorKind::Clock, "CPU Core #" + std::to_string(i + 1), clocks[i] * 1000.0,
                                  "/cpu/0/clock/" + std::to_string(i)});
        }
    }
    // Mean of positive cores only: 3.0, 4.0 and a 0 core give 3.5.
    if (counted > 0) out.cpu_frequency_ghz = std::round(sum / counted * 1000.0) / 1000.0;

    // Temperatures: the package first, then the cores numbered from 1 in core order.
    std::optional<double> package, package_fallback;
    std::vector<std::pair<long, double>> cores;  // (instance * 10000 + core id, value)
    std::vector<SensorReading> extra;
    for (const auto& chip : chips_) {
        if (chip.kind != ChipKind::Cpu) continue;
        for (const auto& t : chip.temps) {
            auto v = read_scaled(t.input_path, 1000.0);
            if (!v) continue;
            std::string label = to_lower_copy(t.label);
            // A "package id…" or tdie reading wins; tctl or an unlabelled index 1 is kept only as
            // the fallback used when no such reading exists. Only the first of each is kept.
            if (label.starts_with("package id") || label == "tdie") {
                if (!package) package = v;
            } else if (label == "tctl" || (label.empty() && t.index == 1)) {
                if (!package_fallback) package_fallback = v;
            } else if (label.starts_with("core ")) {
                // The key orders cores by chip instance, then by the number after "core ", so core
                // 10 sorts after core 2; the sensor names below renumber them 1..n.
                cores.emplace_back(chip.instance * 10000L + std::atol(label.c_str() + 5), *v);
            } else if (label.starts_with("tccd")) {
                extra.push_back({SensorKind::Temperature, "CPU CCD #" + label.substr(4), *v,
                                 "/cpu/0/temperature/ccd" + label.substr(4)});
            }
        }
    }
    if (!package) package = package_fallback;
    std::sort(cores.begin(), cores.end());
    if (package) hw.sensors.push_back({SensorKind::Temperature, "CPU Package", *package, "/cpu/0/temperature/package"});
    for (std::size_t i = 0; i < cores.size(); ++i)
        hw.sensors.push_back({SensorKind::Temperature, "CPU Core #" + std::to_string(i + 1), cores[i].second,
                              "/cpu/0/temperature/" + std::to_string(i)});
    hw.sensors.insert(hw.sensors.end(), extra.begin(), extra.end());
    // A plausible package value is the output temperature; otherwise the hottest plausible core;
    // with neither, cpu_temp stays empty.
    if (package && plausible_temp(*package)) {
        out.cpu_temp = *package;
    } else {
        for (const auto& core : cores)
            if (plausible_temp(core.second) && (!out.cpu_temp || core.second > *out.cpu_temp)) out.cpu_temp = core.second;
    }

    // The meter works from successive calls with the monotonic time; a value outside 0..500 W
    // (exclusive) still appears in the tree but stays out of the output line.
    if (auto watts = rapl_.sample(now_seconds)) {
        hw.sensors.push_back({SensorKind::Power, "CPU Package", *watts, "/cpu/0/power/package"});
        if (*watts > 0.0 && *watts < 500.0) out.cpu_power_w = *watts;
    }
    return hw;
}

// gpu_number continues after the NVML cards, so the first hwmon graphics chip after two NVML cards
// becomes "/gpu/2".
HardwareReadings SensorSampler::read_amd_gpu(std::size_t index, int gpu_number) {
    const HwmonChip& chip = chips_[index];
    const ChipExtras& extra = extras_[index];
    HardwareReadings hw;
    hw.name = extra.display_name;
    hw.hardware_id = "/gpu/" + std::to_string(gpu_number);
    hw.image_url = "images_icon/amd.png";
    const std::string& id = hw.hardware_id;
    for (const auto& t : chip.temps) {
        auto v = read_scaled(t.input_path, 1000.0);
        if (!v) continue;
        std::string label = to_lower_copy(t.label);
        // "edge" or no label names the core; any other unmatched label keeps its original case
        // after "GPU ".
        std::string name = label == "edge" || label.empty() ? "GPU Core"
                           : label == "junction"            ? "GPU Hot Spot"
                           : label == "mem"                 ? "GPU Memory"
                                                            : "GPU " + t.label;
        hw.sensors.push_back({SensorKind::Temperature, name, *v, id + "/temperature/" + std::to_string(t.index)});
    }
    if (!extra.busy_path.empty())
        if (auto busy = read_integer_file(extra.busy_path))
            hw.sensors.push_back({SensorKind::Load, "GPU Core", static_cast<double>(*busy), id + "/load/0"});
    for (const auto& f : chip.freqs) {
        auto hz = read_integer_file(f.input_path);
        if (!hz) continue;
        std::string label = to_lower_copy(f.label);
        std::string name = label == "sclk" ? "GPU Core" : label == "mclk" ? "GPU Memory" : "GPU " + f.label;
        // Frequency inputs are in Hz, so 1500000000 gives 1500 MHz.
        hw.sensors.push_back({SensorKind::Clock, name, static_cast<double>(*hz) / 1e6, id + "/clock/" + std::to_string(f.index)});
    }
    for (const auto& p : chip.powers) {
        // Power inputs divide by a million, so 150000000 gives 150 W; only index 1 is named as the
        // package.
        auto w = read_scaled(p.input_path, 1e6);
        if (!w) continue;
        hw.sensors.push_back({SensorKind::Power, p.index == 1 ? "GPU Package" : "GPU Power #" + std::to_string(p.index), *w,
                              id + "/power/" + std::to_string(p.index)});
    }
    for (const auto& in : chip.voltages) {
        auto v = read_scaled(in.input_path, 1000.0);
        if (!v) continue;
        hw.sensors.push_back({SensorKind::Voltage, in.label.empty() ? "GPU Voltage" : "GPU Voltage (" + in.label + ")", *v,
                              id + "/voltage/" + std::to_string(in.index)});
    }
    read_fans(index, hw.sensors, id);
    if (!extra.vram_used_path.empty()) {
        if (auto used = read_integer_file(extra.vram_used_path))
            hw.sensors.push_back({SensorKind::SmallData, "GPU Memory Used", std::floor(*used / 1048576.0), id + "/smalldata/0"});
        if (auto total = read_integer_file(extra.vram_total_path))
            hw.sensors.push_back({SensorKind::SmallData, "GPU Memory Total", std::floor(*total / 1048576.0), id + "/smalldata/1"});
    }
    return hw;
}

// Always adds one disk entry to out, even when no temperature has been read.
HardwareReadings SensorSampler::read_drive(std::size_t index, double now_seconds, OutputReadings& out) {
    const HwmonChip& chip = chips_[index];
    ChipExtras& extra = extras_[index];
    HardwareReadings hw;
    hw.name = extra.display_name;
    hw.hardware_id = (chip.name == "nvme" ? "/nvme/" : "/storage/") + std::to_string(chip.instance);
    hw.image_url = "images_icon/hdd.png";
    bool throttled = chip.name == "drivetemp";
    // drivetemp drives are read only after DRIVE_TEMP_INTERVAL_S and reuse the cache in between;
    // last_read starting at -1e9 forces a read on the first call. Other drives are read every
    // sample.
    if (!throttled || now_seconds - extra.last_read >= DRIVE_TEMP_INTERVAL_S) {
        extra.cached_temps.clear();
        for (const auto& t : chip.temps)
            if (auto v = read_scaled(t.input_path, 1000.0)) extra.cached_temps.emplace_back(t.index, *v);
        extra.last_read = now_seconds;
    }
    DiskOutput disk;
    disk.name = extra.display_name;
    disk.identifier = extra.identifier;
    for (const auto& [channel, value] : extra.cached_temps) {
        // Finds the label for the cached channel; if several inputs share that index, the last one
        // wins.
        const HwmonInput* input = nullptr;
        for (const auto& t : chip.temps)
            if (t.index == channel) input = &t;
        std::string label = input ? input->label : std::string();
        std::string name = label.empty() || to_lower_copy(label) == "composite" ? "Temperature" : "Temperature (" + label + ")";
        // The first cached temperature, in chip.temps order, becomes the disk's output
        // temperature.
        if (!disk.temp_c) disk.temp_c = value;
        hw.sensors.push_back({SensorKind::Temperature, name, value, hw.hardware_id + "/temperature/" + std::to_string(channel)});
    }
    out.disks.push_back(std::move(disk));
    return hw;
}

SensorSample SensorSampler::take_sample(double now_seconds) {
    SensorSample sample;
    sample.machine_name = machine_name_;
    OutputReadings& out = sample.output;
    // True whenever the scan found any hwmon chip at all.
    out.driver_loaded = !chips_.empty();

    HardwareReadings board;
    board.name = board_name_;
    board.hardware_id = "/mainboard";
    board.image_url = "images_icon/mainboard.png";
    for (std::size_t i = 0; i < chips_.size(); ++i)
        if (chips_[i].kind == ChipKind::Board) board.children.push_back(read_board_chip(i));
    // The mainboard node appears only when at least one board chip exists.
    if (!board.children.empty()) sample.hardware.push_back(std::move(board));

    sample.hardware.push_back(read_cpu(now_seconds, out));

    int gpu_number = 0;
    // NVML cards take the lowest graphics numbers; each optional value becomes a sensor only when
    // present.
    for (const auto& card : nvml_.read()) {
        HardwareReadings hw;
        hw.name = card.name;
        hw.hardware_id = "/gpu/" + std::to_string(gpu_number++);
        hw.image_url = "images_icon/nvidia.png";
        const std::string& id = hw.hardware_id;
        if (card.temp_c) hw.sensors.push_back({SensorKind::Temperature, "GPU Core", *card.temp_c, id + "/temperature/0"});
        if (card.load_pct) hw.sensors.push_back({SensorKind::Load, "GPU Core", *card.load_pct, id + "/load/0"});
        if (card.clock_core_mhz) hw.sensors.push_back({SensorKind::Clock, "GPU Core", *card.clock_core_mhz, id + "/clock/0"});
        if (card.clock_memory_mhz) hw.sensors.push_back({SensorKind::Clock, "GPU Memory", *card.clock_memory_mhz, id + "/clock/1"});
        if (card.power_w) hw.sensors.push_back({SensorKind::Power, "GPU Package", *card.power_w, id + "/power/0"});
        if (card.fan_pct) hw.sensors.push_back({SensorKind::Control, "GPU Fan", *card.fan_pct, id + "/control/0"});
        if (card.memory_used_mb) hw.sensors.push_back({SensorKind::SmallData, "GPU Memory Used", *card.memory_used_mb, id + "/smalldata/0"});
        if (card.memory_total_mb) hw.sensors.push_back({SensorKind::SmallData, "GPU Memory Total", *card.memory_total_mb, id + "/smalldata/1"});
        sample.hardware.push_back(std::move(hw));
    }
    for (std::size_t i = 0; i < chips_.size(); ++i)
        if (chips_[i].kind == ChipKind::Gpu) sample.hardware.push_back(read_amd_gpu(i, gpu_number++));
    for (std::size_t i = 0; i < chips_.size(); ++i)
        if (chips_[i].kind == ChipKind::Drive) sample.hardware.push_back(read_drive(i, now_seconds, out));

    // Fans of the output line: the processor fan and the pump as their own keys, chassis fans listed.
    for (std::size_t i = 0; i < fans_.size(); ++i) {
        // Channels on processor or drive chips are never passed to read_fans, so they keep -1 and
        // report nothing. If several channels share the Cpu or Pump role, the last one in fans_
        // sets those keys.
        const FanChannel& fan = fans_[i];
        std::optional<double> rpm = fan_rpm_[i] >= 0.0 ? std::optional<double>(fan_rpm_[i]) : std::nullopt;
        std::optional<double> pct = fan_percent_[i] >= 0.0 ? std::optional<double>(fan_percent_[i]) : std::nullopt;
        switch (fan.role) {
            case FanRole::Cpu:
                out.cpu_fan_rpm = rpm;
                out.cpu_fan_percent = pct;
                break;
            case FanRole::Pump:
                out.aio_pump_rpm = rpm;
                out.aio_pump_percent = pct;
                break;
            case FanRole::Chassis:
                // Chassis fans not yet listed are left out; a listed fan whose rpm could not be
                // read shows 0.
                if (fan_listed_[i]) out.fans.push_back({fan.id, fan.name, fan.raw_name, fan.identifier, rpm.value_or(0.0), pct});
                break;
            case FanRole::Gpu:
                break;
        }
    }

    // Core voltage: the board's Vcore, or a monitor chip's input labelled as the core voltage.
    for (const auto& hw : sample.hardware) {
        // Only board chips are searched; the first voltage whose lowercased name matches a core
        // pattern and lies strictly between 0.2 and 3.0 V wins, so an out-of-range Vcore lets a
        // later match through.
        if (hw.hardware_id != "/mainboard") continue;
        for (const auto& chip : hw.children)
            for (const auto& s : chip.sensors) {
                if (s.kind != SensorKind::Voltage || out.cpu_voltage_v) continue;
                std::string name = to_lower_copy(s.name);
                if ((holds(name, "vcore") || name == "cpu core" || holds(name, "svi2_core")) && s.value > 0.2 &&
                    s.value < 3.0)
                    out.cpu_voltage_v = s.value;
            }
    }
    return sample;
}

}  // namespace tarnvel
