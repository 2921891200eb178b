// The real program kept bounded whatever its peers and callers send: a server declaring
// thousands of zones per controller, a colour of a megabyte, hundreds of lighting commands
// against a server that stalls, and a lighting configuration its reader refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "../argb_hardware/hostile_openrgb_peer.hpp"
#include "../platform/copied_program_run.hpp"
#include "../loopback_http/raw_http.hpp"
#include "../shell/bridge_requests.hpp"
#include "argb_hardware/openrgb_enumeration.hpp"
#include "argb_records/led_limits.hpp"

namespace halvex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace raw = loopback_http::testing;

// The program copied into the tree, against the OpenRGB server on `openrgb_port` when one is
// given (else the test world's port, where nothing answers).
struct BoundedRun : CopiedProgramRun {
    BoundedRun(const TempTree& tree, std::optional<std::uint16_t> openrgb_port, const std::string& name = "halvex")
        : CopiedProgramRun(tree, openrgb_env(openrgb_port), name) {}
    static std::vector<std::string> openrgb_env(std::optional<std::uint16_t> port) {
        if (!port) return {};
        return {"HALVEX_OPENRGB_PORT=" + std::to_string(*port)};
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t zones_in(const json& state) {
    std::size_t n = 0;
    for (const auto& d : state.value("devices", json::array())) n += d.value("zones", json::array()).size();
    return n;
}

// 256 controllers of 4,300 empty zones each, descriptions of some 99 kB (inside the 100 kB and
// 4 MiB limits of a scan): the devices keep the zone caps, the memory and each telemetry event
// stay small, the telemetry keeps its rate, and the settings saved come back after a restart.
TEST(BoundedLightingWholeProgram, ThousandsOfZonesStayBoundedAndTheSettingsComeBackAfterARestart) {
    HostilePeerOptions options;
    options.count = 256;
    fake_openrgb::ControllerSpec c;
    c.type = 4;
    c.name = "Zones";
    c.zones.assign(4300, fake_openrgb::ZoneSpec{"", 1, 0, 0, 0});
    const std::string description = fake_openrgb::describe_controller(c);
    // Just inside the scan's bound on one description, as the server declaring them sent them.
    ASSERT_GT(description.size(), 98000u);
    ASSERT_LE(description.size(), argb_hardware::MAX_OPENRGB_DESCRIPTION_BYTES);
    options.describe = [&](std::uint32_t) -> std::optional<std::string> { return description; };
    HostileOpenRgbPeer peer(options);
    TempTree tree;
    {
        BoundedRun app(tree, peer.port());
        ASSERT_TRUE(app.started()) << app.run.stderr_text();
        std::size_t largest = 0;
        std::set<std::string> stamps;
        json argb;
        ASSERT_TRUE(wait_until(
            [&] {
                const json r = invoke(app.dash, "get_latest_telemetry", json::object());
                if (!r.contains("ok") || !r["ok"].is_object()) return false;
                largest = std::max(largest, r["ok"].dump().size());
                if (r["ok"]["argb"].is_null() || r["ok"]["argb"]["devices"].size() < 10) {
                    std::this_thread::sleep_for(100ms);
                    return false;
                }
                argb = r["ok"]["argb"];
                return true;
            },
            120s))
            << app.run.stderr_text().substr(0, 4000);
        // The telemetry goes on at its rate (once a second) from then on: four cycles more
        // (their time is measured here; the bench times the cycles).
        const auto since = Clock::now();
        ASSERT_TRUE(wait_until(
            [&] {
                const json r = invoke(app.dash, "get_latest_telemetry", json::object());
                if (!r.contains("ok") || !r["ok"].is_object()) return false;
                largest = std::max(largest, r["ok"].dump().size());
                stamps.insert(r["ok"]["timestamp"].get<std::string>());
                if (stamps.size() >= 5) return true;
                std::this_thread::sleep_for(100ms);
                return false;
            },
            60s));
        const auto four_cycles = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
        const long peak = peak_rss_kib(app.run.pid);
        std::printf("[ measure  ] four telemetry cycles in %lld ms; largest event %zu bytes; %zu zones; peak %ld KiB\n",
                    static_cast<long long>(four_cycles.count()), largest, zones_in(argb), peak);
        // The zones: the caps of the scan and a few of the catalog's own devices beside them.
        EXPECT_LE(zones_in(argb), argb_records::MAX_TOTAL_ZONES + 16);
        for (const auto& d : argb["devices"]) EXPECT_LE(d["zones"].size(), argb_records::MAX_DEVICE_ZONES);
        EXPECT_LT(largest, 2u << 20) << "bytes of the largest telemetry event";
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, peak_rss_bound_kib(200 * 1024)) << "peak resident memory in KiB";
        const auto poll_started = Clock::now();
        EXPECT_TRUE(invoke(app.dash, "get_poll_rate", json::object()).contains("ok"));
        EXPECT_LT(Clock::now() - poll_started, 5s);

        const json set = invoke(app.dash, "set_argb_global_config",
                                {{"syncAll", false}, {"mode", "static"}, {"color", "#070000"}, {"brightness", 1.0}, {"speed", 5}},
                                60);
        ASSERT_TRUE(set.contains("ok")) << set.dump().substr(0, 400);
        const fs::path saved = tree.path("app/argb_config.json");
        ASSERT_TRUE(wait_until([&] { return read_all(saved).find("\"#070000\"") != std::string::npos; }, 30s));
        EXPECT_LE(fs::file_size(saved), 4u << 20);
        app.exit_cleanly();
    }
    BoundedRun again(tree, peer.port(), "halvex-again");
    ASSERT_TRUE(again.started()) << again.run.stderr_text();
    const json state = invoke(again.dash, "get_argb_state", json::object(), 120);
    ASSERT_TRUE(state.contains("ok")) << state.dump().substr(0, 400);
    EXPECT_EQ(state["ok"]["global_mode"], "static");
    EXPECT_EQ(state["ok"]["global_color"], "#070000");
    EXPECT_EQ(again.run.stderr_text().find("cannot be used"), std::string::npos) << again.run.stderr_text();
    again.exit_cleanly();
}

// A colour of a megabyte is refused at the bridge with an error that says why; nothing of it
// is stored, saved or sent, and the program goes on answering.
TEST(BoundedLightingWholeProgram, AMegabyteColourIsRefusedWithAClearErrorAndNothingIsStored) {
    TempTree tree;
    BoundedRun app(tree, std::nullopt);
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    const json before = invoke(app.dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(before.contains("ok")) << before.dump().substr(0, 400);

    const auto sent = Clock::now();
    const json refused = invoke(app.dash, "set_argb_global_config",
                                {{"syncAll", true}, {"mode", "static"}, {"color", std::string(1000000, 'f')},
                                 {"brightness", 1.0}, {"speed", 5}},
                                60);
    std::printf("[ measure  ] the megabyte colour was refused after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
    ASSERT_TRUE(refused.contains("err")) << refused.dump().substr(0, 400);
    EXPECT_EQ(refused["err"], "invalid args `color` for command `set_argb_global_config`: invalid length: a text of "
                              "1000000 bytes, expected at most 32 bytes");
    // The same for a zone's colour and a memory LED's list.
    const json zone = invoke(app.dash, "set_argb_zone_config",
                             {{"deviceId", "mobo-controller"}, {"zoneIdx", 0}, {"color", std::string(1000, '#')}});
    ASSERT_TRUE(zone.contains("err"));
    EXPECT_NE(zone["err"].get<std::string>().find("invalid length"), std::string::npos);

    const json after = invoke(app.dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(after.contains("ok"));
    EXPECT_EQ(after["ok"]["global_color"], before["ok"]["global_color"]);
    EXPECT_LT(after.dump().size(), 1u << 20);
    const json telemetry = invoke(app.dash, "get_latest_telemetry", json::object());
    EXPECT_LT(telemetry.dump().size(), 1u << 20);
    const fs::path saved = tree.path("app/argb_config.json");
    if (fs::exists(saved)) {
        EXPECT_LT(fs::file_size(saved), 1u << 20);
    }

    // A colour within the bound is taken.
    const json ok = invoke(app.dash, "set_argb_global_config",
                           {{"syncAll", true}, {"mode", "static"}, {"color", "#123456"}, {"brightness", 1.0}, {"speed", 5}},
                           60);
    ASSERT_TRUE(ok.contains("ok")) << ok.dump().substr(0, 400);
    EXPECT_EQ(ok["ok"]["global_color"], "#123456");
    app.exit_cleanly();
}

// One lighting command through a raw socket; its answer is read later.
raw::Socket send_lighting_command(int port, const std::string& token, int n) {
    raw::Socket s(raw::connect_loopback(port));
    const json call{{"cmd", "set_argb_zone_config"},
                    {"args", {{"deviceId", "mobo-controller"}, {"zoneIdx", 0}, {"color", n % 2 ? "#FF0000" : "#0000FF"}}}};
    if (s.fd >= 0 && !raw::send_text(s.fd, shell::testing::post_text(port, token, call.dump()))) s.reset();
    return s;
}

// The answers that arrive on the sockets within `limit`, read side by side; a socket without
// one by then gets nothing and stays open.
std::vector<std::optional<raw::RawAnswer>> answers_within(std::vector<raw::Socket>& sockets,
                                                          std::chrono::milliseconds limit) {
    std::vector<std::optional<raw::RawAnswer>> answers(sockets.size());
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::vector<pollfd> open;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (answers[i] || sockets[i].fd < 0) continue;
            open.push_back({sockets[i].fd, POLLIN, 0});
            at.push_back(i);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (open.empty() || left.count() <= 0) return answers;
        if (::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) continue;
        for (std::size_t k = 0; k < open.size(); ++k)
            if (open[k].revents != 0) answers[at[k]] = raw::read_answer(open[k].fd, 2000ms);
    }
}

// Against a server that comes up while the program runs, takes connections and then trickles
// its handshake (each send waits for the handshake's bound), 800 lighting commands: those
// beyond the lighting commands' own bound are refused at once with a clear error, none is
// refused for the shell's bound, and meanwhile the other commands and get_argb_state answer
// at once.
TEST(BoundedLightingWholeProgram, StalledLightingCommandsNeverCrowdOutTheOtherCommands) {
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    TempTree tree;
    BoundedRun app(tree, port);
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    ASSERT_TRUE(invoke(app.dash, "get_argb_state", json::object(), 90).contains("ok"));
    HostileOpenRgbPeer peer(trickled_handshake(), port);
    ASSERT_TRUE(peer.bound());

    // The program finds the server on its own schedule; until a send holds the server's
    // handshake, lighting commands are answered at once (the server is being looked for). One
    // command left waiting shows that the stall has begun: it holds a place among the waiting.
    std::vector<raw::Socket> waiting;
    const auto give_up = Clock::now() + 120s;
    for (int n = 0; waiting.empty(); ++n) {
        ASSERT_LT(Clock::now(), give_up) << "no lighting command ever waited on the server";
        std::vector<raw::Socket> probe;
        probe.push_back(send_lighting_command(app.dash.port, app.dash.token, n));
        ASSERT_GE(probe.back().fd, 0);
        if (!answers_within(probe, 2000ms)[0]) waiting.push_back(std::move(probe[0]));
        else std::this_thread::sleep_for(200ms);
    }
    int refused_here = 0, refused_by_shell = 0, answered = 0;
    std::string other_answer;
    constexpr int kCommands = 800, kBatch = 100;
    for (int sent = 0; sent < kCommands; sent += kBatch) {
        std::vector<raw::Socket> batch;
        for (int i = 0; i < kBatch; ++i) {
            batch.push_back(send_lighting_command(app.dash.port, app.dash.token, sent + i));
            ASSERT_GE(batch.back().fd, 0);
        }
        // Refusals come at once; what is still unanswered after a moment waits on the server.
        const auto answers = answers_within(batch, 3000ms);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!answers[i]) {
                waiting.push_back(std::move(batch[i]));
                continue;
            }
            const raw::RawAnswer& a = *answers[i];
            if (a.status == 503) ++refused_by_shell;
            const json body = json::parse(a.body, nullptr, false);
            if (body.contains("err") && body["err"].get<std::string>().starts_with("Too many lighting commands")) {
                ++refused_here;
                if (other_answer.empty()) other_answer = body["err"];
            } else if (a.status == 200) {
                ++answered;
            }
        }
    }
    // On a loaded machine a refusal can take longer than the first look: one that comes later is
    // a refusal all the same, not a command that waited on the server. Looked for again while
    // refusals still come in; a command answered otherwise meanwhile did wait on the server.
    std::size_t waited_then_answered = 0;
    for (bool refusals_came = true; refusals_came;) {
        refusals_came = false;
        const auto late = answers_within(waiting, 5000ms);
        std::vector<raw::Socket> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const json body = late[i] ? json::parse(late[i]->body, nullptr, false) : json();
            if (body.is_object() && body.contains("err") && body["err"].is_string()
                && body["err"].get<std::string>().starts_with("Too many lighting commands")) {
                ++refused_here;
                refusals_came = true;
                continue;
            }
            if (late[i]) ++waited_then_answered;
            else still.push_back(std::move(waiting[i]));
        }
        waiting = std::move(still);
    }
    const std::size_t waited = waiting.size() + waited_then_answered;
    std::printf("[ measure  ] of %d lighting commands: %d refused at once, %zu waiting, %d answered, %d refused 503\n",
                kCommands, refused_here, waited, answered, refused_by_shell);
    EXPECT_EQ(refused_by_shell, 0);
    EXPECT_GT(refused_here, kCommands / 2);
    EXPECT_EQ(other_answer, "Too many lighting commands are waiting for the lighting hardware (at most 64): "
                            "set_argb_zone_config was not run");
    EXPECT_LE(waited, 64u);
    EXPECT_GE(waited, 32u) << "the server did not stall the lighting commands; the program's log:\n"
                                   << app.run.stdout_text().substr(0, 12000) << app.run.stderr_text().substr(0, 4000);

    // Meanwhile everything else answers at once (in practice within a second; the bound here
    // only tells a command that waits behind the lighting, for a handshake's 10 s, apart).
    for (const char* command :
         {"get_poll_rate", "get_argb_state", "get_latest_telemetry", "load_app_settings", "get_argb_module_status"}) {
        const auto asked = Clock::now();
        const json r = invoke(app.dash, command, json::object(), 30);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        std::printf("[ measure  ] %s answered in %lld ms\n", command, static_cast<long long>(took.count()));
        EXPECT_TRUE(r.contains("ok")) << command << ": " << r.dump().substr(0, 300);
        EXPECT_LT(took, 5s) << command;
    }
    app.exit_cleanly();
}

// A lighting configuration its reader refuses is renamed aside and named in the log, never
// overwritten by the next save.
TEST(BoundedLightingWholeProgram, AConfigurationTheReaderRefusesIsKeptAsideAndNamedInTheLog) {
    TempTree tree;
    const std::string damaged = R"({"sync_all": false, "global_mode": "static", "global_color": "#070000")";
    tree.write("app/argb_config.json", damaged);
    BoundedRun app(tree, std::nullopt);
    ASSERT_TRUE(app.started()) << app.run.stderr_text();
    const json state = invoke(app.dash, "get_argb_state", json::object(), 60);
    ASSERT_TRUE(state.contains("ok"));
    EXPECT_EQ(state["ok"]["global_mode"], "thermal_aura");
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(tree.path("app")))
        if (e.path().filename().string().starts_with("argb_config.json.rejected-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_all(kept[0]), damaged);
    const std::string log = app.run.stderr_text();
    EXPECT_NE(log.find("kept as " + kept[0].string()), std::string::npos) << log;

    const json set = invoke(app.dash, "set_argb_global_config",
                            {{"syncAll", false}, {"mode", "static"}, {"color", "#070000"}, {"brightness", 1.0}, {"speed", 5}},
                            60);
    ASSERT_TRUE(set.contains("ok"));
    ASSERT_TRUE(wait_until([&] { return read_all(tree.path("app/argb_config.json")).find("#070000") != std::string::npos; },
                           30s));
    EXPECT_EQ(read_all(kept[0]), damaged);
    app.exit_cleanly();
}

}  // namespace
}  // namespace halvex::test
