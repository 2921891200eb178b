/*
 * Assembles one cycle's fan list in a fixed order: the GPU fan when given, then the CPU header,
 * then the pump header only when it reads a speed or is set to manual. Last come one chassis entry
 * per sidecar fan or, when the sidecar reports none, two unconnected chassis headers. Each entry
 * starts from super_io_fan's shared fields, takes its speed and duty from the inputs, and gets its
 * mode and target from fan_control_mode, which locks the shared mode map once per fan. Status
 * text, voltage and connection state follow daemon_connected.
 */
#include "telemetry/fan_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/fan_control.hpp"

namespace halvex::telemetry {
namespace {

void apply_control(FanTelemetry& fan, const FanModeReading& mode) {
    fan.control_mode = mode.mode;
    fan.target_percentage = mode.target_percent;
}

// Duty derived from speed: rpm / full-speed rpm, as a percentage between 10 and 100.
std::uint32_t duty_from_rpm(std::uint32_t rpm, float full_speed_rpm) {
    // Example: 1100 rpm against 2200 gives 50. 100 rpm gives 4.5, raised to 10, and anything above
    // full speed caps at 100.
    return rounded_u32(std::clamp(static_cast<float>(rpm) / full_speed_rpm * 100.0f, 10.0f, 100.0f));
}

FanTelemetry super_io_fan(std::string id, std::string name, std::string fan_type, std::string header_port,
                          float max_power_w) {
    FanTelemetry f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.fan_type = std::move(fan_type);
    f.hardware_source = "Super I/O Hardware Monitor";
    f.header_port = std::move(header_port);
    f.pin_type = "4-Pin PWM";
    f.max_power_w = max_power_w;
    f.is_adjustable = true;
    return f;
}

// A chassis fan set by hand names the duty it was set to, as a setting: "Manual: 60%".
std::string manual_status_text(const FanModeReading& mode) {
    // A manual entry without a stored target shows "Manual: 0%".
    return "Manual: " + std::to_string(mode.target_percent.value_or(0)) + "%";
}

}  // namespace

std::uint32_t rounded_u32(float value) {
    // The negated comparison sends NaN as well as zero and negatives to 0. Values from 2^32 upward
    // saturate, and halves round away from zero, so 12.5 gives 13.
    float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

std::string fan_status_text(std::uint32_t rpm, std::uint32_t percentage, bool daemon_connected) {
    // A speed takes precedence over a duty: 1200 rpm at 55% gives "1200 RPM Active", and 0 rpm at
    // 55% gives "55% Duty Cycle".
    if (rpm != 0) return std::to_string(rpm) + " RPM Active";
    if (percentage != 0) return std::to_string(percentage) + "% Duty Cycle";
    return daemon_connected ? "0 RPM (Silent)" : "0% (Daemon Disconnected)";
}

std::vector<FanTelemetry> build_fan_list(const FanListInputs& in, process_state::ProcessStatics& statics) {
    std::vector<FanTelemetry> fans;
    const bool daemon = in.daemon_connected;
    // The GPU fan is copied in as given, with no mode lookup.
    if (in.gpu_fan) fans.push_back(*in.gpu_fan);

    {
        FanTelemetry cpu = super_io_fan("cpu-fan-header", "CPU Cooler Fan", "Motherboard CPU_FAN Header",
                                        "CPU_FAN (4-Pin PWM)", 12.0f);
        auto mode = fan_control_mode(statics, cpu.id);
        cpu.rpm = in.cpu_fan_rpm ? rounded_u32(*in.cpu_fan_rpm) : 0;
        // The duty shown is a reading (or derived from the speed read), never the target asked for.
        if (in.output.cpu_fan_percent) cpu.percentage = rounded_u32(*in.output.cpu_fan_percent);
        else if (cpu.rpm != 0) cpu.percentage = duty_from_rpm(cpu.rpm, 2200.0f);
        cpu.status = fan_status_text(cpu.rpm, cpu.percentage, daemon);
        cpu.voltage_v = daemon ? 12.0f : 0.0f;
        // Without a speed or duty reading the header is only the list's placeholder.
        cpu.is_connected = daemon && (in.cpu_fan_rpm || in.output.cpu_fan_percent);
        apply_control(cpu, mode);
        fans.push_back(std::move(cpu));
    }

    {
        FanTelemetry pump = super_io_fan("pump-fan-1", "AIO / Water Pump Fan (CPU Opt)",
                                         "Motherboard CPU_OPT / PUMP_FAN Header", "CPU_OPT (4-Pin PWM)", 24.0f);
        auto mode = fan_control_mode(statics, pump.id);
        const bool manual = mode.mode == "manual";
        pump.rpm = in.aio_pump_rpm ? rounded_u32(*in.aio_pump_rpm) : 0;
        // The pump is left out entirely when it reads 0 rpm and is not manual, even if a duty
        // reading exists.
        if (pump.rpm != 0 || manual) {
            if (in.output.aio_pump_percent) pump.percentage = rounded_u32(*in.output.aio_pump_percent);
            else if (pump.rpm != 0) pump.percentage = duty_from_rpm(pump.rpm, 3500.0f);
            pump.status = fan_status_text(pump.rpm, pump.percentage, daemon);
            // Manual counts as powered even at 0 rpm, while a speed reading of exactly 0 does not.
            const bool powered = daemon && ((in.aio_pump_rpm && *in.aio_pump_rpm > 0.0f) || manual);
            // A pump listed only because it was set by hand, with nothing read of it, is a placeholder.
            pump.is_connected = daemon && (in.aio_pump_rpm || in.output.aio_pump_percent);
            pump.voltage_v = powered ? 12.0f : 0.0f;
            apply_control(pump, mode);
            fans.push_back(std::move(pump));
        }
    }

    if (!in.output.fans.empty()) {
        // n counts every element, so default ids, names and ports follow the sidecar's order. An
        // element's own id, name or port replaces the default.
        std::uint32_t n = 0;
        for (const auto& element : in.output.fans) {
            ++n;
            const std::string number = std::to_string(n);
            FanTelemetry fan = super_io_fan(
                element.id.empty() ? "sys-fan-" + number : element.id,
                element.name.empty() ? "Chassis Fan " + number : element.name, "Motherboard SYS_FAN Header",
                element.header_port ? *element.header_port : "SYS_FAN" + number + " (4-Pin PWM)", 12.0f);
            auto mode = fan_control_mode(statics, fan.id);
            const bool manual = mode.mode == "manual";
            fan.rpm = rounded_u32(element.rpm);
            // A reported duty is capped at 100 here, unlike the CPU and pump readings.
            if (element.percent) fan.percentage = std::min<std::uint32_t>(rounded_u32(*element.percent), 100);
            else if (fan.rpm != 0) fan.percentage = duty_from_rpm(fan.rpm, 2000.0f);
            // A manual fan's status shows its target setting instead of the reading.
            fan.status = manual ? manual_status_text(mode) : fan_status_text(fan.rpm, fan.percentage, daemon);
            fan.voltage_v = daemon ? 12.0f : 0.0f;
            fan.is_connected = daemon;
            apply_control(fan, mode);
            fans.push_back(std::move(fan));
        }
    } else {
        // Fixed ids sys-fan-1 and sys-fan-2 still look up their modes, so a manual choice made for
        // them shows in their status.
        for (int n = 1; n <= 2; ++n) {
            const std::string number = std::to_string(n);
            FanTelemetry fan = super_io_fan("sys-fan-" + number, "Chassis Fan " + number,
                                            "Motherboard SYS_FAN Header", "SYS_FAN" + number + " (4-Pin PWM)", 12.0f);
            auto mode = fan_control_mode(statics, fan.id);
            if (mode.mode == "manual") fan.status = manual_status_text(mode);
            else fan.status = daemon ? "0 RPM (Silent / Auto)" : "0% (Daemon Disconnected)";
            fan.voltage_v = daemon ? 12.0f : 0.0f;
            // Nothing reports these two: they hold the chassis headers' places in the list.
            fan.is_connected = false;
            apply_control(fan, mode);
            fans.push_back(std::move(fan));
        }
    }
    return fans;
}

}  // namespace halvex::telemetry
