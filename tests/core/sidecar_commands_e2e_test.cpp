// The poll-rate and fan commands reach a sidecar started by the real launcher: the scripted
// sidecar records every line it reads on its standard input.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "../platform/test_tree.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "core/fan_speed.hpp"
#include "core/poll_rate.hpp"
#include "core/startup.hpp"
#include "core/stop_sequence.hpp"

using namespace halvex;

namespace {

// The scripted sidecar started by the real launcher, its lines kept.
struct LaunchedSidecar {
    test::TempTree tree;
    std::filesystem::path exe = tree.install_sidecar("bin/Tarnvel");
    // The lines come from the sidecar's end watch, whose thread the statics own: declared
    // before the statics, they are still there while the statics end that thread (its callback
    // under way included).
    std::mutex mutex;
    std::vector<std::string> out, err;
    process_state::ProcessStatics core;

    bool launch() {
        core.SERVICES_RUNNING = true;
        core::SidecarLaunchIo io{[this](std::string_view l) { keep(out, l); }, [this](std::string_view l) { keep(err, l); }};
        return core::launch_sidecar(exe, sidecar_channel::make_sidecar_snapshot(), core, io) &&
               test::wait_for_file(exe.parent_path() / "record_pid.txt");
    }
    void keep(std::vector<std::string>& lines, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }
    void stop() {
        argb_hardware::OpenRgbServerStatics server;
        core::StopContext stop;
        stop.core = &core;
        stop.openrgb_server = &server;
        stop.out = [](std::string_view) {};
        core::stop_background_services(stop);
    }
};

}  // namespace

TEST(SidecarCommandsEndToEnd, LinesArriveByteForByte) {
    LaunchedSidecar sidecar;
    ASSERT_TRUE(sidecar.launch());
    auto& core = sidecar.core;
    const auto& exe = sidecar.exe;

    testing::internal::CaptureStdout();
    EXPECT_EQ(core::set_poll_rate(core, 50), 200u);
    EXPECT_EQ(core::set_poll_rate(core, 60000), 10000u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[Halvex] Polling interval updated to 200 ms\n[Halvex] Polling interval updated to 10000 ms\n");
    auto fan = core::set_fan_speed(core, "cpu-fan-header", "manual", 250u, {});
    EXPECT_EQ(fan.text, "Fan speed successfully adjusted");

    // Closing the pipe ends the sidecar's input: it records the end, then the stop runs.
    core.SIDECAR_STDIN.lock()->reset();
    ASSERT_TRUE(test::wait_for_file(exe.parent_path() / "record_stdin_closed.txt"));
    EXPECT_EQ(test::read_text(exe.parent_path() / "record_stdin.txt"),
              "{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n"
              "{\"action\":\"set_poll_rate\",\"rate_ms\":10000}\n"
              "{\"action\":\"set_fan\",\"id\":\"cpu-fan-header\",\"mode\":\"manual\",\"speed\":100}\n");

    sidecar.stop();

    // After the stop there is no pipe: the choice is only saved.
    EXPECT_EQ(core::set_fan_speed(core, "gpu-fan-1", "manual", 40u, {}).text, "Saved fan speed for gpu-fan-1");
}

// A sidecar killed from outside is reaped at once (no zombie is left until the program ends)
// and not started again; the fan commands then say it has ended, and store nothing.
TEST(SidecarCommandsEndToEnd, AKilledSidecarIsReapedAndTheFanCommandSaysItHasEnded) {
    LaunchedSidecar sidecar;
    ASSERT_TRUE(sidecar.launch());
    auto& core = sidecar.core;
    const auto& exe = sidecar.exe;
    const pid_t pid = test::recorded_pid(exe.parent_path());
    EXPECT_EQ(core::set_fan_speed(core, "cpu-fan-header", "manual", 40u, {}).text, "Fan speed successfully adjusted");

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Reaped: not even a zombie is left.
    EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
    EXPECT_TRUE(test::wait_until([&] { return core.SIDECAR_ENDED.load(); }));
    EXPECT_FALSE(core.SIDECAR_CHILD.lock()->has_value());
    auto fan = core::set_fan_speed(core, "gpu-fan-1", "manual", 30u, {});
    EXPECT_FALSE(fan.ok);
    EXPECT_EQ(fan.text, std::string("Failed to write to Tarnvel stdin: ") + core::SIDECAR_ENDED_TEXT);
    // The choice the sidecar never received is not kept.
    EXPECT_EQ(core.FAN_CONTROL_MODES.lock()->value().count("gpu-fan-1"), 0u);
    // The end watch writes its line just after it marks the sidecar ended.
    EXPECT_TRUE(test::wait_until([&] {
        std::lock_guard lock(sidecar.mutex);
        return !sidecar.err.empty();
    }));
    {
        std::lock_guard lock(sidecar.mutex);
        ASSERT_EQ(sidecar.err.size(), 1u);
        EXPECT_NE(sidecar.err[0].find("has ended"), std::string::npos) << sidecar.err[0];
    }
    // Nothing started it again.
    EXPECT_EQ(test::recorded_pid(exe.parent_path()), pid);

    sidecar.stop();
}
