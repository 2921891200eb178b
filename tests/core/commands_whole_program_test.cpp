// The commands of the application core, sent to the real program through its browser host,
// with the scripted sidecar started by the program itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"

using namespace halvex;
using halvex::test::TempTree;
using nlohmann::json;
namespace fs = std::filesystem;

using test::dashboard_of;
using test::invoke;

// The built program is copied into app/ and a scripted sidecar is installed under work/bin, with
// work as the working directory. Commands are sent only after the dashboard line is on stdout and
// the sidecar has written its pid record.
TEST(CommandsWholeProgram, PollRateSettingsErrorsAndExit) {
    TempTree tree;
    fs::create_directories(tree.path("app"));
    fs::copy_file(fs::path(HALVEX_BUILD_DIR) / "halvex", tree.path("app/halvex"));
    auto sidecar = tree.install_sidecar("work/bin/Tarnvel");
    auto run = test::start_program(tree, tree.path("app/halvex"), {}, tree.path("work"));
    ASSERT_GT(run.pid, 0);
    std::optional<test::Dashboard> dash;
    // The lambda stores each parse of stdout in dash, so the loop ends with the port and token
    // ready for invoke.
    ASSERT_TRUE(test::wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();
    ASSERT_TRUE(test::wait_for_file(sidecar.parent_path() / "record_pid.txt"));

    // Both spellings ask for 50, yet the reply is 200 and 200 is the rate written to the sidecar.
    // The answer reports the rate applied, not the one asked for.
    EXPECT_EQ(invoke(*dash, "set_poll_rate", {{"rateMs", 50}, {"rate_ms", 50}}), json({{"ok", 200}}));
    EXPECT_EQ(invoke(*dash, "get_poll_rate", json::object()), json({{"ok", 200}}));
    const auto stdin_record = sidecar.parent_path() / "record_stdin.txt";
    // The record is compared only once it holds a full line, so a partial write is never checked.
    ASSERT_TRUE(test::wait_until([&] { return test::read_text(stdin_record).find('\n') != std::string::npos; }));
    EXPECT_EQ(test::read_text(stdin_record), "{\"action\":\"set_poll_rate\",\"rate_ms\":200}\n");
    EXPECT_NE(run.stdout_text().find("[Halvex] Polling interval updated to 200 ms\n"), std::string::npos);

    EXPECT_EQ(invoke(*dash, "save_app_settings", {{"settings", {{"theme", "cyan"}, {"poll_rate", 500}}}}),
              json({{"ok", nullptr}}));
    // The file is written with a two-space indent and sorted keys (poll_rate before theme), and no
    // trailing newline.
    EXPECT_EQ(test::read_text(tree.path("home/appdata/Halvex/settings.json")),
              "{\n  \"poll_rate\": 500,\n  \"theme\": \"cyan\"\n}");
    EXPECT_EQ(invoke(*dash, "load_app_settings", json::object()),
              json({{"ok", {{"poll_rate", 500}, {"theme", "cyan"}}}}));

    // A fractional value for a u32 argument is refused while the arguments are decoded, and the
    // error names the field, the command and the expected type.
    EXPECT_EQ(invoke(*dash, "set_fan_speed", {{"fanId", "cpu-fan-header"}, {"mode", "manual"}, {"speed", 5.5}}),
              json({{"err", "invalid args `speed` for command `set_fan_speed`: invalid type: floating point `5.5`, "
                            "expected u32"}}));
    // An unregistered command name gets an err reply rather than a failed request.
    EXPECT_EQ(invoke(*dash, "App_ready", json::object()), json({{"err", "Command App_ready not found"}}));

    // The exit never answers; the program ends with code 0 and its sidecar with it.
    const pid_t sidecar_pid = test::recorded_pid(sidecar.parent_path());
    (void)invoke(*dash, "exit_application_and_services", json::object());
    // A death by signal fails the WIFEXITED check instead of passing as code 0.
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The pid was read before the exit, and it must name no live process once the program has
    // ended.
    EXPECT_FALSE(test::process_alive(sidecar_pid));
}

// No sidecar is installed here.
TEST(CommandsWholeProgram, DeepAndHugeSettingsAreRefusedAndTheProgramGoesOn) {
    TempTree tree;
    fs::create_directories(tree.path("work"));
    auto run = test::start_program(tree, fs::path(HALVEX_BUILD_DIR) / "halvex", {}, tree.path("work"));
    ASSERT_GT(run.pid, 0);
    std::optional<test::Dashboard> dash;
    ASSERT_TRUE(test::wait_until([&] { return (dash = dashboard_of(run.stdout_text())).has_value(); }))
        << run.stdout_text() << run.stderr_text();
    ASSERT_EQ(invoke(*dash, "save_app_settings", {{"settings", {{"theme", "cyan"}}}}), json({{"ok", nullptr}}));
    const fs::path file = tree.path("home/appdata/Halvex/settings.json");
    const std::string saved = test::read_text(file);

    // Sends a raw body with the token header, so malformed or oversized JSON can be sent as text.
    // A failed request or an unparsable reply gives a value that never equals the expected err
    // object. The 60 s timeout leaves time to read and reject large bodies.
    auto post = [&](const std::string& body) {
        httplib::Client client("127.0.0.1", dash->port);
        client.set_read_timeout(60, 0);
        auto res = client.Post("/__shell/invoke", httplib::Headers{{"X-Halvex-Token", dash->token}}, body,
                               "application/json");
        return res ? json::parse(res->body, nullptr, false) : json();
    };
    // The limit is on nesting depth, not size, so the sub-kilobyte body gets the same refusal as
    // the 400 KB one.
    const std::string nests_too_deep = "Bridge message rejected: JSON nests deeper than 256 levels";
    // 400 KB, 200,000 deep.
    EXPECT_EQ(post(R"({"cmd":"save_app_settings","args":{"settings":)" + std::string(200'000, '[') +
                   std::string(200'000, ']') + "}}"),
              json({{"err", nests_too_deep}}));
    // 300 deep, well under a kilobyte.
    EXPECT_EQ(post(R"({"cmd":"save_app_settings","args":{"settings":{"theme":)" + std::string(298, '[') +
                   std::string(298, ']') + "}}}"),
              json({{"err", nests_too_deep}}));
    // 30 KB that would write out to far more than a settings file may hold.
    std::string wide = std::string(250, '[');
    // Depth stays under 256, so this body passes the depth check. With the two-space indent, each
    // of the 15,000 zeros sits about 250 levels deep, roughly 500 spaces of indent each, about 7.5
    // MB in all, over the 4194304-byte cap.
    for (int i = 0; i < 15'000; ++i) wide += i ? ",0" : "0";
    wide += std::string(250, ']');
    EXPECT_EQ(post(R"({"cmd":"save_app_settings","args":{"settings":)" + wide + "}}"),
              json({{"err", "Settings not saved: written out they would be larger than 4194304 bytes"}}));

    // No refused body reached the file, and get_poll_rate still answers (1000, with no rate set in
    // this run), so the program went on.
    EXPECT_EQ(test::read_text(file), saved);
    EXPECT_EQ(invoke(*dash, "load_app_settings", json::object()), json({{"ok", {{"theme", "cyan"}}}}));
    EXPECT_EQ(invoke(*dash, "get_poll_rate", json::object()), json({{"ok", 1000}}));
    ::kill(run.pid, SIGTERM);
    run.wait();
}
