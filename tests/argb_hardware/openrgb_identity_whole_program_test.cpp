// The real program and a user's OpenRGB server (the fake one) whose device list changes: a
// keyboard gone from before the strip, a cooler come after the fan, so that every device after
// the keyboard moves down by one. What each device was set to stays with that device, read back
// from what the server shows; the new device takes nothing of theirs, whether the server
// restarted with the new list or announced it while it ran (its controllers then made anew, to
// be switched to their direct mode again). A zone count the user set stays through the
// server's restart and the program's re-reads of it, and is sent again; so do a device's count
// and colour when a restarted server first lists it not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/loopback_port.hpp"
#include "../platform/program_run.hpp"
#include "lighting_state_json.hpp"

namespace halvex::test::openrgb_identity {
namespace {

using nlohmann::json;

// A controller of one zone; `max` above `count` makes the zone resizable. Each has a serial and
// a HID path of its own, the path changing from one run of the server to the next.
json device(int type, const std::string& name, int count, int max = 0, int run = 0) {
    return {{"type", type},
            {"name", name},
            {"vendor", "Acme"},
            {"serial", name + "-1"},
            {"location", "HID: /dev/hidraw" + std::to_string(run * 10 + type)},
            {"zones", json::array({{{"name", name + " Zone"}, {"min", max ? 1 : count}, {"max", max ? max : count},
                                    {"count", count}}})}};
}

const json BEFORE = {{"controllers", {device(5, "Keyboard", 10), device(4, "Strip", 30, 120), device(3, "Fan", 8)}}};
const json AFTER = {{"controllers", {device(4, "Strip", 30, 120, 1), device(3, "Fan", 8, 0, 1), device(3, "Cooler", 12, 0, 1)}}};

// Colours no thermal step gives.
const std::string KEYBOARD = "#13579B", STRIP = "#2468AC", FAN = "#9B5713";

std::uint32_t le_u32(const std::string& hex, std::size_t at) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<std::uint32_t>(std::stoul(hex.substr(at + 2 * b, 2), nullptr, 16));
    return v;
}

// The zone counts of the resizes the server took, from record position `after` on.
std::vector<std::uint32_t> resizes_from(const std::vector<fake_openrgb::RecordedPacket>& packets, std::size_t after) {
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = after; i < packets.size(); ++i)
        if (packets[i].id == 1000 && !packets[i].ignored) sizes.push_back(le_u32(packets[i].payload_hex, 8));
    return sizes;
}

// A whole-controller colour update the server showed: the controller, and its colours as "#rrggbb",
// one per LED.
struct Shown {
    std::uint32_t device;
    std::vector<std::string> colours;
};

// From record position `after` on, and only what met the server's layout `layout` or a later one.
std::vector<Shown> shown_from(const std::vector<fake_openrgb::RecordedPacket>& packets, std::size_t after, int layout = 1) {
    std::vector<Shown> out;
    for (std::size_t i = after; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if (p.id != 1050 || !p.shown || p.layout < layout || p.payload_hex.size() < 12) continue;
        Shown s{p.device, {}};
        for (std::size_t at = 12; at + 8 <= p.payload_hex.size(); at += 8) {
            std::string c = "#" + p.payload_hex.substr(at, 6);
            for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            s.colours.push_back(c);
        }
        out.push_back(std::move(s));
    }
    return out;
}

bool all_of_colour(const Shown& s, std::size_t leds, const std::string& colour) {
    return s.colours.size() == leds && std::all_of(s.colours.begin(), s.colours.end(), [&](const auto& c) { return c == colour; });
}

// The user's server, the fake, in a folder of the tree; its list is what fake_openrgb.json
// holds when it starts.
struct UserServer {
    fs::path dir;
    int port = free_loopback_port();
    std::unique_ptr<ProgramRun> run;

    UserServer(const TempTree& tree, const json& layout) : dir(tree.path("user-server")) {
        fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", dir, layout);
    }
    std::vector<fake_openrgb::RecordedPacket> packets() const {
        return fake_openrgb::read_packet_record(dir / "record_packets.jsonl");
    }
    // Starts it with `layout`; true once it has bound its port.
    bool start(const TempTree& tree, const json& layout, const std::string& name) {
        std::ofstream(dir / "fake_openrgb.json", std::ios::trunc) << layout.dump();
        std::error_code ec;
        fs::remove(dir / "record_pid.txt", ec);
        run.reset(new ProgramRun(
            start_program(tree, dir / "openrgb", {"--server", "--server-port", std::to_string(port)}, tree.root(), name)));
        return wait_until([&] {
            std::error_code e;
            return fs::exists(dir / "record_pid.txt", e) && recorded_pid(dir) == run->pid;
        });
    }
    // Its detection finds `layout` while it runs: the fake reads its file again on SIGUSR1 and
    // tells its clients; on SIGUSR2 it tells them nothing (a server that re-serves another).
    // True once the new list is in place.
    bool relayout(const json& layout, int number, int signal) {
        std::ofstream(dir / "fake_openrgb.json", std::ios::trunc) << layout.dump();
        ::kill(run->pid, signal);
        return wait_until([&] {
            std::error_code e;
            return fs::exists(dir / "record_layout.txt", e) && read_text(dir / "record_layout.txt") == std::to_string(number) + "\n";
        });
    }
    void kill() {
        if (!run) return;
        ::kill(run->pid, SIGKILL);
        (void)run->wait();
        run.reset();
    }
    ~UserServer() { kill(); }

    // Polls (a guard against hangs, not a timing check) until every controller listed has been
    // shown, after record position `after` (and in layout `layout` or a later one), all its LEDs
    // in its colour.
    bool wait_shown(std::size_t after, const std::map<std::uint32_t, std::pair<std::size_t, std::string>>& want,
                    int layout = 1) const {
        return wait_until(
            [&] {
                const auto shown = shown_from(packets(), after, layout);
                return std::all_of(want.begin(), want.end(), [&](const auto& w) {
                    return std::any_of(shown.begin(), shown.end(), [&](const Shown& s) {
                        return s.device == w.first && all_of_colour(s, w.second.first, w.second.second);
                    });
                });
            },
            std::chrono::seconds(90));
    }
};

struct Halvex {
    ProgramRun run;
    Dashboard dash;
    std::string output() const { return run.stdout_text() + run.stderr_text(); }
    json state() const { return invoke(dash, "get_argb_state", json::object(), 60).value("ok", json::object()); }
    bool set(const std::string& command, const json& args) const { return invoke(dash, command, args, 60).contains("ok"); }
    void exit() {
        (void)invoke(dash, "exit_application_and_services", json::object());
        const int status = run.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
};

Halvex start_halvex(const TempTree& tree, int port, const std::string& name, std::vector<std::string> env = {}) {
    fs::create_directories(tree.path("app"));
    if (!fs::exists(tree.path("app/halvex"))) fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    env.insert(env.end(), {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    Halvex h{start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), name, env), {}};
    std::optional<Dashboard> dash;
    EXPECT_TRUE(wait_until([&] { return (dash = dashboard_of(h.run.stdout_text())).has_value(); })) << h.output();
    if (dash) h.dash = *dash;
    return h;
}

// Each of the three devices of BEFORE in its own colour, shown by the server.
bool light_before(const Halvex& halvex, const UserServer& server) {
    for (const auto& [id, colour] : std::vector<std::pair<std::string, std::string>>{
             {"argb-dev-0", KEYBOARD}, {"argb-dev-1", STRIP}, {"argb-dev-2", FAN}})
        if (!halvex.set("set_argb_device_config", {{"deviceId", id}, {"mode", "static"}, {"color", colour}})) return false;
    return server.wait_shown(0, {{0, {10, KEYBOARD}}, {1, {30, STRIP}}, {2, {8, FAN}}});
}

// The server started with BEFORE, the program on it, each device lit in its own colour.
Halvex start_lit_before(const TempTree& tree, UserServer& server, std::vector<std::string> env = {}) {
    EXPECT_TRUE(server.start(tree, BEFORE, "user-server-1"));
    Halvex halvex = start_halvex(tree, server.port, "halvex", std::move(env));
    EXPECT_TRUE(light_before(halvex, server)) << halvex.output();
    return halvex;
}

// What the server showed from `after` on, with the list of AFTER: the strip and the fan in their
// own colours, every time, and the cooler never in any of the colours set before.
void expect_after_shown_right(const UserServer& server, std::size_t after, int layout = 1) {
    ASSERT_TRUE(server.wait_shown(after, {{0, {30, STRIP}}, {1, {8, FAN}}}, layout));
    ASSERT_TRUE(wait_until([&] {
        const auto shown = shown_from(server.packets(), after, layout);
        return std::any_of(shown.begin(), shown.end(), [](const Shown& s) { return s.device == 2; });
    }));
    const std::set<std::string> theirs = {KEYBOARD, STRIP, FAN};
    for (const Shown& s : shown_from(server.packets(), after, layout)) {
        if (s.device == 0) EXPECT_TRUE(all_of_colour(s, 30, STRIP)) << "the strip shown " << s.colours.front();
        if (s.device == 1) EXPECT_TRUE(all_of_colour(s, 8, FAN)) << "the fan shown " << s.colours.front();
        if (s.device == 2)
            for (const auto& c : s.colours) EXPECT_FALSE(theirs.count(c)) << "the new cooler shown " << c;
    }
}

void expect_after_state_right(const json& state) {
    const auto strip = device_named(state, "Strip"), fan = device_named(state, "Fan"), cooler = device_named(state, "Cooler");
    ASSERT_TRUE(strip && fan && cooler) << state.dump();
    EXPECT_FALSE(device_named(state, "Keyboard"));
    EXPECT_EQ((*strip)["id"], "argb-dev-0");
    EXPECT_EQ((*strip)["target_color"], STRIP);
    EXPECT_EQ((*fan)["target_color"], FAN);
    EXPECT_EQ((*cooler)["target_color"], "#00E6FF");
    EXPECT_EQ((*cooler)["mode"], "thermal_aura");
}

TEST(OpenRgbIdentityWholeProgram, AServerBackWithAnotherListLightsEachDeviceInItsOwnColour) {
    TempTree tree;
    UserServer server(tree, BEFORE);
    Halvex halvex = start_lit_before(tree, server);
    ASSERT_FALSE(HasFailure());

    // From here on no command: the server restarted with the keyboard gone and a cooler come.
    server.kill();
    const std::size_t mark = server.packets().size();
    ASSERT_TRUE(server.start(tree, AFTER, "user-server-2")) << halvex.output();
    expect_after_shown_right(server, mark);
    expect_after_state_right(halvex.state());
    halvex.exit();
}

// The same change on a server that runs on: its detection found another list and it says so,
// or it re-serves another server that came back changed and says nothing (the program's re-read
// of a server with a resizable zone finds it). Its controllers are made anew in their
// hardware's mode, so the colours show only because every device is switched to its direct
// mode again, on the connection the program holds.
TEST(OpenRgbIdentityWholeProgram, AListChangeOnARunningServerLightsEachDeviceInItsOwnColour) {
    struct Route {
        const char* what;
        int signal;
    };
    for (const Route& route : {Route{"the server's notice", SIGUSR1}, Route{"the program's re-read, the server silent", SIGUSR2}}) {
        SCOPED_TRACE(route.what);
        TempTree tree;
        UserServer server(tree, BEFORE);
        Halvex halvex = start_lit_before(tree, server);
        ASSERT_FALSE(HasFailure());
        // The connection the colours go out on.
        int lights_connection = 0;
        for (const auto& p : server.packets())
            if (p.id == 1050) lights_connection = p.connection;

        // From here on no command.
        ASSERT_TRUE(server.relayout(AFTER, 2, route.signal)) << halvex.output();
        expect_after_shown_right(server, 0, 2);
        expect_after_state_right(halvex.state());
        std::set<std::uint32_t> switched;
        for (const auto& p : server.packets())
            if (p.layout >= 2 && p.id == 1100) {
                switched.insert(p.device);
                EXPECT_EQ(p.connection, lights_connection);
            }
        EXPECT_EQ(switched, (std::set<std::uint32_t>{0, 1, 2}));
        halvex.exit();
    }
}

// A server that re-serves another one whose connection it lost lists no controllers, and says
// nothing; when that one comes back with the same list, the controllers are made anew in their
// hardware's mode. The program's re-read saw them go, and reads the empty list again at the
// re-read gap (not on pauses that grow while it stays empty): each device is switched again and
// shows its own colour.
TEST(OpenRgbIdentityWholeProgram, ASilentServerWhoseListEmptiesAndComesBackAsItWasLightsItAgain) {
    TempTree tree;
    UserServer server(tree, BEFORE);
    Halvex halvex = start_lit_before(tree, server, {"HALVEX_OPENRGB_REREAD_MS=300"});
    ASSERT_FALSE(HasFailure());

    // From here on no command.
    ASSERT_TRUE(server.relayout(json{{"controllers", json::array()}}, 2, SIGUSR2)) << halvex.output();
    ASSERT_TRUE(wait_until([&] { return !device_named(halvex.state(), "Strip"); }, std::chrono::seconds(60)))
        << halvex.output();
    // Eight readings of the empty list come within a few seconds at a gap of 0.3 s; on pauses of
    // 1, 2, 4, 8, 16 and 30 s the eighth would come after a minute.
    const auto empty_reads = [&] {
        const auto packets = server.packets();
        return std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.id == 0 && p.layout == 2; });
    };
    EXPECT_TRUE(wait_until([&] { return empty_reads() >= 8; }, std::chrono::seconds(30)))
        << empty_reads() << " readings of the empty list\n" << halvex.output();
    ASSERT_TRUE(server.relayout(BEFORE, 3, SIGUSR2)) << halvex.output();
    EXPECT_TRUE(server.wait_shown(0, {{0, {10, KEYBOARD}}, {1, {30, STRIP}}, {2, {8, FAN}}}, 3)) << halvex.output();
    const json state = halvex.state();
    for (const auto& [name, colour] : std::vector<std::pair<std::string, std::string>>{
             {"Keyboard", KEYBOARD}, {"Strip", STRIP}, {"Fan", FAN}}) {
        const auto d = device_named(state, name);
        ASSERT_TRUE(d) << name;
        EXPECT_EQ((*d)["target_color"], colour) << name;
    }
    halvex.exit();
}

TEST(OpenRgbIdentityWholeProgram, AStartWithAnotherListFindsEachDevicesSavedSettings) {
    TempTree tree;
    UserServer server(tree, BEFORE);
    ASSERT_TRUE(server.start(tree, BEFORE, "user-server-1"));
    {
        Halvex first = start_halvex(tree, server.port, "first");
        ASSERT_TRUE(light_before(first, server)) << first.output();
        first.exit();
    }
    server.kill();
    ASSERT_TRUE(server.start(tree, AFTER, "user-server-2"));
    Halvex second = start_halvex(tree, server.port, "second");
    // The state the start builds from the server and the saved file.
    expect_after_state_right(second.state());
    // And what it sends: a command that changes nothing of what the cooler shows sends the whole
    // state, and saves it.
    const std::size_t mark = server.packets().size();
    ASSERT_TRUE(second.set("set_argb_device_config", {{"deviceId", "argb-dev-2"}, {"brightness", 1.0}}));
    expect_after_shown_right(server, mark);
    second.exit();
    // The file holds the settings by id, and says what each id stands for now.
    const json saved = json::parse(read_text(tree.path("app/argb_config.json")));
    EXPECT_EQ(saved["device_identities"]["argb-dev-0"]["name"], "Strip");
    EXPECT_EQ(saved["device_colors"]["argb-dev-0"], STRIP);
}

// The zone count the user set: kept when the server restarts (and sent to it again), and
// through the program's re-reads of a server with a resizable zone.
TEST(OpenRgbIdentityWholeProgram, AHeaderCountSetStaysThroughAServerRestartAndReReads) {
    TempTree tree;
    UserServer server(tree, AFTER);
    ASSERT_TRUE(server.start(tree, AFTER, "user-server-1"));
    Halvex halvex = start_halvex(tree, server.port, "halvex");
    ASSERT_TRUE(halvex.set("set_argb_device_config", {{"deviceId", "argb-dev-0"}, {"mode", "static"}, {"color", STRIP}}));
    ASSERT_TRUE(halvex.set("set_argb_zone_config", {{"deviceId", "argb-dev-0"}, {"zoneIdx", 0}, {"ledCount", 100}}));
    ASSERT_TRUE(server.wait_shown(0, {{0, {100, STRIP}}})) << halvex.output();

    server.kill();
    const std::size_t mark = server.packets().size();
    ASSERT_TRUE(server.start(tree, AFTER, "user-server-2"));
    // The new server came up with its own 30: it is sent 100 again, and shows 100.
    ASSERT_TRUE(server.wait_shown(mark, {{0, {100, STRIP}}})) << halvex.output();
    auto resizes = [&](std::size_t after) { return resizes_from(server.packets(), after); };
    EXPECT_EQ(resizes(mark), std::vector<std::uint32_t>{100});

    // The program reads the server's controllers again now and then (a resizable zone is
    // there): two more readings, and the count is still the user's, in the state and on the
    // server, and nothing asked it back to 30.
    const std::size_t settled = server.packets().size();
    auto readings = [&] {
        const auto packets = server.packets();
        return std::count_if(packets.begin() + static_cast<std::ptrdiff_t>(settled), packets.end(),
                             [](const auto& p) { return p.id == 0; });
    };
    ASSERT_TRUE(wait_until([&] { return readings() >= 2; }, std::chrono::seconds(60))) << halvex.output();
    const auto strip = device_named(halvex.state(), "Strip");
    ASSERT_TRUE(strip);
    EXPECT_EQ((*strip)["led_count"], 100);
    EXPECT_EQ((*strip)["zones"][0]["led_count"], 100);
    EXPECT_EQ(resizes(mark), std::vector<std::uint32_t>{100});
    for (const Shown& s : shown_from(server.packets(), settled))
        if (s.device == 0) EXPECT_TRUE(all_of_colour(s, 100, STRIP)) << s.colours.size();
    halvex.exit();
}

// A restarted server that first lists the strip not at all (one still detecting, or re-serving
// another server that is not back yet), then restarted again with it: the strip's own colour
// and the count the user set come back, and the count is sent to the server again.
TEST(OpenRgbIdentityWholeProgram, ADeviceMissingFromARestartedServersListGetsItsColourAndCountBack) {
    TempTree tree;
    UserServer server(tree, AFTER);
    ASSERT_TRUE(server.start(tree, AFTER, "user-server-1"));
    Halvex halvex = start_halvex(tree, server.port, "halvex");
    ASSERT_TRUE(halvex.set("set_argb_device_config", {{"deviceId", "argb-dev-0"}, {"mode", "static"}, {"color", STRIP}}));
    ASSERT_TRUE(halvex.set("set_argb_device_config", {{"deviceId", "argb-dev-1"}, {"mode", "static"}, {"color", FAN}}));
    ASSERT_TRUE(halvex.set("set_argb_zone_config", {{"deviceId", "argb-dev-0"}, {"zoneIdx", 0}, {"ledCount", 100}}));
    EXPECT_FALSE(halvex.state().value("sync_all", true));
    ASSERT_TRUE(server.wait_shown(0, {{0, {100, STRIP}}, {1, {8, FAN}}})) << halvex.output();

    json without_strip = AFTER;
    without_strip["controllers"].erase(0);
    server.kill();
    std::size_t mark = server.packets().size();
    ASSERT_TRUE(server.start(tree, without_strip, "user-server-2"));
    ASSERT_TRUE(server.wait_shown(mark, {{0, {8, FAN}}})) << halvex.output();
    ASSERT_TRUE(wait_until([&] { return !device_named(halvex.state(), "Strip"); })) << halvex.output();

    server.kill();
    mark = server.packets().size();
    ASSERT_TRUE(server.start(tree, AFTER, "user-server-3"));
    ASSERT_TRUE(server.wait_shown(mark, {{0, {100, STRIP}}, {1, {8, FAN}}})) << halvex.output();
    EXPECT_EQ(resizes_from(server.packets(), mark), std::vector<std::uint32_t>{100});
    const auto strip = device_named(halvex.state(), "Strip");
    ASSERT_TRUE(strip);
    EXPECT_EQ((*strip)["target_color"], STRIP);
    EXPECT_EQ((*strip)["led_count"], 100);
    EXPECT_EQ((*strip)["zones"][0]["led_count"], 100);
    halvex.exit();
}

}  // namespace
}  // namespace halvex::test::openrgb_identity
