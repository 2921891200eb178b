#include "core/fan_speed.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <stdexcept>

#include "command_test_support.hpp"
#include "telemetry/fan_control.hpp"
#include "sidecar_pipe_support.hpp"
#include "telemetry/fan_list.hpp"

using halvex::process_state::ProcessStatics;
using halvex::telemetry::fan_control_mode;
using halvex::core::set_fan_speed;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

}  // namespace

TEST(FanSpeed, SingleFanChoicesAndTheLinesSent) {
    halvex::test::TempDir tmp;
    ProcessStatics s;
    auto received = tmp.path() / "stdin.txt";
    halvex::test::PipeChild child("/bin/cat", received, s);
    ASSERT_TRUE(child.started());

    auto r = set_fan_speed(s, "cpu-fan-header", "manual", 250u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Fan speed successfully adjusted");
    auto cpu = fan_control_mode(s, "cpu-fan-header");
    EXPECT_EQ(cpu.mode, "manual");
    EXPECT_EQ(cpu.target_percent, 100u);

    // "auto" stores 100 but the line carries the speed as sent.
    set_fan_speed(s, "sys-fan-1", "auto", 35u);
    EXPECT_EQ(fan_control_mode(s, "sys-fan-1").mode, "auto");
    // Any other mode text for one fan is manual; no speed means 100.
    set_fan_speed(s, "pump-fan-1", "Auto", std::nullopt);
    auto pump = fan_control_mode(s, "pump-fan-1");
    EXPECT_EQ(pump.mode, "manual");
    EXPECT_EQ(pump.target_percent, 100u);
    set_fan_speed(s, "sys-fan-2", "manual", 0u);
    EXPECT_EQ(fan_control_mode(s, "sys-fan-2").target_percent, 0u);
    set_fan_speed(s, "sys-fan-2", "manual", 100u);
    EXPECT_EQ(fan_control_mode(s, "sys-fan-2").target_percent, 100u);
    set_fan_speed(s, "odd \"id\"", "manual", 99u);  // any text is a key; the line escapes it

    halvex::test::close_sidecar_stdin(s);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(lines_of(halvex::test::read_file(received)),
              (std::vector<std::string>{
                  R"({"action":"set_fan","id":"cpu-fan-header","mode":"manual","speed":100})",
                  R"({"action":"set_fan","id":"sys-fan-1","mode":"auto","speed":35})",
                  R"({"action":"set_fan","id":"pump-fan-1","mode":"Auto","speed":100})",
                  R"({"action":"set_fan","id":"sys-fan-2","mode":"manual","speed":0})",
                  R"({"action":"set_fan","id":"sys-fan-2","mode":"manual","speed":100})",
                  R"({"action":"set_fan","id":"odd \"id\"","mode":"manual","speed":99})",
              }));
}

TEST(FanSpeed, AllCoversTheDefaultIdsAndEveryChosenOne) {
    halvex::test::TempDir tmp;
    ProcessStatics s;
    auto received = tmp.path() / "stdin.txt";
    halvex::test::PipeChild child("/bin/cat", received, s);
    ASSERT_TRUE(child.started());

    set_fan_speed(s, "sys-fan-7", "auto", std::nullopt);
    set_fan_speed(s, "all", "manual", 35u);
    for (const char* id : {"cpu-fan-header", "pump-fan-1", "sys-fan-1", "sys-fan-2", "gpu-fan-1", "sys-fan-7"}) {
        auto m = fan_control_mode(s, id);
        EXPECT_EQ(m.mode, "manual") << id;
        EXPECT_EQ(m.target_percent, 35u) << id;
    }
    EXPECT_EQ(fan_control_mode(s, "sys-fan-8").mode, "auto");

    // Through "all" the text is stored as it came: "Manual" is not "manual", so all read auto.
    set_fan_speed(s, "all", "Manual", 35u);
    for (const char* id : {"cpu-fan-header", "pump-fan-1", "sys-fan-1", "sys-fan-2", "gpu-fan-1", "sys-fan-7"}) {
        EXPECT_EQ(fan_control_mode(s, id).mode, "auto") << id;
    }

    halvex::test::close_sidecar_stdin(s);
    child.wait();
    EXPECT_EQ(lines_of(halvex::test::read_file(received)),
              (std::vector<std::string>{R"({"action":"set_fan","id":"sys-fan-7","mode":"auto","speed":100})",
                                        R"({"action":"set_fan","id":"all","mode":"manual","speed":35})",
                                        R"({"action":"set_fan","id":"all","mode":"Manual","speed":35})"}));
}

TEST(FanSpeed, NoSidecarSavesTheChoice) {
    ProcessStatics s;
    auto r = set_fan_speed(s, "gpu-fan-1", "manual", 40u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Saved fan speed for gpu-fan-1");
    EXPECT_EQ(fan_control_mode(s, "gpu-fan-1").target_percent, 40u);

    // A poisoned pipe slot skips the write the same way.
    s.SIDECAR_STDIN.poison_for_test();
    EXPECT_EQ(set_fan_speed(s, "gpu-fan-1", "auto", 10u).text, "Saved fan speed for gpu-fan-1");
    EXPECT_EQ(fan_control_mode(s, "gpu-fan-1").mode, "auto");
}

TEST(FanSpeed, DeadPipeAnswersTheWriteErrorWithoutSigpipe) {
    ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL) << "the test needs SIGPIPE at its default: fatal";
    halvex::test::TempDir tmp;
    ProcessStatics s;
    halvex::test::PipeChild child("/bin/true", tmp.path() / "out.txt", s);
    ASSERT_TRUE(child.started());
    child.wait();

    for (int attempt = 0; attempt < 2; ++attempt) {  // the pipe stays; the next command tries again
        auto r = set_fan_speed(s, "sys-fan-1", "manual", 20u);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "Failed to write to Tarnvel stdin: Broken pipe");
    }
    EXPECT_EQ(fan_control_mode(s, "sys-fan-1").target_percent, 20u);  // the choice stays stored
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(FanSpeed, PoisonedModesStoreNothingButStillSend) {
    halvex::test::TempDir tmp;
    ProcessStatics s;
    auto received = tmp.path() / "stdin.txt";
    halvex::test::PipeChild child("/bin/cat", received, s);
    s.FAN_CONTROL_MODES.poison_for_test();
    EXPECT_EQ(set_fan_speed(s, "sys-fan-1", "manual", 20u).text, "Fan speed successfully adjusted");
    EXPECT_EQ(fan_control_mode(s, "sys-fan-1").mode, "auto");
    halvex::test::close_sidecar_stdin(s);
    child.wait();
    EXPECT_EQ(halvex::test::read_file(received), "{\"action\":\"set_fan\",\"id\":\"sys-fan-1\",\"mode\":\"manual\",\"speed\":20}\n");
}

TEST(FanSpeed, ThroughTheDispatcher) {
    auto r = halvex::test::call("set_fan_speed", {{"fanId", "cpu-fan-header"}, {"mode", "manual"}, {"speed", 250}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "\"Saved fan speed for cpu-fan-header\"");
    EXPECT_EQ(fan_control_mode("cpu-fan-header").target_percent, 100u);
}


// The next snapshot's fan list shows the choice: the processor fan manual at 100 and the pump,
// idle but set by hand, listed as manual too.
TEST(FanSpeed, NextSnapshotReadsTheChoice) {
    ProcessStatics s;
    set_fan_speed(s, "cpu-fan-header", "manual", 250u);
    set_fan_speed(s, "pump-fan-1", "Auto", std::nullopt);
    halvex::sidecar_channel::SidecarSensorSnapshot output;
    halvex::telemetry::FanListInputs in{std::nullopt, 1200.0f, std::nullopt, output, true};
    auto fans = halvex::telemetry::build_fan_list(in, s);
    auto find = [&](const std::string& id) -> const halvex::telemetry::FanTelemetry* {
        for (const auto& f : fans)
            if (f.id == id) return &f;
        return nullptr;
    };
    const auto* cpu = find("cpu-fan-header");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->control_mode, "manual");
    EXPECT_EQ(cpu->target_percentage, 100u);
    EXPECT_EQ(cpu->percentage, 100u);
    const auto* pump = find("pump-fan-1");
    ASSERT_NE(pump, nullptr);
    EXPECT_EQ(pump->control_mode, "manual");
    EXPECT_EQ(pump->target_percentage, 100u);

    set_fan_speed(s, "cpu-fan-header", "auto", 35u);
    fans = halvex::telemetry::build_fan_list(in, s);
    cpu = find("cpu-fan-header");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->control_mode, "auto");
    EXPECT_FALSE(cpu->target_percentage.has_value());
}
