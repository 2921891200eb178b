// The real sidecar on real pipes and a real loopback port, run on copies of the fixture tree.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "fixture_tree.hpp"
#include "tarnvel_process.hpp"

namespace tarnvel {
namespace {

using namespace std::chrono_literals;
using testing::FixtureTree;
using testing::TarnvelProcess;
using testing::eventually;
using testing::read_attribute;

// Points the sidecar at the fixture copy's sys and proc folders and sets the tree port. With the
// default 0, the tests learn the actual port from the standard error line through tree_port.
std::map<std::string, std::string> fixture_env(const FixtureTree& tree, int port = 0) {
    return {{"TARNVEL_SYSFS_ROOT", tree.sys().string()},
            {"TARNVEL_PROC_ROOT", tree.proc().string()},
            {"TARNVEL_NVML_LIBRARY", "none"},
            {"HALVEX_SIDECAR_PORT", std::to_string(port)}};
}

// Fetches /data.json from the loopback server with 2 s connect and read limits. Gives nothing when
// there is no answer or the status is anything but 200.
std::optional<std::string> fetch_tree(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    auto result = client.Get("/data.json");
    if (!result || result->status != 200) return std::nullopt;
    return result->body;
}

// One set_fan command ending in a newline, so the sidecar reads it as a complete line. id and mode
// are inserted as given, with no JSON escaping.
std::string fan_line(const std::string& id, const std::string& mode, int speed) {
    return R"({"action":"set_fan","id":")" + id + R"(","mode":")" + mode + R"(","speed":)" + std::to_string(speed) + "}\n";
}

// One PWM channel: the chip folder and channel number n, read back through the pwmN duty and
// pwmN_enable mode attributes.
struct BoardFan {
    std::filesystem::path chip;
    int n;
    std::string pwm() const { return read_attribute(chip / ("pwm" + std::to_string(n))); }
    std::string enable() const { return read_attribute(chip / ("pwm" + std::to_string(n) + "_enable")); }
};

TEST(TarnvelProcess, FirstOutputLineAndSensorTreeMatchGolden) {
    FixtureTree tree("desktop");
    TarnvelProcess tarnvel(fixture_env(tree));
    // Queued before the first sample is taken, so the tree stays that of the first sample.
    ASSERT_TRUE(tarnvel.send("{\"action\":\"set_poll_rate\",\"rate_ms\":10000}\n"));
    auto line = tarnvel.read_stdout_line();
    ASSERT_TRUE(line.has_value());
    // The live sidecar's first line must equal the golden file the in-process SensorSampler test
    // checks, so both paths render the same sample.
    EXPECT_EQ(*line, testing::golden("desktop_line.json", *line));
    int port = tarnvel.tree_port();
    ASSERT_GT(port, 0);
    auto body = fetch_tree(port);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, testing::golden("desktop_data.json", *body));
    httplib::Client client("127.0.0.1", port);
    auto other = client.Get("/other");
    ASSERT_TRUE(other);
    // Another path, /other, answers 404.
    EXPECT_EQ(other->status, 404);
    tarnvel.close_stdin();
    // End of input is the normal stop, with exit status 0.
    EXPECT_EQ(tarnvel.wait_exit(), 0);
}

TEST(TarnvelProcess, FanManualThenAutoThenEndOfInputRestoresTheFiles) {
    FixtureTree tree("desktop");
    auto chip = testing::desktop_board_chip(tree);
    BoardFan sys2{chip, 1}, cpu{chip, 2};
    TarnvelProcess tarnvel(fixture_env(tree));
    ASSERT_TRUE(tarnvel.read_stdout_line().has_value());

    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-2", "manual", 40)));
    // 40 % of 255 is 102. The test polls because the child writes the file in its own time.
    ASSERT_TRUE(eventually([&] { return sys2.pwm() == "102"; }));
    // Enable 1 is the manual mode written together with the duty.
    EXPECT_EQ(sys2.enable(), "1");

    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-2", "auto", 40)));
    // Auto puts back this channel's own starting values, enable 5 and duty 128.
    ASSERT_TRUE(eventually([&] { return sys2.enable() == "5"; }));
    EXPECT_EQ(sys2.pwm(), "128");

    ASSERT_TRUE(tarnvel.send(fan_line("cpu-fan-header", "manual", 40)));
    ASSERT_TRUE(eventually([&] { return cpu.pwm() == "102"; }));
    EXPECT_EQ(cpu.enable(), "1");
    // The change shows in the next output lines.
    ASSERT_TRUE(tarnvel.send("{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n"));
    // A 200 ms rate makes lines come fast, and 102 / 255 = 0.4, so a later line shows the CPU fan
    // at 40.0.
    EXPECT_TRUE(eventually([&] {
        auto line = tarnvel.read_stdout_line(2s);
        return line && line->find("\"cpu_fan_percent\":40.0") != std::string::npos;
    }));

    // Closing input ends the run and returns both channels to their starting mode and duty.
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
    EXPECT_EQ(cpu.enable(), "5");
    EXPECT_EQ(cpu.pwm(), "153");
    EXPECT_EQ(sys2.enable(), "5");
    EXPECT_EQ(sys2.pwm(), "128");
}

TEST(TarnvelProcess, StopSignalsRestoreEveryFanSetThroughAll) {
    // Runs once per signal on a fresh fixture copy, because each run changes the files.
    for (int sig : {SIGTERM, SIGINT}) {
        FixtureTree tree("desktop");
        auto chip = testing::desktop_board_chip(tree);
        auto gpu = tree.sys() / "devices/pci0000:00/0000:00:03.1/0000:0a:00.0/hwmon/hwmon4";
        auto pump = tree.sys() / "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:0C70:F00E.0001/hwmon/hwmon5";
        // Each channel is listed with its starting enable and duty. Chip channel 4 already starts
        // manual at 77; the GPU and pump channels start at enable 2.
        std::vector<std::pair<BoardFan, std::pair<std::string, std::string>>> fans = {
            {{chip, 1}, {"5", "128"}}, {{chip, 2}, {"5", "153"}}, {{chip, 4}, {"1", "77"}},
            {{gpu, 1}, {"2", "96"}},   {{pump, 1}, {"2", "180"}}};
        BoardFan unlisted{chip, 3};  // sys-fan-3 never turned, so it was never reported
        TarnvelProcess tarnvel(fixture_env(tree));
        ASSERT_TRUE(tarnvel.read_stdout_line().has_value());
        // 30 % of 255 is 76.5, written as 77, to every reported fan, the GPU and pump included.
        ASSERT_TRUE(tarnvel.send(fan_line("all", "manual", 30)));
        for (const auto& entry : fans) {
            const BoardFan& fan = entry.first;
            ASSERT_TRUE(eventually([&] { return fan.pwm() == "77" && fan.enable() == "1"; })) << fan.chip << fan.n;
        }
        // sys-fan-3 keeps its 255, because "all" reaches only reported fans.
        EXPECT_EQ(unlisted.pwm(), "255");
        tarnvel.signal(sig);
        auto status = tarnvel.wait_exit();
        ASSERT_TRUE(status.has_value());
        // Both stop signals end the child with exit code 0 rather than a death by the signal.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "signal " << sig;
        for (auto& [fan, original] : fans) {
            EXPECT_EQ(fan.enable(), original.first) << fan.chip << fan.n;
            EXPECT_EQ(fan.pwm(), original.second) << fan.chip << fan.n;
        }
    }
}

// SIGKILL lets the sidecar run no code, yet both channels return to their starting values. The
// checks poll because that restore happens after the kill, outside the killed process.
TEST(TarnvelProcess, AKilledSidecarStillHandsItsFansBack) {
    FixtureTree tree("desktop");
    auto chip = testing::desktop_board_chip(tree);
    BoardFan sys2{chip, 1}, cpu{chip, 2};
    TarnvelProcess tarnvel(fixture_env(tree));
    ASSERT_TRUE(tarnvel.read_stdout_line().has_value());
    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-2", "manual", 40) + fan_line("cpu-fan-header", "manual", 0)));
    // cpu-fan-header at 0 % writes duty 0.
    ASSERT_TRUE(eventually([&] { return sys2.pwm() == "102" && cpu.pwm() == "0"; }));
    // Killed with no chance to run any code of its own (the application's stop sequence closes
    // the input and kills at once, which leaves about as little time).
    tarnvel.signal(SIGKILL);
    tarnvel.close_stdin();
    ASSERT_TRUE(tarnvel.wait_exit().has_value());
    EXPECT_TRUE(eventually([&] { return sys2.pwm() == "128" && sys2.enable() == "5"; }));
    EXPECT_TRUE(eventually([&] { return cpu.pwm() == "153" && cpu.enable() == "5"; }));
}

TEST(TarnvelProcess, FansItCannotOrDidNotReportAreLeftAlone) {
    FixtureTree tree("desktop");
    auto chip = testing::desktop_board_chip(tree);
    // Replacing pwm4_enable with a folder makes the channel's mode unwritable while the fan is
    // still reported.
    std::filesystem::remove(chip / "pwm4_enable");
    std::filesystem::create_directory(chip / "pwm4_enable");  // not writable
    TarnvelProcess tarnvel(fixture_env(tree));
    ASSERT_TRUE(tarnvel.read_stdout_line().has_value());
    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-4", "manual", 40)));
    EXPECT_TRUE(tarnvel.wait_for_stderr("\"sys-fan-4\" cannot be controlled"));
    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-3", "manual", 40)));
    EXPECT_TRUE(tarnvel.wait_for_stderr("no fan reported with id \"sys-fan-3\""));
    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-99", "manual", 40)));
    EXPECT_TRUE(tarnvel.wait_for_stderr("no fan reported with id \"sys-fan-99\""));
    // None of the refused commands touched a duty: pwm4 keeps its 77 and pwm3 its 255.
    EXPECT_EQ(read_attribute(chip / "pwm4"), "77");
    EXPECT_EQ(read_attribute(chip / "pwm3"), "255");
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
}

TEST(TarnvelProcess, GarbageInputIsIgnoredAndEverythingGoesOn) {
    FixtureTree tree("desktop");
    TarnvelProcess tarnvel(fixture_env(tree));
    ASSERT_TRUE(tarnvel.read_stdout_line().has_value());
    int port = tarnvel.tree_port();
    // The fixed seed gives the same noise on every run. Its 20000 random bytes may contain
    // newlines and so split into several lines.
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    ASSERT_TRUE(tarnvel.send(noise + "\n"));
    // 300000 bytes is far past the 64 KiB limit reported below.
    ASSERT_TRUE(tarnvel.send(std::string(300000, '{') + "\n"));  // far beyond the line limit
    ASSERT_TRUE(tarnvel.send("not json\n{\"action\":\"launch\"}\n[]\n{\"action\":\"set_fan\",\"id\":5}\n\n\r\n"));
    ASSERT_TRUE(tarnvel.send("{\"action\":\"set_poll_rate\",\"rate_ms\":\"soon\"}\n"));
    EXPECT_TRUE(tarnvel.wait_for_stderr("unknown action \"launch\""));
    EXPECT_TRUE(tarnvel.wait_for_stderr("longer than 64 KiB"));
    EXPECT_TRUE(tarnvel.wait_for_stderr("set_poll_rate without a number rate_ms"));
    // After all that the child is still running and its tree still answers.
    EXPECT_TRUE(tarnvel.alive());
    EXPECT_TRUE(fetch_tree(port).has_value());
    // A good command after all that still works.
    ASSERT_TRUE(tarnvel.send("{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n"));
    // Three more output lines show that sampling goes on at the new rate.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tarnvel.read_stdout_line().has_value());
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
}

TEST(TarnvelProcess, ClosedOutputKeepsTheTreeAndCommandsGoing) {
    FixtureTree tree("desktop");
    BoardFan cpu{testing::desktop_board_chip(tree), 2};
    TarnvelProcess tarnvel(fixture_env(tree));
    ASSERT_TRUE(tarnvel.read_stdout_line().has_value());
    int port = tarnvel.tree_port();
    // With the test's read end closed, the child's output writes go into a pipe that has no
    // reader.
    tarnvel.close_stdout();
    ASSERT_TRUE(tarnvel.send("{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n"));
    std::this_thread::sleep_for(600ms);  // a few samples written into the closed pipe
    // Losing standard output must not stop the child: it stays alive, serves the tree and still
    // obeys fan commands.
    EXPECT_TRUE(tarnvel.alive());
    EXPECT_TRUE(fetch_tree(port).has_value());
    ASSERT_TRUE(tarnvel.send(fan_line("cpu-fan-header", "manual", 40)));
    ASSERT_TRUE(eventually([&] { return cpu.pwm() == "102"; }));
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
    // The exit still restores the CPU channel to duty 153 and mode 5.
    EXPECT_EQ(cpu.pwm(), "153");
    EXPECT_EQ(cpu.enable(), "5");
}

TEST(TarnvelProcess, StartedWithoutAnyOutputItStillServesAndObeys) {
    FixtureTree tree("desktop");
    BoardFan sys2{testing::desktop_board_chip(tree), 1};
    TarnvelProcess tarnvel(fixture_env(tree), /*closed_stdout=*/true);
    // No output line can be awaited, so the tree port on standard error is the first sign that the
    // child is running.
    int port = tarnvel.tree_port();
    ASSERT_GT(port, 0);
    auto body = fetch_tree(port);
    ASSERT_TRUE(body.has_value());
    // A body starting with '{' is all this test needs.
    EXPECT_EQ(body->front(), '{');
    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-2", "manual", 40)));
    ASSERT_TRUE(eventually([&] { return sys2.pwm() == "102"; }));
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
    EXPECT_EQ(sys2.pwm(), "128");
}

TEST(TarnvelProcess, ClosedInputAtStartEndsItCleanly) {
    FixtureTree tree("desktop");
    TarnvelProcess tarnvel(fixture_env(tree));
    // Input closed before any command: the child must still end by itself with status 0.
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
}

TEST(TarnvelProcess, TakenPortIsReportedAndTheOtherChannelsGoOn) {
    // A loopback socket bound to port 0 gets a free port from the system and listens on it, so the
    // sidecar's bind to that same port fails.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);

    FixtureTree tree("desktop");
    BoardFan sys2{testing::desktop_board_chip(tree), 1};
    TarnvelProcess tarnvel(fixture_env(tree, port));
    ASSERT_TRUE(tarnvel.read_stdout_line().has_value());
    // The taken port is reported on standard error, while output lines and fan commands keep
    // working.
    EXPECT_TRUE(tarnvel.wait_for_stderr("port " + std::to_string(port) + " on 127.0.0.1 is taken"));
    ASSERT_TRUE(tarnvel.send(fan_line("sys-fan-2", "manual", 40)));
    EXPECT_TRUE(eventually([&] { return sys2.pwm() == "102"; }));
    ASSERT_TRUE(tarnvel.send("{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n"));
    EXPECT_TRUE(tarnvel.read_stdout_line().has_value());
    tarnvel.close_stdin();
    EXPECT_EQ(tarnvel.wait_exit(), 0);
    EXPECT_EQ(sys2.pwm(), "128");
    ::close(holder);
}

}  // namespace
}  // namespace tarnvel
