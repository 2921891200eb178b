// The fan list: its fixed shape, derived duties, names of unnamed chassis fans, control
// modes and status texts.
#include <gtest/gtest.h>

#include "telemetry/fan_list.hpp"

using namespace halvex::sidecar_channel;

namespace halvex::telemetry {
namespace {

// The mode map starts as an empty optional, so it is created on first use. A later call for the
// same id replaces the earlier entry. The lock is released when the function returns.
void set_manual(process_state::ProcessStatics& statics, const std::string& id, std::uint32_t target) {
    auto lock = statics.FAN_CONTROL_MODES.lock();
    if (!lock->has_value()) lock->emplace();
    (**lock)[id] = process_state::FanControl{id, "manual", target};
}

// Returns the first fan with that id, or nullptr so tests can assert presence. The pointer points
// into the vector and is valid only while that vector lives.
const FanTelemetry* find(const std::vector<FanTelemetry>& fans, const std::string& id) {
    for (const auto& f : fans)
        if (f.id == id) return &f;
    return nullptr;
}

// Inputs to build_fan_list with defaults: no processor or pump rpm, an empty sidecar snapshot, no
// graphics fan, and the daemon connected. Each test sets only what it varies and keeps its own
// statics for control modes.
struct Fans {
    process_state::ProcessStatics statics;
    SidecarSensorSnapshot output;
    std::optional<float> cpu_rpm, pump_rpm;
    bool daemon = true;
    std::optional<FanTelemetry> gpu_fan;

    // Passes the graphics fan, processor rpm, pump rpm, sidecar output and daemon flag in that
    // order.
    std::vector<FanTelemetry> build() { return build_fan_list({gpu_fan, cpu_rpm, pump_rpm, output, daemon}, statics); }
};

TEST(FanList, ProcessorFanDutyFromSpeed) {
    struct Case {
        std::optional<float> rpm;
        std::optional<float> duty;
        std::uint32_t expected_rpm, expected_pct;
        const char* status;
        bool reported;  // a reading of either kind: otherwise the header is only a placeholder
    };
    // The derived duties read 1100 rpm as 50, 100 as 10 and 3000 as 100. A duty read from the
    // sidecar wins over the derived one, and 33.5 rounds to 34 while 1100.4 rpm rounds to 1100. At
    // 0.4 rpm the reading rounds to 0 and reads as silent, but it still counts as reported.
    const Case cases[] = {
        {1100.0f, std::nullopt, 1100, 50, "1100 RPM Active", true},
        {100.0f, std::nullopt, 100, 10, "100 RPM Active", true},
        {3000.0f, std::nullopt, 3000, 100, "3000 RPM Active", true},
        {1100.4f, 33.5f, 1100, 34, "1100 RPM Active", true},
        {std::nullopt, 20.0f, 0, 20, "20% Duty Cycle", true},
        {std::nullopt, std::nullopt, 0, 0, "0 RPM (Silent)", false},
        {0.4f, std::nullopt, 0, 0, "0 RPM (Silent)", true},
    };
    for (const auto& c : cases) {
        Fans f;
        f.cpu_rpm = c.rpm;
        f.output.cpu_fan_percent = c.duty;
        auto fans = f.build();
        const FanTelemetry* cpu = find(fans, "cpu-fan-header");
        ASSERT_TRUE(cpu);
        EXPECT_EQ(cpu->rpm, c.expected_rpm);
        EXPECT_EQ(cpu->percentage, c.expected_pct) << c.rpm.value_or(-1);
        EXPECT_EQ(cpu->status, c.status);
        // The naming, header and power fields are the same whatever was read.
        EXPECT_EQ(cpu->name, "CPU Cooler Fan");
        EXPECT_EQ(cpu->fan_type, "Motherboard CPU_FAN Header");
        EXPECT_EQ(cpu->hardware_source, "Super I/O Hardware Monitor");
        EXPECT_EQ(cpu->header_port, "CPU_FAN (4-Pin PWM)");
        EXPECT_EQ(cpu->pin_type, "4-Pin PWM");
        EXPECT_EQ(cpu->max_power_w, 12.0f);
        EXPECT_EQ(cpu->voltage_v, 12.0f);
        // is_connected follows whether any reading arrived, not whether the fan turns.
        EXPECT_EQ(cpu->is_connected, c.reported) << c.rpm.value_or(-1);
        EXPECT_EQ(cpu->control_mode, "auto");
        EXPECT_FALSE(cpu->target_percentage);
        EXPECT_TRUE(cpu->is_adjustable);
    }
}

TEST(FanList, PumpPresenceAndDuty) {
    Fans running;
    running.pump_rpm = 1750.0f;
    auto fans = running.build();
    const FanTelemetry* pump = find(fans, "pump-fan-1");
    ASSERT_TRUE(pump);
    // 1750 rpm derives a duty of 50, the same as the processor fan's 1100.
    EXPECT_EQ(pump->percentage, 50u);
    EXPECT_EQ(pump->status, "1750 RPM Active");
    EXPECT_EQ(pump->name, "AIO / Water Pump Fan (CPU Opt)");
    EXPECT_EQ(pump->fan_type, "Motherboard CPU_OPT / PUMP_FAN Header");
    EXPECT_EQ(pump->header_port, "CPU_OPT (4-Pin PWM)");
    EXPECT_EQ(pump->max_power_w, 24.0f);
    EXPECT_TRUE(pump->is_connected);
    EXPECT_EQ(pump->voltage_v, 12.0f);

    Fans still;
    // A pump read at 0 rpm with no manual setting is left out of the list altogether.
    still.pump_rpm = 0.0f;
    EXPECT_FALSE(find(still.build(), "pump-fan-1"));

    Fans manual;
    manual.pump_rpm = 0.0f;
    set_manual(manual.statics, "pump-fan-1", 40);
    fans = manual.build();
    pump = find(fans, "pump-fan-1");
    ASSERT_TRUE(pump);
    // Listed for its manual setting, but a stopped pump reads 0: the target is no reading.
    EXPECT_EQ(pump->percentage, 0u);
    EXPECT_EQ(pump->status, "0 RPM (Silent)");
    EXPECT_EQ(pump->control_mode, "manual");
    EXPECT_EQ(pump->target_percentage, 40u);
    EXPECT_TRUE(pump->is_connected);  // its 0 rpm is a reading
    EXPECT_EQ(pump->voltage_v, 12.0f);

    Fans unread;  // set by hand on a machine that reads no pump at all: a placeholder
    set_manual(unread.statics, "pump-fan-1", 40);
    auto unread_fans = unread.build();
    ASSERT_TRUE(find(unread_fans, "pump-fan-1"));
    EXPECT_FALSE(find(unread_fans, "pump-fan-1")->is_connected);
    EXPECT_EQ(find(unread_fans, "pump-fan-1")->percentage, 0u);

    // With the daemon gone, the manual pump is still listed but is not connected and its voltage
    // drops to 0.
    manual.daemon = false;
    fans = manual.build();
    pump = find(fans, "pump-fan-1");
    ASSERT_TRUE(pump);
    EXPECT_FALSE(pump->is_connected);
    EXPECT_EQ(pump->voltage_v, 0.0f);

    Fans with_duty;
    with_duty.pump_rpm = 1750.0f;
    // The sidecar's pump duty replaces the 50 that 1750 rpm would derive.
    with_duty.output.aio_pump_percent = 77.0f;
    fans = with_duty.build();
    ASSERT_TRUE(find(fans, "pump-fan-1"));
    EXPECT_EQ(find(fans, "pump-fan-1")->percentage, 77u);
}

TEST(FanList, ChassisFansFromTheSidecar) {
    Fans f;
    SidecarFanReading a;
    a.id = "fan-a";
    a.name = "Front Intake";
    a.rpm = 900.0f;
    // 130 % is clamped to 100 (see the check on fans[1].percentage).
    a.percent = 130.0f;
    a.header_port = "SYS_FAN1";
    SidecarFanReading b;
    b.id = "fan-b";
    b.name = "Rear";
    b.rpm = 500.0f;
    SidecarFanReading c;  // empty id and name, no header, at position 3
    c.rpm = 0.0f;
    c.percent = 35.4f;
    c.raw_name = "Fan #3";
    c.identifier = "/lpc/nct/fan/2";
    // Each reading's place in the list, counted from 1, gives the default id, name and header of a
    // fan that lacks them.
    f.output.fans = {a, b, c};
    auto fans = f.build();
    ASSERT_EQ(fans.size(), 4u);  // processor fan + three chassis fans; no pump
    EXPECT_EQ(fans[0].id, "cpu-fan-header");
    EXPECT_EQ(fans[1].id, "fan-a");
    EXPECT_EQ(fans[1].name, "Front Intake");
    EXPECT_EQ(fans[1].header_port, "SYS_FAN1");
    EXPECT_EQ(fans[1].percentage, 100u);
    EXPECT_EQ(fans[1].status, "900 RPM Active");
    // fan-b has no percent, so 500 rpm derives 25.
    EXPECT_EQ(fans[2].percentage, 25u);
    // fan-b has a name but no header port, so its header comes from its position, 2.
    EXPECT_EQ(fans[2].header_port, "SYS_FAN2 (4-Pin PWM)");
    const FanTelemetry& third = fans[3];
    // The empty id falls back to sys-fan-3 by position. raw_name and identifier are used for
    // neither the id nor the name.
    EXPECT_EQ(third.id, "sys-fan-3");
    EXPECT_EQ(third.name, "Chassis Fan 3");
    EXPECT_EQ(third.header_port, "SYS_FAN3 (4-Pin PWM)");
    // 35.4 rounds to 35. With 0 rpm, the status falls back to the duty.
    EXPECT_EQ(third.percentage, 35u);
    EXPECT_EQ(third.rpm, 0u);
    EXPECT_EQ(third.status, "35% Duty Cycle");
    EXPECT_EQ(third.fan_type, "Motherboard SYS_FAN Header");
    EXPECT_EQ(third.hardware_source, "Super I/O Hardware Monitor");
    EXPECT_EQ(third.pin_type, "4-Pin PWM");
    EXPECT_EQ(third.max_power_w, 12.0f);
    EXPECT_EQ(third.voltage_v, 12.0f);
    // The fan with 0 rpm counts as connected too, because it was read.
    for (std::size_t i = 1; i < fans.size(); ++i) EXPECT_TRUE(fans[i].is_connected) << fans[i].id;  // read
    EXPECT_FALSE(fans[0].is_connected);  // no processor fan reading: its header is a placeholder
}

TEST(FanList, ManualModes) {
    Fans f;
    SidecarFanReading a;
    a.id = "fan-a";
    a.rpm = 1500.0f;
    f.output.fans = {a};
    f.cpu_rpm = 1100.0f;
    set_manual(f.statics, "fan-a", 60);
    set_manual(f.statics, "cpu-fan-header", 60);
    auto fans = f.build();
    const FanTelemetry* chassis = find(fans, "fan-a");
    ASSERT_TRUE(chassis);
    // The duty stays what was read (here derived from 1500 rpm); the target is the setting's.
    EXPECT_EQ(chassis->percentage, 75u);
    // A chassis fan's status shows the manual setting, unlike the processor fan's.
    EXPECT_EQ(chassis->status, "Manual: 60%");
    EXPECT_EQ(chassis->control_mode, "manual");
    EXPECT_EQ(chassis->target_percentage, 60u);
    const FanTelemetry* cpu = find(fans, "cpu-fan-header");
    // 1100 rpm still derives 50, while the target holds the setting of 60.
    EXPECT_EQ(cpu->percentage, 50u);
    EXPECT_EQ(cpu->target_percentage, 60u);
    EXPECT_EQ(cpu->status, "1100 RPM Active");  // follows rpm and percentage, not the mode

    // Asked for 60 % with nothing turning and no duty read: nothing shows 60 as a reading.
    Fans stopped;
    set_manual(stopped.statics, "cpu-fan-header", 60);
    set_manual(stopped.statics, "sys-fan-1", 60);
    fans = stopped.build();
    for (const char* id : {"cpu-fan-header", "sys-fan-1"}) {
        EXPECT_EQ(find(fans, id)->percentage, 0u) << id;
        EXPECT_EQ(find(fans, id)->target_percentage, 60u) << id;
    }
    EXPECT_EQ(find(fans, "cpu-fan-header")->status, "0 RPM (Silent)");
    // With no reading, the chassis fan still shows its manual setting, while the processor fan
    // reads silent.
    EXPECT_EQ(find(fans, "sys-fan-1")->status, "Manual: 60%");

    // The id of an unnamed chassis fan is what its mode is looked up by.
    Fans unnamed;
    // Two default-constructed readings become sys-fan-1 and sys-fan-2 by position.
    unnamed.output.fans = {SidecarFanReading{}, SidecarFanReading{}};
    set_manual(unnamed.statics, "sys-fan-2", 70);
    fans = unnamed.build();
    EXPECT_EQ(find(fans, "sys-fan-2")->status, "Manual: 70%");
    EXPECT_EQ(find(fans, "sys-fan-1")->status, "0 RPM (Silent)");
}

TEST(FanList, DefaultChassisFansAndNoSidecar) {
    Fans connected;
    auto fans = connected.build();
    // With no sidecar fans and no pump reading, the list is the processor fan followed by two
    // default chassis fans.
    ASSERT_EQ(fans.size(), 3u);
    EXPECT_EQ(fans[1].id, "sys-fan-1");
    EXPECT_EQ(fans[1].name, "Chassis Fan 1");
    EXPECT_EQ(fans[1].header_port, "SYS_FAN1 (4-Pin PWM)");
    EXPECT_EQ(fans[2].id, "sys-fan-2");
    EXPECT_EQ(fans[2].name, "Chassis Fan 2");
    EXPECT_EQ(fans[2].header_port, "SYS_FAN2 (4-Pin PWM)");
    // A default chassis fan gets its own text, which differs from the processor placeholder's "0
    // RPM (Silent)".
    EXPECT_EQ(fans[1].status, "0 RPM (Silent / Auto)");
    EXPECT_EQ(fans[1].voltage_v, 12.0f);
    // Nothing reports any of the three: each is a placeholder, marked as not connected.
    for (const auto& fan : fans) EXPECT_FALSE(fan.is_connected) << fan.id;

    Fans gone;
    gone.daemon = false;
    set_manual(gone.statics, "sys-fan-2", 45);
    fans = gone.build();
    ASSERT_EQ(fans.size(), 3u);  // no pump
    EXPECT_EQ(fans[0].rpm, 0u);
    EXPECT_EQ(fans[0].percentage, 0u);
    // With the daemon disconnected, each fan without a manual setting reads the disconnected text
    // and a duty of 0.
    EXPECT_EQ(fans[0].status, "0% (Daemon Disconnected)");
    EXPECT_FALSE(fans[0].is_connected);
    EXPECT_EQ(fans[0].voltage_v, 0.0f);
    EXPECT_EQ(fans[1].status, "0% (Daemon Disconnected)");
    EXPECT_EQ(fans[1].percentage, 0u);
    // The manual chassis fan shows its setting, but its duty stays 0 and it is still not
    // connected.
    EXPECT_EQ(fans[2].status, "Manual: 45%");
    EXPECT_EQ(fans[2].percentage, 0u);
    EXPECT_EQ(fans[2].target_percentage, 45u);
    EXPECT_FALSE(fans[2].is_connected);
}

TEST(FanList, GraphicsFanComesFirst) {
    Fans f;
    FanTelemetry gpu;
    gpu.id = "gpu-fan-1";
    f.gpu_fan = gpu;
    auto fans = f.build();
    // The graphics fan is added in front of the processor fan and the two default chassis fans.
    ASSERT_EQ(fans.size(), 4u);
    EXPECT_EQ(fans[0].id, "gpu-fan-1");
    EXPECT_EQ(fans[1].id, "cpu-fan-header");
}

// A nonzero rpm wins, then a nonzero duty. Only with both at 0 does the third argument choose
// between the silent text (true) and the disconnected text (false).
TEST(FanStatusText, Rules) {
    EXPECT_EQ(fan_status_text(1300, 40, false), "1300 RPM Active");
    EXPECT_EQ(fan_status_text(0, 40, false), "40% Duty Cycle");
    EXPECT_EQ(fan_status_text(0, 0, true), "0 RPM (Silent)");
    EXPECT_EQ(fan_status_text(0, 0, false), "0% (Daemon Disconnected)");
}

}  // namespace
}  // namespace halvex::telemetry
