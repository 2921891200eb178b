// The real program leaves the lights in what the state says, with nobody touching it after the
// step that could leave them elsewhere: a calibration test whose hold ends by its deadline, a
// single-LED command that goes out while a background apply of an older state waits for its
// turn, and a board with one LED set by hand while the rest follows the temperature. What the
// lights show is read back from the fake OpenRGB server's record (the updates it showed) and
// from the recorded HID reports of the motherboard's controller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "argb/thermal_color.hpp"
#include "lighting_module_program.hpp"

namespace halvex::argb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::BoardImage;
using testing::fake_controller;
using testing::record_colour;
using Colours = std::vector<std::string>;

Colours times(const std::string& colour, std::size_t n) { return Colours(n, colour); }

json state_of(const test::Dashboard& dash) { return test::invoke(dash, "get_argb_state", json::object(), 90)["ok"]; }

const json* device_at(const json& state, std::uint32_t index) {
    for (const auto& d : state["devices"])
        if (d["openrgb_index"].is_number() && d["openrgb_index"].get<std::uint32_t>() == index) return &d;
    return nullptr;
}

// What controller `index` shows now: the last update the server showed (empty before any).
Colours shown_now(const testing::ModuleProgram& p, std::uint32_t index) {
    const auto shown = p.shown(index);
    return shown.empty() ? Colours{} : shown.back();
}

BoardImage board_now(const testing::ModuleProgram& p) {
    BoardImage image;
    for (const auto& line : p.hid()) image.take(line);
    return image;
}

bool board_all(const BoardImage& image, const std::string& colour) {
    return image.all(0x58, colour) && image.all(0x59, colour) && image.effects.count(3) && image.effects.at(3) == colour &&
           image.effects.count(0) && image.effects.at(0) == colour;
}

const json kAllRed = {{"syncAll", true}, {"mode", "static"}, {"color", "#FF0000"}, {"brightness", 1.0}, {"speed", 5}};

// The snapshot's thermal colour, once the state exists.
std::string thermal_text_in_snapshot(const test::Dashboard& dash) {
    const json r = test::invoke(dash, "get_latest_telemetry", json::object());
    if (!r.contains("ok") || !r["ok"].is_object() || r["ok"]["argb"].is_null()) return "";
    return r["ok"]["argb"]["current_thermal_color"].get<std::string>();
}

// Goes on to the sidecar's next temperature and waits until the program has taken its colour.
void raise_temperature(testing::ModuleProgram& p, const test::Dashboard& dash, const std::string& go_ahead, float celsius) {
    p.tree.write("work/bin/" + go_ahead, "");
    const std::string text = thermal_color_text(celsius);
    EXPECT_TRUE(test::wait_until([&] { return thermal_text_in_snapshot(dash) == text; })) << celsius;
}

// The sidecar's temperatures: 45 °C, then 57 °C once the test says "go-57".
const std::string kWarmThenWarmer =
    "print {\"cpu_temp\":45.0,\"driver_loaded\":true}\n"
    "wait_for go-57\nprint {\"cpu_temp\":57.0,\"driver_loaded\":true}\nhang\n";

// Starts the program with a telemetry cycle every 200 ms.
std::unique_ptr<test::ProgramRun> start_polling(testing::ModuleProgram& p, const std::string& name, test::Dashboard& dash) {
    auto run = p.start(name, dash);
    EXPECT_GT(dash.port, 0);
    EXPECT_EQ(test::invoke(dash, "set_poll_rate", {{"rateMs", 200}}), (json{{"ok", 200}}));
    return run;
}

// A calibration test on the strip, then no command at all: for the hold the strip shows the test
// colour and everything else is dark; once the hold has ended by its deadline, every controller
// and the board are back in the state's red.
TEST(LightsFollowStateWholeProgram, ACalibrationTestLeftAloneEndsInTheStatesColours) {
    testing::ModuleProgram p({fake_controller(4, "Strip", {12}), fake_controller(1, "DIMM", {8})});
    test::Dashboard dash;
    auto run = p.start("hold-end", dash);
    ASSERT_GT(dash.port, 0);
    ASSERT_TRUE(test::invoke(dash, "set_argb_global_config", kAllRed, 90).contains("ok"));
    ASSERT_TRUE(test::wait_until([&] {
        return shown_now(p, 0) == times("ff0000", 12) && shown_now(p, 1) == times("ff0000", 8) &&
               board_all(board_now(p), "ff0000");
    }, 90s)) << run->stderr_text();
    const json first = state_of(dash);
    const json* strip = device_at(first, 0);
    ASSERT_NE(strip, nullptr);

    ASSERT_TRUE(test::invoke(dash, "test_argb_calibration_signal",
                             {{"target", (*strip)["id"]}, {"hexColor", "#FFFFFF"}}, 60)
                    .contains("ok"));
    ASSERT_TRUE(test::wait_until([&] {
        return shown_now(p, 0) == times("ffffff", 12) && shown_now(p, 1) == times("000000", 8) &&
               board_now(p).all(0x58, "000000");
    })) << run->stderr_text();

    // The hold lasts 15 s; nothing is asked of the program meanwhile.
    EXPECT_TRUE(test::wait_until([&] {
        return shown_now(p, 0) == times("ff0000", 12) && shown_now(p, 1) == times("ff0000", 8) &&
               board_all(board_now(p), "ff0000");
    }, 90s)) << "strip " << shown_now(p, 0).front() << ", module " << shown_now(p, 1).front();
    const json state = state_of(dash);
    EXPECT_TRUE(state["sync_all"].get<bool>());
    EXPECT_EQ(state["global_color"], "#FF0000");
    LightingProgram::exit_program(*run, dash);
}

// The motherboard controller's record made a FIFO whose buffer the test keeps full: the
// program's next HID report waits in its write until the test drains it.
class StalledHidRecord {
public:
    explicit StalledHidRecord(std::filesystem::path record) : record_(std::move(record)) {
        std::filesystem::path fifo = record_;
        fifo += ".fifo";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        const std::string block(4096, '\n');
        while (::write(fd_, block.data(), block.size()) > 0) {
        }
        while (::write(fd_, "\n", 1) > 0) {
        }
        std::filesystem::rename(record_, std::filesystem::path(record_) += ".before");
        std::filesystem::rename(fifo, record_);
    }
    ~StalledHidRecord() {
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // Whether the program holds the record open: a report waits in its write.
    bool held_by(pid_t pid) const {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code link_error;
            if (std::filesystem::read_symlink(fd.path(), link_error) == record_) return true;
        }
        return false;
    }

    // Puts a plain record back for the reports to come, then lets the waiting one through.
    void release() {
        std::filesystem::path plain = record_;
        plain += ".plain";
        { std::ofstream(plain.string()).flush(); }
        std::filesystem::rename(plain, record_);
        drain_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) drained_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }

private:
    std::filesystem::path record_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::string drained_;
    std::thread drain_;
};

// The forced order: a thermal change's background apply takes its copy of the state and waits
// in its first report to the board (the HID record stalled); a single-LED command on the strip
// goes out meanwhile, made from a newer state; then the apply goes on. Its OpenRGB part is
// older than the LED's send, and the module must still end in the newest state's thermal colour,
// every controller as the state says.
TEST(LightsFollowStateWholeProgram, ASingleLedBeforeAnApplyInFlightLeavesEveryDeviceInTheNewestState) {
    testing::ModuleProgram p({fake_controller(4, "Strip", {12}), fake_controller(1, "DIMM", {8})},
                             kWarmThenWarmer);
    test::Dashboard dash;
    auto run = start_polling(p, "partial-order", dash);
    ASSERT_GT(dash.port, 0);
    const std::string warm = record_colour(thermal_color_text(45.0f)), warmer = record_colour(thermal_color_text(57.0f));
    ASSERT_TRUE(test::wait_until([&] {
        return shown_now(p, 1) == times(warm, 8) && board_all(board_now(p), warm);
    }, 90s)) << run->stderr_text();
    const json first = state_of(dash);
    const json* strip = device_at(first, 0);
    ASSERT_NE(strip, nullptr);
    const std::string strip_id = (*strip)["id"];

    {
        StalledHidRecord stalled(p.tree.path("home/hid-devices.sent"));
        raise_temperature(p, dash, "go-57", 57.0f);
        ASSERT_TRUE(test::wait_until([&] { return stalled.held_by(run->pid); })) << "no apply reached the board";
        const json reply = test::invoke(dash, "set_argb_single_led",
                                        {{"deviceId", strip_id}, {"zoneIdx", 0}, {"ledIdx", 3}, {"color", "#FF0000"}}, 60);
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        ASSERT_TRUE(test::wait_until([&] {
            const Colours now = shown_now(p, 0);
            return now.size() == 12 && now[3] == "ff0000";
        })) << "the LED never went out";
        stalled.release();

        EXPECT_TRUE(test::wait_until([&] { return shown_now(p, 1) == times(warmer, 8); }, 30s))
            << "the module was left in " << shown_now(p, 1).front();
        const json state = state_of(dash);
        Colours strip_leds;
        for (const auto& led : (*device_at(state, 0))["leds"]) strip_leds.push_back(record_colour(led["color"]));
        EXPECT_TRUE(test::wait_until([&] { return shown_now(p, 0) == strip_leds; }, 30s));
        EXPECT_EQ(strip_leds[3], "ff0000");
        EXPECT_EQ(strip_leds[0], warmer);  // the LEDs not set keep what the strip showed then
    }
    EXPECT_TRUE(test::wait_until([&] { return board_all(board_now(p), warmer); }, 30s));
    LightingProgram::exit_program(*run, dash);
}

// A board in "thermal_aura" (the state as it starts) with one LED set by hand: that LED keeps
// its colour, the rest of its zone keeps what it showed, every other zone follows the
// temperature, and the zones' colours in the state are those the board was sent. Over USB HID
// (the board found by its identity) and over OpenRGB (a board the server describes).
TEST(LightsFollowStateWholeProgram, ABoardWithOneLedSetByHandFollowsTheTemperatureElsewhereOverHid) {
    testing::ModuleProgram p({fake_controller(1, "DIMM", {8})},
                             kWarmThenWarmer);
    test::Dashboard dash;
    auto run = start_polling(p, "board-hid", dash);
    ASSERT_GT(dash.port, 0);
    const std::string warm = record_colour(thermal_color_text(45.0f)), warmer = record_colour(thermal_color_text(57.0f));
    ASSERT_TRUE(test::wait_until([&] { return board_all(board_now(p), warm); }, 90s)) << run->stderr_text();

    const json reply = test::invoke(dash, "set_argb_single_led",
                                    {{"deviceId", "mobo-controller"}, {"zoneIdx", 0}, {"ledIdx", 2}, {"color", "#FF0000"}}, 60);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    Colours header = times(warm, 24);
    header[2] = "ff0000";
    EXPECT_TRUE(test::wait_until([&] { return board_now(p).headers[0x58] == header; }));

    raise_temperature(p, dash, "go-57", 57.0f);
    EXPECT_TRUE(test::wait_until([&] {
        const BoardImage b = board_now(p);
        return b.all(0x59, warmer) && b.effects.count(3) && b.effects.at(3) == warmer && b.effects.count(0) &&
               b.effects.at(0) == warmer;
    })) << "the zones without a LED set by hand did not follow the temperature";
    const BoardImage board = board_now(p);
    EXPECT_EQ(board.headers.at(0x58), header);
    const json state = state_of(dash);
    const json& zones = state["devices"][0]["zones"];
    ASSERT_EQ(state["devices"][0]["id"], "mobo-controller");
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone["name"].get<std::string>());
        if (zone["index"] == 0) {
            EXPECT_EQ(record_colour(zone["current_color"]), warm);
            Colours leds;
            for (const auto& led : zone["leds"]) leds.push_back(record_colour(led["color"]));
            EXPECT_EQ(leds, header);
        } else {
            EXPECT_EQ(record_colour(zone["current_color"]), warmer);
        }
    }
    LightingProgram::exit_program(*run, dash);
}

TEST(LightsFollowStateWholeProgram, ABoardWithOneLedSetByHandFollowsTheTemperatureElsewhereOverOpenRgb) {
    testing::ModuleProgram p({fake_controller(0, "Board", {6, 4}), fake_controller(1, "DIMM", {8})},
                             kWarmThenWarmer);
    test::Dashboard dash;
    auto run = start_polling(p, "board-openrgb", dash);
    ASSERT_GT(dash.port, 0);
    const std::string warm = record_colour(thermal_color_text(45.0f)), warmer = record_colour(thermal_color_text(57.0f));
    ASSERT_TRUE(test::wait_until([&] { return shown_now(p, 0) == times(warm, 10); }, 90s)) << run->stderr_text();
    const json first = state_of(dash);
    const json* board = device_at(first, 0);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ((*board)["category"], "motherboard");
    const std::string board_id = (*board)["id"];

    const json reply = test::invoke(dash, "set_argb_single_led",
                                    {{"deviceId", board_id}, {"zoneIdx", 0}, {"ledIdx", 2}, {"color", "#FF0000"}}, 60);
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    raise_temperature(p, dash, "go-57", 57.0f);
    Colours expected = times(warm, 6);
    expected[2] = "ff0000";
    for (int i = 0; i < 4; ++i) expected.push_back(warmer);
    EXPECT_TRUE(test::wait_until([&] { return shown_now(p, 0) == expected; }))
        << "the zone without a LED set by hand did not follow the temperature";
    EXPECT_TRUE(test::wait_until([&] { return shown_now(p, 1) == times(warmer, 8); }));
    const json state = state_of(dash);
    const json& zones = (*device_at(state, 0))["zones"];
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(record_colour(zones[0]["current_color"]), warm);
    EXPECT_EQ(record_colour(zones[1]["current_color"]), warmer);
    Colours sent;
    for (const auto& zone : zones)
        for (const auto& led : zone["leds"]) sent.push_back(record_colour(led["color"]));
    EXPECT_EQ(sent, expected);
    LightingProgram::exit_program(*run, dash);
}

// The colour texts of a device's LEDs counted across its zones, and of its own list.
std::pair<Colours, Colours> led_texts(const json& device) {
    Colours zones, own;
    for (const auto& zone : device["zones"])
        for (const auto& led : zone["leds"]) zones.push_back(led["color"]);
    for (const auto& led : device["leds"]) own.push_back(led["color"]);
    return {zones, own};
}

// A memory stick whose controller the server divides into a zone of 1 LED and one of 5, given one
// colour per LED: the stick keeps all six through an unrelated setter's push, the effect frames
// of another device's animation and a rescan, and the state's zones say what its LED list says.
// Before each step the stick shows the six again, so each step is judged on its own.
TEST(LightsFollowStateWholeProgram, AMemoryStickOfTwoZonesKeepsItsLedColours) {
    testing::ModuleProgram p({fake_controller(4, "Strip", {12}), fake_controller(1, "DIMM", {1, 5})});
    test::Dashboard dash;
    auto run = p.start("ram-two-zones", dash);
    ASSERT_GT(dash.port, 0);
    ASSERT_TRUE(test::wait_until([&] { return shown_now(p, 1).size() == 6; }, 90s)) << run->stderr_text();
    const json first = state_of(dash);
    const json* stick = device_at(first, 1);
    ASSERT_NE(stick, nullptr);
    ASSERT_EQ((*stick)["zones"].size(), 2u);
    const std::string stick_id = (*stick)["id"], strip_id = (*device_at(first, 0))["id"];

    const Colours six{"#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#FFFFFF"};
    Colours six_shown;
    for (const auto& c : six) six_shown.push_back(record_colour(c));
    auto set_six = [&] {
        const json reply = test::invoke(dash, "set_argb_ram_leds", {{"deviceId", stick_id}, {"colors", six}}, 60);
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        const auto [zones, own] = led_texts(*device_at(reply["ok"], 1));
        EXPECT_EQ(zones, six) << "the command's state";
        EXPECT_EQ(own, six);
        ASSERT_TRUE(test::wait_until([&] { return shown_now(p, 1) == six_shown; })) << "the command never showed the six";
    };
    // What the stick shows once `n` more updates than `before` reached it.
    auto shown_after = [&](std::size_t before, std::size_t n) {
        EXPECT_TRUE(test::wait_until([&] { return p.shown(1).size() >= before + n; }, 30s));
        return shown_now(p, 1);
    };
    auto device_config = [&](const std::string& mode) {
        const json reply = test::invoke(dash, "set_argb_device_config",
                                        {{"deviceId", strip_id}, {"enabled", nullptr}, {"mode", mode},
                                         {"color", "#FF8000"}, {"brightness", nullptr}}, 60);
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    };

    set_six();
    std::size_t before = p.shown(1).size();
    device_config("static");
    EXPECT_EQ(shown_after(before, 1), six_shown) << "after an unrelated setter";

    device_config("rainbow_wave");  // the strip animates: every frame sends the stick too
    set_six();
    before = p.shown(1).size();
    EXPECT_EQ(shown_after(before, 3), six_shown) << "after effect frames";

    set_six();
    ASSERT_TRUE(test::wait_until([&] {
        const std::string saved = test::read_text(p.tree.path("app/argb_config.json"));
        return saved.find("rainbow_wave") != std::string::npos && saved.find("\"#FFFF00\"") != std::string::npos;
    })) << "the configuration a rescan reads was never saved";
    const json rescan = test::invoke(dash, "rescan_argb_hardware", json::object(), 60);
    ASSERT_TRUE(rescan.contains("ok")) << rescan.dump();
    const auto [zones, own] = led_texts(*device_at(rescan["ok"], 1));
    EXPECT_EQ(zones, six) << "the rescan's state";
    EXPECT_EQ(own, six);
    // The rescan's push, then frames of the state it built (one frame of the state before may
    // still have been on its way).
    before = p.shown(1).size();
    EXPECT_EQ(shown_after(before, 3), six_shown) << "after a rescan";
    LightingProgram::exit_program(*run, dash);
}

}  // namespace
}  // namespace halvex::argb
