// The poll-rate and fan commands reach a sidecar started by the real launcher: the scripted
// sidecar records every line it reads on its standard input.
#include <gtest/gtest.h>

#include "../platform/test_tree.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "core/fan_speed.hpp"
#include "core/poll_rate.hpp"
#include "core/startup.hpp"
#include "core/stop_sequence.hpp"

using namespace halvex;

TEST(SidecarCommandsEndToEnd, LinesArriveByteForByte) {
    test::TempTree tree;
    auto exe = tree.install_sidecar("bin/Tarnvel");
    process_state::ProcessStatics core;
    core.SERVICES_RUNNING = true;
    std::vector<std::string> out, err;
    core::SidecarLaunchIo io{[&](std::string_view l) { out.emplace_back(l); },
                            [&](std::string_view l) { err.emplace_back(l); }};
    ASSERT_TRUE(core::launch_sidecar(exe, sidecar_channel::make_sidecar_snapshot(), core, io));
    ASSERT_TRUE(test::wait_for_file(exe.parent_path() / "record_pid.txt"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(core::set_poll_rate(core, 50), 200u);
    EXPECT_EQ(core::set_poll_rate(core, 60000), 10000u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[Halvex] Polling interval updated to 200 ms\n[Halvex] Polling interval updated to 10000 ms\n");
    auto fan = core::set_fan_speed(core, "cpu-fan-header", "manual", 250u);
    EXPECT_EQ(fan.text, "Fan speed successfully adjusted");

    // Closing the pipe ends the sidecar's input: it records the end, then the stop runs.
    core.SIDECAR_STDIN.lock()->reset();
    ASSERT_TRUE(test::wait_for_file(exe.parent_path() / "record_stdin_closed.txt"));
    EXPECT_EQ(test::read_text(exe.parent_path() / "record_stdin.txt"),
              "{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n"
              "{\"action\":\"set_poll_rate\",\"rate_ms\":10000}\n"
              "{\"action\":\"set_fan\",\"id\":\"cpu-fan-header\",\"mode\":\"manual\",\"speed\":100}\n");

    argb_hardware::OpenRgbServerStatics server;
    std::vector<std::string> stop_lines;
    core::StopContext stop;
    stop.core = &core;
    stop.openrgb_server = &server;
    stop.out = [&](std::string_view l) { stop_lines.emplace_back(l); };
    core::stop_background_services(stop);

    // After the stop there is no pipe: the choice is only saved.
    EXPECT_EQ(core::set_fan_speed(core, "gpu-fan-1", "manual", 40u).text, "Saved fan speed for gpu-fan-1");
}
