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

// The fans the latest snapshot lists besides the default ids: one chassis fan the sidecar
// reports, and a fan whose id needs escaping in the line.
const std::vector<std::string> LISTED = {"sys-fan-7", "odd \"id\""};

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

    auto r = set_fan_speed(s, "cpu-fan-header", "manual", 250u, LISTED);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Fan speed successfully adjusted");
    auto cpu = fan_control_mode(s, "cpu-fan-header");
    EXPECT_EQ(cpu.mode, "manual");
    EXPECT_EQ(cpu.target_percent, 100u);

    // "auto" stores 100 but the line carries the speed as sent.
    set_fan_speed(s, "sys-fan-1", "auto", 35u, LISTED);
    EXPECT_EQ(fan_control_mode(s, "sys-fan-1").mode, "auto");
    // Any other mode text for one fan is manual; no speed means 100.
    set_fan_speed(s, "pump-fan-1", "Auto", std::nullopt, LISTED);
    auto pump = fan_control_mode(s, "pump-fan-1");
    EXPECT_EQ(pump.mode, "manual");
    EXPECT_EQ(pump.target_percent, 100u);
    set_fan_speed(s, "sys-fan-2", "manual", 0u, LISTED);
    EXPECT_EQ(fan_control_mode(s, "sys-fan-2").target_percent, 0u);
    set_fan_speed(s, "sys-fan-2", "manual", 100u, LISTED);
    EXPECT_EQ(fan_control_mode(s, "sys-fan-2").target_percent, 100u);
    set_fan_speed(s, "odd \"id\"", "manual", 99u, LISTED);  // a listed id is taken as it is; the line escapes it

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

    set_fan_speed(s, "sys-fan-7", "auto", std::nullopt, LISTED);
    set_fan_speed(s, "all", "manual", 35u, LISTED);
    for (const char* id : {"cpu-fan-header", "pump-fan-1", "sys-fan-1", "sys-fan-2", "gpu-fan-1", "sys-fan-7"}) {
        auto m = fan_control_mode(s, id);
        EXPECT_EQ(m.mode, "manual") << id;
        EXPECT_EQ(m.target_percent, 35u) << id;
    }
    EXPECT_EQ(fan_control_mode(s, "sys-fan-8").mode, "auto");

    // Through "all" the text is stored as it came: "Manual" is not "manual", so all read auto.
    set_fan_speed(s, "all", "Manual", 35u, LISTED);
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

// An id that is neither "all", a default id nor a fan the telemetry lists names nothing: the
// command says so, sends nothing and stores nothing.
TEST(FanSpeed, AnUnknownFanIdIsRefusedAndChangesNothing) {
    halvex::test::TempDir tmp;
    ProcessStatics s;
    auto received = tmp.path() / "stdin.txt";
    halvex::test::PipeChild child("/bin/cat", received, s);
    ASSERT_TRUE(child.started());

    for (const char* id : {"sys-fan-9", "", "CPU-FAN-HEADER", "all "}) {
        auto r = set_fan_speed(s, id, "manual", 40u, LISTED);
        EXPECT_FALSE(r.ok) << id;
        EXPECT_EQ(r.text, std::string("Unknown fan \"") + id + "\": no fan with this id is listed on this machine");
        EXPECT_EQ(fan_control_mode(s, id).mode, "auto") << id;
    }
    EXPECT_FALSE(s.FAN_CONTROL_MODES.lock()->has_value()) << "not even the map is made";
    // Once the telemetry lists the fan, the same command is taken.
    EXPECT_EQ(set_fan_speed(s, "sys-fan-9", "manual", 40u, {"sys-fan-9"}).text, "Fan speed successfully adjusted");
    EXPECT_EQ(fan_control_mode(s, "sys-fan-9").target_percent, 40u);

    halvex::test::close_sidecar_stdin(s);
    child.wait();
    EXPECT_EQ(halvex::test::read_file(received), "{\"action\":\"set_fan\",\"id\":\"sys-fan-9\",\"mode\":\"manual\",\"speed\":40}\n");
}

TEST(FanSpeed, NoSidecarSavesTheChoice) {
    ProcessStatics s;
    auto r = set_fan_speed(s, "gpu-fan-1", "manual", 40u, LISTED);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Saved fan speed for gpu-fan-1");
    EXPECT_EQ(fan_control_mode(s, "gpu-fan-1").target_percent, 40u);

    // A poisoned pipe slot skips the write the same way.
    s.SIDECAR_STDIN.poison_for_test();
    EXPECT_EQ(set_fan_speed(s, "gpu-fan-1", "auto", 10u, LISTED).text, "Saved fan speed for gpu-fan-1");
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
        auto r = set_fan_speed(s, "sys-fan-1", "manual", 20u, LISTED);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "Failed to write to Tarnvel stdin: Broken pipe");
    }
    // A choice that never reached the sidecar is not kept as if it had.
    EXPECT_EQ(fan_control_mode(s, "sys-fan-1").mode, "auto");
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
    EXPECT_EQ(set_fan_speed(s, "sys-fan-1", "manual", 20u, LISTED).text, "Fan speed successfully adjusted");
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


// The next snapshot's fan list shows the choice: the processor fan manual with its target of 100
// and the pump, idle but set by hand, listed as manual too.
TEST(FanSpeed, NextSnapshotReadsTheChoice) {
    ProcessStatics s;
    set_fan_speed(s, "cpu-fan-header", "manual", 250u, LISTED);
    set_fan_speed(s, "pump-fan-1", "Auto", std::nullopt, LISTED);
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
    EXPECT_EQ(cpu->percentage, 55u);  // the duty read from its 1200 rpm, not the target
    const auto* pump = find("pump-fan-1");
    ASSERT_NE(pump, nullptr);
    EXPECT_EQ(pump->control_mode, "manual");
    EXPECT_EQ(pump->target_percentage, 100u);

    set_fan_speed(s, "cpu-fan-header", "auto", 35u, LISTED);
    fans = halvex::telemetry::build_fan_list(in, s);
    cpu = find("cpu-fan-header");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->control_mode, "auto");
    EXPECT_FALSE(cpu->target_percentage.has_value());
}
