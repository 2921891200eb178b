// The effect engine in the real program: the fake OpenRGB server installed as the lighting
// module, an animated mode chosen through the browser host, the frames the server receives,
// and the end of that traffic with the stop sequence.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "argb_hardware/openrgb_protocol.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The packets the fake server recorded (a last line without its newline is still being written).
std::vector<json> recorded_packets(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::vector<json> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        json line = json::parse(text.substr(start, end - start), nullptr, false);
        if (line.is_object()) out.push_back(std::move(line));
    }
    return out;
}

std::size_t led_updates(const fs::path& file) {
    std::size_t n = 0;
    for (const auto& p : recorded_packets(file)) n += p.value("id", 0u) == argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS;
    return n;
}

// The id of the program's effect-engine thread, when it has one.
std::optional<std::string> engine_thread(pid_t program) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "effect-engine") return task.path().filename().string();
    }
    return std::nullopt;
}

// The times a thread of the program went to sleep of its own accord: the engine does once per
// pass, between frames.
long voluntary_sleeps(pid_t program, const std::string& thread) {
    std::ifstream status("/proc/" + std::to_string(program) + "/task/" + thread + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

struct EngineProgram {
    test::TempTree tree;
    std::vector<std::string> env;
    fs::path packets;

    EngineProgram() {
        fs::create_directories(tree.path("app"));
        fs::create_directories(tree.path("work"));
        fs::create_directories(tree.path("module"));
        fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
        // The lighting module: the fake server where the program looks for OpenRGB. It serves
        // the motherboard's controller, so every device goes over OpenRGB and none over USB HID.
        fs::copy_file(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", tree.path("module/openrgb"));
        auto controller = [](int type, const std::string& name, int leds) {
            json names = json::array();
            for (int i = 1; i <= leds; ++i) names.push_back("LED " + std::to_string(i));
            return json{{"type", type}, {"name", name}, {"vendor", "M"},
                        {"zones", {{{"name", "Z"}, {"min", 0}, {"max", 0}, {"count", leds}}}}, {"leds", names}};
        };
        // A board (index 0) and two memory modules (1 and 2).
        const json config = {{"controllers", {controller(0, "Board", 4), controller(1, "DIMM A", 5), controller(1, "DIMM B", 5)}}};
        tree.write("module/fake_openrgb.json", config.dump());
        packets = tree.path("module/record_packets.jsonl");
        tree.write("sys/class/dmi/id/board_name", "P\n");
        tree.write("sys/class/dmi/id/board_vendor", "M\n");
        fs::create_directories(tree.path("sys/bus/pci/devices"));
        env = {"HALVEX_SYS_ROOT=" + tree.path("sys").string(),
               "HALVEX_OPENRGB_SYSTEM_PATHS=" + tree.path("module/openrgb").string(),
               "HALVEX_OPENRGB_RETRIES=100", "HALVEX_OPENRGB_RETRY_PAUSE_MS=100"};
    }
};

TEST(EffectEngineWholeProgram, RainbowWaveStreamsFramesUntilTheStopSequence) {
    EngineProgram p;
    auto run = test::start_program(p.tree, p.tree.path("app/halvex"), {}, p.tree.path("work"), "engine", p.env);
    std::optional<test::Dashboard> dash;
    ASSERT_TRUE(test::wait_until([&] { return (dash = test::dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();

    // The first state read starts the engine and, through the scan, the server.
    json reply = test::invoke(*dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << run.stderr_text();
    ASSERT_EQ(reply["ok"]["devices"][0]["id"], "mobo-controller");
    ASSERT_EQ(reply["ok"]["devices"][0]["openrgb_index"], 0);
    const fs::path pid_file = p.tree.path("module/record_pid.txt");
    ASSERT_TRUE(test::wait_for_file(pid_file));
    const pid_t server = std::stoi(test::read_text(pid_file));

    // Thermal aura: the engine runs, but nothing animates: over several of its passes no stream
    // of updates comes (at most one push's worth).
    std::string engine;
    ASSERT_TRUE(test::wait_until([&] {
        engine = engine_thread(run.pid).value_or("");
        return !engine.empty();
    }));
    const std::size_t still = led_updates(p.packets);
    const long sleeps = voluntary_sleeps(run.pid, engine);
    ASSERT_GE(sleeps, 0);
    ASSERT_TRUE(test::wait_until([&] { return voluntary_sleeps(run.pid, engine) >= sleeps + 8; }));
    EXPECT_LE(led_updates(p.packets), still + 3);

    reply = test::invoke(*dash, "set_argb_global_config",
                         {{"syncAll", true}, {"mode", "rainbow_wave"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const std::size_t chosen = led_updates(p.packets);
    // Frames keep coming: several per device (about 15 a second each).
    ASSERT_TRUE(test::wait_until([&] { return led_updates(p.packets) >= chosen + 12; }, 30s))
        << led_updates(p.packets) - chosen << "\n" << run.stderr_text();

    // Every frame's update of the board carries 4 colours that change from frame to frame.
    std::vector<std::string> board_frames;
    for (const auto& packet : recorded_packets(p.packets))
        if (packet["id"] == argb_hardware::openrgb_packet::RGBCONTROLLER_UPDATELEDS && packet["device"] == 0)
            board_frames.push_back(packet["payload"].get<std::string>());
    ASSERT_GE(board_frames.size(), 3u);
    EXPECT_NE(board_frames[board_frames.size() - 1], board_frames[board_frames.size() - 2]);
    // data size (4) + colour count (2) + 4 × 4 bytes
    EXPECT_EQ(board_frames.back().size(), 2u * (4 + 2 + 4 * 4));

    // A rescan forgets which devices were switched to custom mode: the board is switched
    // once more before its next updates, which go on arriving.
    auto custom_mode_switches = [&] {
        std::size_t n = 0;
        for (const auto& packet : recorded_packets(p.packets))
            n += packet["id"] == argb_hardware::openrgb_packet::RGBCONTROLLER_SETCUSTOMMODE && packet["device"] == 0;
        return n;
    };
    EXPECT_EQ(custom_mode_switches(), 1u);
    ASSERT_TRUE(test::wait_until([&] {
        return test::read_text(p.tree.path("app/argb_config.json")).find("rainbow_wave") != std::string::npos;
    }));
    reply = test::invoke(*dash, "rescan_argb_hardware", json::object(), 60);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["global_mode"], "rainbow_wave");  // read back from the saved configuration
    EXPECT_TRUE(test::wait_until([&] { return custom_mode_switches() == 2u; }));
    const std::size_t after_rescan = led_updates(p.packets);
    EXPECT_TRUE(test::wait_until([&] { return led_updates(p.packets) >= after_rescan + 12; }, 30s));
    EXPECT_EQ(custom_mode_switches(), 2u);

    (void)test::invoke(*dash, "exit_application_and_services", json::object());
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.stderr_text();
    // The stop sequence ended the server (which alone records frames).
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(server); }));
}

TEST(EffectEngineWholeProgram, WithoutTheModuleNoEngineRuns) {
    EngineProgram p;
    // The same server, started by the test and not installed as the module.
    auto server = test::start_program(p.tree, p.tree.path("module/openrgb"), {"--server-port", "0"}, p.tree.path("work"),
                                      "server");
    const fs::path port_file = p.tree.path("module/record_port.txt");
    ASSERT_TRUE(test::wait_for_file(port_file));
    std::vector<std::string> env = p.env;
    env.push_back("HALVEX_OPENRGB_SYSTEM_PATHS=");
    env.push_back("HALVEX_OPENRGB_PORT=" + std::to_string(std::stoi(test::read_text(port_file))));
    auto run = test::start_program(p.tree, p.tree.path("app/halvex"), {}, p.tree.path("work"), "engine", env);
    std::optional<test::Dashboard> dash;
    ASSERT_TRUE(test::wait_until([&] { return (dash = test::dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();

    json reply = test::invoke(*dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump() << run.stderr_text();
    ASSERT_EQ(reply["ok"]["devices"][0]["openrgb_index"], 0);  // the server was found
    reply = test::invoke(*dash, "set_argb_global_config",
                         {{"syncAll", true}, {"mode", "rainbow_wave"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    // No engine was started, by the command or by the next cycle's thermal update, so no
    // stream of frames: at most the push of the first state and the one of the command (three
    // devices each).
    auto timestamp = [&] {
        const json r = test::invoke(*dash, "get_latest_telemetry", json::object());
        return r.contains("ok") && r["ok"].is_object() ? r["ok"].value("timestamp", "") : std::string();
    };
    const std::string cycle = timestamp();
    ASSERT_TRUE(test::wait_until([&] { return timestamp() != cycle; }));
    EXPECT_EQ(engine_thread(run.pid), std::nullopt);
    EXPECT_LE(led_updates(p.packets), 6u);

    (void)test::invoke(*dash, "exit_application_and_services", json::object());
    const int status = run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.stderr_text();
}

}  // namespace
}  // namespace halvex::argb
