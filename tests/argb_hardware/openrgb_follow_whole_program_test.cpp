// The real program following a real-behaving OpenRGB server (the fake one, which binds
// without SO_REUSEADDR, is ended by SIGPIPE unless started with it ignored, and shows colours
// only on controllers switched to their direct mode): started before the server, the server
// killed and started again, the program itself restarted at once, two graphics cards, memory at
// index 1, a zone count the user set (kept through a rescan and sent to the server started
// again) and the same zone resized by another client or made anew by the server at another
// count, and per-LED colours beside an animated device.
// And, with no command after the set-up: a server that goes and comes while the program is
// idle, one that comes after the program, the program's own server killed while idle, the
// user's own server restarted beside an installed lighting module (its port is left to it for a
// while), a calibration test as the first command after a late server; and with no server at
// all, a lighting command that does not wait for one.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "../peers/fake_openrgb/packet_record.hpp"
#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "argb_hardware/openrgb_protocol.hpp"
#include "lighting_state_json.hpp"

namespace halvex::test::openrgb_follow {
namespace {

using nlohmann::json;

json zone(const std::string& name, int min, int max, int count) {
    return {{"name", name}, {"min", min}, {"max", max}, {"count", count}};
}
json controller(int type, const std::string& name, const json& zones) {
    return {{"type", type}, {"name", name}, {"vendor", "Acme"}, {"zones", zones}};
}

// A keyboard, two graphics cards (the first of two zones), a resizable strip and two memory
// sticks; no board.
const json HELD_OUT = {{"controllers",
                        {controller(5, "Keyboard", json::array({zone("Keys", 100, 100, 100)})),
                         controller(2, "Card A", json::array({zone("Logo", 1, 1, 1), zone("GPU", 15, 15, 15)})),
                         controller(2, "Card B", json::array({zone("GPU", 8, 8, 8)})),
                         controller(4, "Strip", json::array({zone("Strip", 1, 120, 60)})),
                         controller(1, "Stick A", json::array({zone("DRAM", 4, 4, 4)})),
                         controller(1, "Stick B", json::array({zone("DRAM", 4, 4, 4)}))}}};

// OpenRGB's own debug order: board, memory, graphics card, strip.
const json DEBUG_ORDER = {{"controllers",
                           {controller(0, "Board", json::array({zone("Onboard", 3, 3, 3)})),
                            controller(1, "Stick", json::array({zone("DRAM", 5, 5, 5)})),
                            controller(2, "Card", json::array({zone("GPU", 16, 16, 16)})),
                            controller(4, "Strip", json::array({zone("Strip", 1, 120, 60)}))}}};

struct Update {
    std::size_t at;  // position in the record
    std::uint32_t device, count;
    std::string colours_hex;  // r g b 0 per LED
    bool shown;
    bool ignored;
    int layout;  // the server's layout it met (1: the one the server started with)
};

std::string repeated(const std::string& led, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += led;
    return out;
}

// The little-endian whole number of `bytes` bytes from hex digit `at` of a payload in hex.
std::uint32_t le_number(const std::string& hex, std::size_t at, std::size_t bytes) {
    std::uint32_t n = 0;
    for (std::size_t b = bytes; b-- > 0;)
        n = (n << 8) | static_cast<std::uint32_t>(std::stoul(hex.substr(at + 2 * b, 2), nullptr, 16));
    return n;
}

// Colour updates from record position `after` on. Each server process appends to the same
// record (its own sequence numbers), so positions, not numbers, tell before from after.
std::vector<Update> updates_of(const std::vector<fake_openrgb::RecordedPacket>& packets, std::size_t after = 0) {
    std::vector<Update> out;
    for (std::size_t i = after; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if (p.id != 1050 || p.payload_hex.size() < 12) continue;
        out.push_back({i, p.device, le_number(p.payload_hex, 8, 2), p.payload_hex.substr(12), p.shown, p.ignored, p.layout});
    }
    return out;
}

// A server program of its own (the fake, with a layout), in a folder of the tree.
struct ServerFolder {
    fs::path dir, exe;
    ServerFolder(const TempTree& tree, const std::string& name, const json& layout)
        : dir(tree.path(name)),
          exe(fake_openrgb::install_fake_openrgb(fs::path(HALVEX_PEERS_DIR) / "fake_openrgb", dir, layout)) {}
    fs::path record() const { return dir / "record_packets.jsonl"; }
    std::vector<fake_openrgb::RecordedPacket> packets() const { return fake_openrgb::read_packet_record(record()); }
};

struct Lit {
    std::uint32_t device;
    std::size_t leds;
    std::string colour;  // "rrggbb"
};

// Polls (a guard against hangs, not a timing check) until every controller listed has shown
// an update after `after` of its count, all of the colour (in layout `layout` or a later one).
bool wait_lit(const ServerFolder& server, std::size_t after, const std::vector<Lit>& lit,
              std::chrono::seconds limit = std::chrono::seconds(90), int layout = 1) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto list = updates_of(server.packets(), after);
        const bool all = std::all_of(lit.begin(), lit.end(), [&](const Lit& l) {
            return std::any_of(list.begin(), list.end(), [&](const Update& u) {
                return u.device == l.device && u.shown && u.layout >= layout && u.count == l.leds &&
                       u.colours_hex == repeated(l.colour + "00", l.leds);
            });
        });
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The colour updates the server ignored or showed short, from record position `after` on.
std::string ignored_updates(const ServerFolder& server, std::size_t after = 0) {
    std::string out;
    const auto packets = server.packets();
    for (std::size_t i = after; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if ((p.ignored || p.short_update) && p.id >= 1000) out += std::to_string(p.id) + " to " + std::to_string(p.device) + "; ";
    }
    return out;
}

// What the server's records hold from packet record position `after` on, for a failure's
// message: each packet as connection:id/device (! ignored, * shown), and the connection record.
std::string server_story(const ServerFolder& server, std::size_t after) {
    std::string out = "packets:";
    const auto packets = server.packets();
    for (std::size_t i = after; i < packets.size(); ++i) {
        const auto& p = packets[i];
        out += " " + std::to_string(p.connection) + ":" + std::to_string(p.id) + "/" + std::to_string(p.device) +
               (p.ignored ? "!" : "") + (p.shown ? "*" : "");
    }
    return out + "\nconnections:\n" + read_text(server.dir / "record_connections.jsonl");
}

json global_static(const std::string& colour) {
    return {{"syncAll", true}, {"mode", "static"}, {"color", colour}, {"brightness", 1.0}, {"speed", 5}};
}

struct Program {
    ProgramRun run;
    Dashboard dash;
    std::string output() const { return run.stdout_text() + run.stderr_text(); }
};

Program start_halvex(const TempTree& tree, const std::string& name, const std::vector<std::string>& env) {
    Program p{start_program(tree, tree.path("app/halvex"), {}, tree.path("app"), name, env), {}};
    std::optional<Dashboard> dash;
    EXPECT_TRUE(wait_until([&] { return (dash = dashboard_of(p.run.stdout_text())).has_value(); })) << p.output();
    if (dash) p.dash = *dash;
    return p;
}

void copy_program(const TempTree& tree) {
    fs::create_directories(tree.path("app"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
}

void exit_program(Program& p) {
    (void)invoke(p.dash, "exit_application_and_services", json::object());
    const int status = p.run.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::vector<json> devices_at(const json& state, std::uint32_t index) {
    std::vector<json> out;
    for (const auto& d : state.value("devices", json::array()))
        if (d["openrgb_index"].is_number() && d["openrgb_index"].get<std::uint32_t>() == index) out.push_back(d);
    return out;
}

// The program's own server: the fake as the lighting module.
std::vector<std::string> own_server_env(int port, const ServerFolder& module) {
    return {"HALVEX_OPENRGB_PORT=" + std::to_string(port), "HALVEX_OPENRGB_SYSTEM_PATHS=" + module.exe.string(),
            "HALVEX_OPENRGB_RETRIES=100", "HALVEX_OPENRGB_RETRY_PAUSE_MS=100", "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"};
}

// The program with its own server (the fake as the lighting module, in OpenRGB's debug
// order), every controller lit red.
struct LitOwnServer {
    TempTree tree;
    const int port = free_loopback_port();
    ServerFolder module{tree, "module", DEBUG_ORDER};
    const bool copied = (copy_program(tree), true);
    Program halvex;
    bool lit = false;

    // `more_env`: settings of the program beside those of its own server.
    explicit LitOwnServer(const std::vector<std::string>& more_env = {})
        : halvex(start_halvex(tree, "halvex", [&] {
              std::vector<std::string> env = own_server_env(port, module);
              env.insert(env.end(), more_env.begin(), more_env.end());
              return env;
          }())) {
        EXPECT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#FF0000"), 90).contains("ok"));
        lit = wait_lit(module, 0, {{0, 3, "ff0000"}, {1, 5, "ff0000"}, {2, 16, "ff0000"}, {3, 60, "ff0000"}});
        EXPECT_TRUE(lit) << halvex.output();
    }
};

TEST(OpenRgbFollowWholeProgram, StartedBeforeItsServerTheProgramLightsWhatTheServerDescribes) {
    TempTree tree;
    copy_program(tree);
    const int port = free_loopback_port();
    ServerFolder server(tree, "user-server", HELD_OUT);
    // No lighting module: the server is the user's, and it is not running yet.
    Program halvex = start_halvex(tree, "halvex", {"HALVEX_OPENRGB_PORT=" + std::to_string(port),
                                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    json state = invoke(halvex.dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok")) << state.dump() << halvex.output();
    EXPECT_FALSE(device_named(state["ok"], "Keyboard"));  // the made-up catalog

    ProgramRun user_server = start_program(tree, server.exe, {"--server", "--server-port", std::to_string(port)},
                                           tree.root(), "user-server");
    ASSERT_TRUE(wait_for_file(server.dir / "record_pid.txt")) << user_server.stderr_text();

    // The first colour after the server came up reaches every controller it describes, each
    // with its own count, none of the made-up devices' colours on another kind.
    std::size_t mark = server.packets().size();
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#FF0000"), 60).contains("ok"));
    EXPECT_TRUE(wait_lit(server, mark,
                         {{0, 100, "ff0000"}, {1, 16, "ff0000"}, {2, 8, "ff0000"}, {3, 60, "ff0000"},
                          {4, 4, "ff0000"}, {5, 4, "ff0000"}}))
        << halvex.output();
    state = invoke(halvex.dash, "get_argb_state", json::object(), 60)["ok"];
    ASSERT_TRUE(device_named(state, "Keyboard")) << state.dump();
    // Two graphics cards, two ids: the first keeps the usual one.
    EXPECT_EQ((*device_named(state, "Card A"))["id"], "gpu-controller");
    EXPECT_EQ((*device_named(state, "Card B"))["id"], "gpu-controller-2");
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(devices_at(state, i).size(), 1u) << i;

    // The second card takes a colour of its own; the first keeps its red.
    mark = server.packets().size();
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_device_config", {{"deviceId", "gpu-controller-2"}, {"color", "#00FF00"}}, 60)
                    .contains("ok"));
    EXPECT_TRUE(wait_lit(server, mark, {{2, 8, "00ff00"}, {1, 16, "ff0000"}}));

    // Memory colours and the memory test signal reach the sticks and nothing else.
    mark = server.packets().size();
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_ram_leds",
                       {{"deviceId", "ram-dimm-1"}, {"colors", {"#0000FF", "#0000FF", "#0000FF", "#0000FF"}}}, 60)
                    .contains("ok"));
    (void)invoke(halvex.dash, "test_argb_calibration_signal", {{"target", "ram"}, {"hexColor", "#FFFFFF"}}, 60);
    EXPECT_TRUE(wait_lit(server, mark, {{4, 4, "ffffff"}, {5, 4, "ffffff"}})) << [&] {
        std::string out;
        for (const auto& u : updates_of(server.packets(), mark))
            out += std::to_string(u.device) + ":" + std::to_string(u.count) + ":" + u.colours_hex + ":" + (u.shown ? "s" : "-") + "\n";
        return out;
    }();
    const auto after = updates_of(server.packets(), mark);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                            [](const Update& u) { return u.device == 4 && u.colours_hex == repeated("0000ff00", 4); }));
    // The other controllers may only be shown what they show already (a push of the state as it
    // stands that was still on its way at the mark): never a memory colour.
    const std::map<std::uint32_t, std::string> current = {{0, repeated("ff000000", 100)},
                                                          {1, repeated("ff000000", 16)},
                                                          {2, repeated("00ff0000", 8)},
                                                          {3, repeated("ff000000", 60)}};
    for (const auto& u : after)
        if (u.device < 4) EXPECT_EQ(u.colours_hex, current.at(u.device)) << "memory colours on controller " << u.device;
    EXPECT_EQ(ignored_updates(server), "");

    exit_program(halvex);
    ::kill(user_server.pid, SIGTERM);
    (void)user_server.wait();
}

TEST(OpenRgbFollowWholeProgram, AServerKilledAndStartedAgainIsReadAgainAndSwitchedAgain) {
    LitOwnServer run;
    ASSERT_TRUE(run.lit);
    Program& halvex = run.halvex;
    // Memory at index 1: one device on that controller, no made-up module beside it; it was
    // switched to its direct mode like the rest, so it showed the colour.
    const json state = invoke(halvex.dash, "get_argb_state", json::object(), 60);
    ASSERT_EQ(devices_at(state["ok"], 1).size(), 1u) << state.dump();
    EXPECT_EQ(devices_at(state["ok"], 1)[0]["id"], "ram-dimm-1");
    EXPECT_EQ(state["ok"]["ram_modules_count"], 1);

    const pid_t first = recorded_pid(run.module.dir);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return halvex.output().find(") ended by itself (signal 9)") != std::string::npos; }))
        << halvex.output();
    const std::size_t mark = run.module.packets().size();
    // The next colour waits for the server the program starts again, reads its controllers
    // and switches each again: the new server came up in the controllers' own modes.
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#0000FF"), 60).contains("ok"));
    EXPECT_TRUE(wait_lit(run.module, mark, {{0, 3, "0000ff"}, {1, 5, "0000ff"}, {2, 16, "0000ff"}, {3, 60, "0000ff"}}))
        << halvex.output();
    EXPECT_NE(recorded_pid(run.module.dir), first);
    EXPECT_EQ(count_of(halvex.output(), "ended by itself"), 1u) << halvex.output();  // it bound at once
    EXPECT_EQ(ignored_updates(run.module), "");
    exit_program(halvex);
}

TEST(OpenRgbFollowWholeProgram, AProgramRestartedAtOnceFindsTheServersPortFree) {
    TempTree tree;
    copy_program(tree);
    const int port = free_loopback_port();
    ServerFolder module(tree, "module", DEBUG_ORDER);
    {
        Program first = start_halvex(tree, "first", own_server_env(port, module));
        ASSERT_TRUE(invoke(first.dash, "set_argb_global_config", global_static("#FF0000"), 90).contains("ok"));
        ASSERT_TRUE(wait_lit(module, 0, {{0, 3, "ff0000"}, {3, 60, "ff0000"}})) << first.output();
        exit_program(first);
    }
    const std::size_t mark = module.packets().size();
    Program second = start_halvex(tree, "second", own_server_env(port, module));
    ASSERT_TRUE(invoke(second.dash, "set_argb_global_config", global_static("#00FF00"), 90).contains("ok"));
    EXPECT_TRUE(wait_lit(module, mark, {{0, 3, "00ff00"}, {1, 5, "00ff00"}, {2, 16, "00ff00"}, {3, 60, "00ff00"}}))
        << second.output();
    // Its server bound the port the first time: nothing of the first run held it.
    EXPECT_EQ(count_of(second.output(), "ended by itself"), 0u) << second.output();
    exit_program(second);
}

// The strip's LED count the user set, on the program's own server. A rescan keeps it, and the
// server started again without it (at its own 60) is sent it again. Another SDK client resizes
// the strip over its own connection: the program's re-read takes that count into the state and
// the colours, sends nothing back, and a device-list notice after which the server made the
// strip anew at the count it holds sends nothing either. A server that makes the strip anew at
// another count and says nothing is taken at its word the same way. The count taken is the one
// kept: the next server is sent it.
TEST(OpenRgbFollowWholeProgram, AZoneCountSetIsSentToAServerThatLostItAndGivesWayToAnotherClientsResize) {
    LitOwnServer run({"HALVEX_OPENRGB_RESTART_PAUSE_MS=200"});
    ASSERT_TRUE(run.lit);
    Program& halvex = run.halvex;
    const ServerFolder& module = run.module;
    auto strip_count = [&] {
        const json state = invoke(halvex.dash, "get_argb_state", json::object(), 60).value("ok", json::object());
        const auto strip = device_named(state, "Strip");
        return strip ? (*strip)["zones"][0]["led_count"].get<int>() : -1;
    };
    // The strip's counts in the resizes the server took, from record position `after` on.
    auto resizes = [&](std::size_t after) {
        std::vector<std::uint32_t> out;
        const auto p = module.packets();
        for (std::size_t i = after; i < p.size(); ++i)
            if (p[i].id == 1000 && !p[i].ignored && p[i].device == 3)
                out.push_back(le_number(p[i].payload_hex, 8, 4));
        return out;
    };
    auto set_count = [&](int n) {
        return invoke(halvex.dash, "set_argb_zone_config", {{"deviceId", "argb-dev-3"}, {"zoneIdx", 0}, {"ledCount", n}}, 60)
            .contains("ok");
    };
    // The server's detection finds the strip at `leds`: made anew (out of its direct mode), the
    // clients told (SIGUSR1) or not (SIGUSR2). `number`: the layout it is then in.
    auto strip_made_anew = [&](int leds, int signal, int number) {
        json layout = DEBUG_ORDER;
        layout["controllers"][3]["zones"][0]["count"] = leds;
        std::ofstream(module.dir / "fake_openrgb.json", std::ios::trunc) << layout.dump();
        ::kill(recorded_pid(module.dir), signal);
        return wait_until([&] { return read_text(module.dir / "record_layout.txt") == std::to_string(number) + "\n"; });
    };
    // The server ends, and the program starts it again: it comes back with the strip at its own 60.
    auto server_ended = [&] {
        std::ofstream(module.dir / "fake_openrgb.json", std::ios::trunc) << DEBUG_ORDER.dump();
        const pid_t pid = recorded_pid(module.dir);
        ::kill(pid, SIGKILL);
        return wait_until([&] { return recorded_pid(module.dir) != pid; });
    };

    ASSERT_TRUE(set_count(100));
    ASSERT_TRUE(wait_lit(module, 0, {{3, 100, "ff0000"}})) << halvex.output();
    ASSERT_TRUE(invoke(halvex.dash, "rescan_argb_hardware", json::object(), 60).contains("ok"));
    EXPECT_EQ(strip_count(), 100);
    std::size_t mark = module.packets().size();
    ASSERT_TRUE(server_ended()) << halvex.output();
    EXPECT_TRUE(wait_lit(module, mark, {{3, 100, "ff0000"}})) << halvex.output() << server_story(module, mark);
    EXPECT_EQ(resizes(mark), std::vector<std::uint32_t>{100});

    // Another client's resize to 40.
    mark = module.packets().size();
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(run.port));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string resize = argb_hardware::build_resize_zone(3, 0, 40);
        ASSERT_EQ(::send(fd, resize.data(), resize.size(), MSG_NOSIGNAL), static_cast<ssize_t>(resize.size()));
        ASSERT_TRUE(wait_until([&] { return resizes(mark) == std::vector<std::uint32_t>{40}; }));
        ::close(fd);
    }
    const std::size_t resized = module.packets().size();
    ASSERT_TRUE(wait_lit(module, mark, {{3, 40, "ff0000"}})) << halvex.output() << server_story(module, mark);
    EXPECT_TRUE(wait_until([&] { return strip_count() == 40; }, std::chrono::seconds(30))) << halvex.output();
    // Until the program has read the new count, a send of the strip's old count may still go
    // out (the server tells other clients nothing of a resize); once it has, every update fits.
    const auto updates = updates_of(module.packets(), mark);
    const auto first_new = std::find_if(updates.begin(), updates.end(), [](const Update& u) { return u.device == 3 && u.count == 40; });
    ASSERT_NE(first_new, updates.end());
    EXPECT_EQ(ignored_updates(module, first_new->at), "");
    for (const Update& u : updates)
        if (u.at < first_new->at && u.device == 3) EXPECT_EQ(u.count, 100u) << "a strip update of another count";
    // A notice: the server made its controllers anew, the strip at the 40 it holds.
    ASSERT_TRUE(strip_made_anew(40, SIGUSR1, 2)) << halvex.output();
    EXPECT_TRUE(wait_lit(module, resized, {{3, 40, "ff0000"}}, std::chrono::seconds(90), 2)) << halvex.output();
    EXPECT_EQ(resizes(resized), std::vector<std::uint32_t>{});
    EXPECT_EQ(strip_count(), 40);

    // Set to 30; then the server makes the strip anew at 12 and says nothing.
    ASSERT_TRUE(set_count(30));
    ASSERT_TRUE(wait_lit(module, resized, {{3, 30, "ff0000"}}, std::chrono::seconds(90), 2)) << halvex.output();
    // From before the server makes it anew: the program may have read it and lit it before the
    // server's note of its new layout is seen here.
    mark = module.packets().size();
    ASSERT_TRUE(strip_made_anew(12, SIGUSR2, 3)) << halvex.output();
    EXPECT_TRUE(wait_until([&] { return strip_count() == 12; }, std::chrono::seconds(30))) << halvex.output();
    std::optional<Update> fits;
    EXPECT_TRUE(wait_until([&] {
        for (const Update& u : updates_of(module.packets(), mark))
            if (u.device == 3 && u.count == 12 && !u.ignored) return (fits = u).has_value();
        return false;
    })) << halvex.output();
    if (fits) EXPECT_EQ(ignored_updates(module, fits->at), "");
    // Made anew, the strip left its direct mode: it is switched again and shows the colour.
    EXPECT_TRUE(wait_lit(module, mark, {{3, 12, "ff0000"}}, std::chrono::seconds(30), 3)) << halvex.output();
    EXPECT_EQ(resizes(mark), std::vector<std::uint32_t>{});

    // The server ends and comes back at its own 60: it is sent the 12 taken.
    mark = module.packets().size();
    ASSERT_TRUE(server_ended()) << halvex.output();
    EXPECT_TRUE(wait_lit(module, mark, {{3, 12, "ff0000"}})) << halvex.output();
    EXPECT_EQ(resizes(mark), std::vector<std::uint32_t>{12});
    EXPECT_EQ(strip_count(), 12);
    exit_program(halvex);
}

// A strip in "custom" with a key colour of its own keeps it in every frame while the card
// breathes.
TEST(OpenRgbFollowWholeProgram, PerLedColoursStayWhileAnotherDeviceAnimates) {
    LitOwnServer run;
    ASSERT_TRUE(run.lit);
    ASSERT_TRUE(invoke(run.halvex.dash, "set_argb_single_led",
                       {{"deviceId", "argb-dev-3"}, {"zoneIdx", 0}, {"ledIdx", 0}, {"color", "#123456"}}, 60)
                    .contains("ok"));
    const std::size_t mark = run.module.packets().size();
    ASSERT_TRUE(invoke(run.halvex.dash, "set_argb_device_config", {{"deviceId", "gpu-controller"}, {"mode", "breathing"}}, 60)
                    .contains("ok"));
    // Frames: the card changes from frame to frame, the strip keeps its own first LED.
    std::vector<Update> strip;
    std::set<std::string> card;
    ASSERT_TRUE(wait_until(
        [&] {
            strip.clear();
            card.clear();
            for (const auto& u : updates_of(run.module.packets(), mark)) {
                if (u.device == 3) strip.push_back(u);
                if (u.device == 2) card.insert(u.colours_hex);
            }
            return strip.size() >= 10 && card.size() >= 3;
        },
        std::chrono::seconds(90)))
        << run.halvex.output();
    for (const auto& u : strip) {
        EXPECT_EQ(u.count, 60u);
        EXPECT_TRUE(u.shown);
        EXPECT_EQ(u.colours_hex.substr(0, 8), "12345600") << u.at;
        EXPECT_EQ(u.colours_hex.substr(8), repeated("ff000000", 59)) << u.at;
    }
    exit_program(run.halvex);
}

// No resizable zone: nothing makes the program read the server's controllers while it is idle.
const json FIXED_ZONES = {{"controllers",
                           {controller(5, "Keyboard", json::array({zone("Keys", 100, 100, 100)})),
                            controller(2, "Card", json::array({zone("GPU", 16, 16, 16)})),
                            controller(1, "Stick", json::array({zone("DRAM", 5, 5, 5)}))}}};

// The user's own server (the fake, started by the test) on the port.
ProgramRun start_user_server(const TempTree& tree, const ServerFolder& server, int port, const std::string& name) {
    return start_program(tree, server.exe, {"--server", "--server-port", std::to_string(port)}, tree.root(), name);
}

// Whether the server just started bound its port: it writes its pid once bound, and ends at
// once (code 3) when it cannot bind.
bool bound(ProgramRun& server, const ServerFolder& folder) {
    return wait_until([&] {
        int status = 0;
        if (server.pid > 0 && ::waitpid(server.pid, &status, WNOHANG) == server.pid) server.pid = -1;
        if (server.pid <= 0) return true;
        std::error_code ec;
        return fs::exists(folder.dir / "record_pid.txt", ec) && recorded_pid(folder.dir) == server.pid;
    }) && server.pid > 0;
}

void kill_and_reap(ProgramRun& server) {
    ASSERT_EQ(::kill(server.pid, SIGKILL), 0);
    (void)server.wait();
}

bool openrgb_connected(const Program& p) {
    const json state = invoke(p.dash, "get_argb_state", json::object(), 60);
    return state.contains("ok") && state["ok"].value("openrgb_connected", false);
}

const std::vector<Lit> FIXED_ZONES_RED = {{0, 100, "ff0000"}, {1, 16, "ff0000"}, {2, 5, "ff0000"}};

TEST(OpenRgbFollowWholeProgram, AServerGoneWhileTheProgramIsIdleFreesItsPortAtOnceAndGetsItsColoursBackWhenItComes) {
    TempTree tree;
    copy_program(tree);
    const int port = free_loopback_port();
    ServerFolder server(tree, "user-server", FIXED_ZONES);
    ProgramRun first = start_user_server(tree, server, port, "user-server-1");
    ASSERT_TRUE(bound(first, server));
    Program halvex = start_halvex(tree, "halvex", {"HALVEX_OPENRGB_PORT=" + std::to_string(port),
                                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#FF0000"), 60).contains("ok"));
    ASSERT_TRUE(wait_lit(server, 0, FIXED_ZONES_RED)) << halvex.output();

    // From here on no lighting command. The server is killed and started again at once on the
    // same port: the program's side of the connection is gone with it, so it binds.
    kill_and_reap(first);
    std::size_t mark = server.packets().size();
    ProgramRun second = start_user_server(tree, server, port, "user-server-2");
    ASSERT_TRUE(bound(second, server)) << "the port stayed taken\n" << halvex.output();
    EXPECT_TRUE(wait_lit(server, mark, FIXED_ZONES_RED)) << halvex.output();
    EXPECT_TRUE(openrgb_connected(halvex));

    // Killed again and left away: the state says no server answers, soon (it used to say the
    // opposite for good), and the colours come back with the next server.
    kill_and_reap(second);
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return !openrgb_connected(halvex); }));
    const auto noticed = std::chrono::steady_clock::now() - gone;
    std::printf("[ measure  ] openrgb_connected false %lld ms after the server was killed\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()));
    EXPECT_LT(noticed, std::chrono::seconds(3)) << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count();
    mark = server.packets().size();
    ProgramRun third = start_user_server(tree, server, port, "user-server-3");
    ASSERT_TRUE(bound(third, server)) << halvex.output();
    EXPECT_TRUE(wait_lit(server, mark, FIXED_ZONES_RED)) << halvex.output();
    EXPECT_EQ(ignored_updates(server), "");
    exit_program(halvex);
}

TEST(OpenRgbFollowWholeProgram, AServerThatComesAfterTheProgramIsReadAndLitWithNoCommand) {
    TempTree tree;
    copy_program(tree);
    const int port = free_loopback_port();
    ServerFolder server(tree, "user-server", HELD_OUT);
    Program halvex = start_halvex(tree, "halvex", {"HALVEX_OPENRGB_PORT=" + std::to_string(port),
                                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000"});
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#00FF00"), 60).contains("ok"));
    ProgramRun user_server = start_user_server(tree, server, port, "user-server");
    ASSERT_TRUE(bound(user_server, server));
    EXPECT_TRUE(wait_lit(server, 0,
                         {{0, 100, "00ff00"}, {1, 16, "00ff00"}, {2, 8, "00ff00"}, {3, 60, "00ff00"}, {4, 4, "00ff00"},
                          {5, 4, "00ff00"}}))
        << halvex.output();
    const json state = invoke(halvex.dash, "get_argb_state", json::object(), 60)["ok"];
    EXPECT_TRUE(device_named(state, "Keyboard")) << state.dump();
    EXPECT_EQ(state["openrgb_connected"], true);
    EXPECT_EQ(ignored_updates(server), "");
    exit_program(halvex);
}

TEST(OpenRgbFollowWholeProgram, TheOwnServerKilledWhileTheProgramIsIdleIsStartedAgainAndLit) {
    LitOwnServer run;
    ASSERT_TRUE(run.lit);
    const pid_t first = recorded_pid(run.module.dir);
    const std::size_t mark = run.module.packets().size();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(wait_lit(run.module, mark, {{0, 3, "ff0000"}, {1, 5, "ff0000"}, {2, 16, "ff0000"}, {3, 60, "ff0000"}}))
        << run.halvex.output();
    EXPECT_NE(recorded_pid(run.module.dir), first);
    EXPECT_EQ(count_of(run.halvex.output(), "ended by itself"), 1u) << run.halvex.output();  // it bound at once
    EXPECT_EQ(ignored_updates(run.module), "");
    exit_program(run.halvex);
}

// The user's own server, with the lighting module installed: when it goes, the program gives it
// time to come back before its own server takes the port, so that the user's, started again a
// second later, binds and is lit; when it stays away, the program's own server is started once
// that time is over.
TEST(OpenRgbFollowWholeProgram, AUsersServerThatGoesHasTimeToComeBackBeforeTheOwnServerTakesThePort) {
    TempTree tree;
    copy_program(tree);
    const int port = free_loopback_port();
    ServerFolder module(tree, "module", DEBUG_ORDER);
    ServerFolder user(tree, "user-server", FIXED_ZONES);
    ProgramRun first = start_user_server(tree, user, port, "user-server-1");
    ASSERT_TRUE(bound(first, user));
    std::vector<std::string> env = own_server_env(port, module);
    env.push_back("HALVEX_OPENRGB_FOREIGN_GRACE_MS=4000");
    Program halvex = start_halvex(tree, "halvex", env);
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#FF0000"), 60).contains("ok"));
    ASSERT_TRUE(wait_lit(user, 0, FIXED_ZONES_RED)) << halvex.output();

    // Restarted by the user a second after it went: the port is its own.
    kill_and_reap(first);
    ASSERT_TRUE(wait_until([&] { return !openrgb_connected(halvex); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::size_t mark = user.packets().size();
    ProgramRun second = start_user_server(tree, user, port, "user-server-2");
    ASSERT_TRUE(bound(second, user)) << "the user's server could not bind\n" << halvex.output();
    EXPECT_TRUE(wait_lit(user, mark, FIXED_ZONES_RED)) << halvex.output();
    EXPECT_EQ(count_of(halvex.output(), "spawned with PID"), 0u) << halvex.output();

    // Gone for good: the program's own server comes, not before the 4 s are over.
    kill_and_reap(second);
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return count_of(halvex.output(), "spawned with PID") > 0; })) << halvex.output();
    EXPECT_GE(std::chrono::steady_clock::now() - gone, std::chrono::seconds(4));
    EXPECT_TRUE(wait_lit(module, 0, {{0, 3, "ff0000"}, {1, 5, "ff0000"}, {2, 16, "ff0000"}, {3, 60, "ff0000"}}))
        << halvex.output();
    exit_program(halvex);
}

// The memory test as the first command after the server came: its colour is shown on what the
// server describes while it holds the lights, and the state follows once the hold is over.
TEST(OpenRgbFollowWholeProgram, ACalibrationTestThatFindsALateServerIsShownThenTheStateFollows) {
    TempTree tree;
    copy_program(tree);
    const int port = free_loopback_port();
    ServerFolder server(tree, "user-server", HELD_OUT);
    // The watch looks by itself only after a minute: the test signal (its sends that find no
    // server make the watch look) is what finds the server.
    Program halvex = start_halvex(tree, "halvex", {"HALVEX_OPENRGB_PORT=" + std::to_string(port),
                                                    "HALVEX_OPENRGB_IO_TIMEOUT_MS=10000",
                                                    "HALVEX_OPENRGB_LOOK_PAUSE_MS=60000"});
    ASSERT_TRUE(invoke(halvex.dash, "set_argb_global_config", global_static("#FF0000"), 60).contains("ok"));
    ProgramRun user_server = start_user_server(tree, server, port, "user-server");
    ASSERT_TRUE(bound(user_server, server));
    ASSERT_TRUE(invoke(halvex.dash, "test_argb_calibration_signal", {{"target", "ram"}, {"hexColor", "#FFFFFF"}}, 60)
                    .contains("ok"));
    ASSERT_TRUE(wait_lit(server, 0, {{4, 4, "ffffff"}, {5, 4, "ffffff"}})) << halvex.output();
    // Nothing else while the test holds the lights. (On a busy machine the look that the first
    // command asked for can come after the server started, and light it in the state's colours
    // before the test: that is before the hold.)
    const auto updates = updates_of(server.packets());
    const auto hold = std::find_if(updates.begin(), updates.end(),
                                   [](const Update& u) { return u.device >= 4 && u.colours_hex.starts_with("ffffff"); });
    ASSERT_NE(hold, updates.end());
    for (auto u = hold; u != updates.end(); ++u) EXPECT_GE(u->device, 4u) << "controller " << u->device << " lit during the hold";
    // The hold (15 s) ends: the state reaches every LED.
    EXPECT_TRUE(wait_lit(server, server.packets().size(),
                         {{0, 100, "ff0000"}, {1, 16, "ff0000"}, {2, 8, "ff0000"}, {3, 60, "ff0000"}, {4, 4, "ff0000"},
                          {5, 4, "ff0000"}}))
        << halvex.output();
    EXPECT_EQ(ignored_updates(server), "");
    exit_program(halvex);
}

// With no server at all (and none to start), a lighting command changes the state and answers
// without waiting for a server: one reconnect schedule of the program (30 retries of 200 ms)
// is far longer than this bound.
TEST(OpenRgbFollowWholeProgram, WithNoServerALightingCommandAnswersAtOnce) {
    TempTree tree;
    copy_program(tree);
    Program halvex = start_halvex(tree, "halvex", {"HALVEX_OPENRGB_PORT=" + std::to_string(free_loopback_port()),
                                                    "HALVEX_OPENRGB_RETRIES=30"});
    // The set-up: the state is built (its scan waits for a server once).
    ASSERT_TRUE(invoke(halvex.dash, "get_argb_state", json::object(), 60).contains("ok")) << halvex.output();
    for (const char* colour : {"#FF0000", "#00FF00"}) {
        const auto began = std::chrono::steady_clock::now();
        const json reply = invoke(halvex.dash, "set_argb_global_config", global_static(colour), 60);
        const auto took = std::chrono::steady_clock::now() - began;
        std::printf("[ measure  ] %s with no server answered in %lld ms\n", colour,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        EXPECT_EQ(reply["ok"]["global_color"], colour);
        EXPECT_LT(took, std::chrono::seconds(3)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    }
    exit_program(halvex);
}

}  // namespace
}  // namespace halvex::test::openrgb_follow
