/*
 * These tests exercise the command dispatcher. A command name and JSON arguments go through
 * invoke_handler, or through the call helper, and come back as a CommandReply with an ok flag and
 * a text body. The tests pin exact error texts from argument decoding and check the decode_*
 * functions that turn CommandArgs into typed structs. They also check that refused arguments leave
 * the poll interval and fan modes untouched, that the command table is complete, that window
 * commands reach the calling window, and that telemetry is read. The tests share process-wide
 * statics, so a test that changes the telemetry slot or fan modes puts back what it found.
 */
#include "core/invoke_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "command_test_support.hpp"
#include "argb/argb_state.hpp"
#include "process_state/process_statics.hpp"
#include "telemetry/fan_control.hpp"
#include "core/lighting_command_args.hpp"
#include "telemetry/latest_telemetry.hpp"

using halvex::shell::CommandReply;
using halvex::test::call;
using halvex::test::FakeApp;
using nlohmann::json;

namespace {

// These are the 27 names the page can send. They are sorted before being compared with
// command_names, so their order here does not matter. EveryCommandNameIsRecognised asserts the
// count.
const std::vector<std::string> ALL_COMMANDS = {
    "app_ready", "get_latest_telemetry", "set_poll_rate", "get_poll_rate", "set_fan_speed", "load_app_settings",
    "save_app_settings", "minimize_window", "toggle_maximize_window", "close_window", "open_powershell_window",
    "exit_application_and_services", "get_argb_state", "set_argb_global_config", "set_argb_device_config",
    "set_argb_zone_config", "set_argb_single_led", "set_argb_ram_leds", "set_argb_calibration",
    "test_argb_calibration_signal", "rescan_argb_hardware", "launch_openrgb_server", "close_conflicting_rgb_apps",
    "get_argb_module_status", "check_app_update", "download_and_install_update", "download_and_install_argb_module"};

// Arguments each command accepts, as the page sends them.
const std::map<std::string, json>& valid_args() {
    // This function-local static is built once, on the first call. A command missing from this map
    // gets an empty object from args_for. For set_fan_speed or save_app_settings that empty object
    // yields a decode error, which EveryCommandNameIsRecognised still accepts, since it only
    // checks that the command was found and answered.
    static const std::map<std::string, json> m = {
        {"set_argb_global_config",
         {{"syncAll", true}, {"mode", "static"}, {"color", "#00E6FF"}, {"brightness", 0.5}, {"speed", 5}}},
        {"set_argb_device_config", {{"deviceId", "mobo-1"}, {"enabled", true}}},
        {"set_argb_zone_config", {{"deviceId", "mobo-1"}, {"zoneIdx", 0}}},
        {"set_argb_single_led", {{"deviceId", "mobo-1"}, {"ledIdx", 3}, {"color", "#FF0000"}}},
        {"set_argb_ram_leds", {{"deviceId", "ram-dimm-0"}, {"colors", json::array({"#FF0000"})}}},
        {"set_argb_calibration",
         {{"target", "global"}, {"channelOrder", "GRB"}, {"rGain", 1}, {"gGain", 0.9}, {"bGain", 0.8}}},
        {"test_argb_calibration_signal", {{"target", "global"}, {"hexColor", "#FFFFFF"}}},
    };
    return m;
}

// Returns a copy of the listed arguments, so a caller can change its copy without touching the
// shared map.
json args_for(const std::string& command) {
    auto it = valid_args().find(command);
    return it == valid_args().end() ? json::object() : it->second;
}

// Builds the outer wrapper that every decode error carries. For example, frame("fanId",
// "set_fan_speed", "x") gives "invalid args `fanId` for command `set_fan_speed`: x".
std::string frame(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

}  // namespace

// Command lookup is exact: "App_ready" and a trailing space both miss. Arguments that are not an
// object, such as an array, count as missing every key. Integer fields refuse negatives, values
// past 2^32-1 and any float, even 2.0. Text limits are 32 bytes for colours, modes and similar
// fields, 128 bytes for device ids, and 2048 entries for a colour list.
TEST(InvokeHandler, ErrorTextsByteForByte) {
    struct Case {
        const char* command;
        json args;
        std::string expected;
    };
    // A too-long value is refused by its length before its content is looked at, so a million-byte
    // colour gets a short error. A wrong-kind string longer than 64 bytes is quoted by its first
    // 64 bytes, then "...", then its byte count.
    const std::vector<Case> cases = {
        {"App_ready", json::object(), "Command App_ready not found"},
        {"get_poll_rate ", json::object(), "Command get_poll_rate  not found"},
        {"set_fan_speed", json::object(),
         frame("fanId", "set_fan_speed", "command set_fan_speed missing required key fanId")},
        {"set_fan_speed", json::array({1, 2}),
         frame("fanId", "set_fan_speed", "command set_fan_speed missing required key fanId")},
        {"set_fan_speed", {{"mode", 5}},  // keys are decoded in order: fanId fails first
         frame("fanId", "set_fan_speed", "command set_fan_speed missing required key fanId")},
        {"set_fan_speed", {{"fanId", 5}, {"mode", "auto"}},
         frame("fanId", "set_fan_speed", "invalid type: integer `5`, expected a string")},
        {"set_fan_speed", {{"fanId", nullptr}, {"mode", "auto"}},
         frame("fanId", "set_fan_speed", "invalid type: null, expected a string")},
        {"set_fan_speed", {{"fanId", "sys-fan-1"}, {"mode", "manual"}, {"speed", "fast"}},
         frame("speed", "set_fan_speed", "invalid type: string \"fast\", expected u32")},
        {"set_argb_global_config",
         {{"syncAll", true}, {"mode", "static"}, {"color", "#FFFFFF"}, {"brightness", 1}, {"speed", 5.5}},
         frame("speed", "set_argb_global_config", "invalid type: floating point `5.5`, expected u32")},
        {"set_argb_global_config", {{"syncAll", "yes"}},
         frame("syncAll", "set_argb_global_config", "invalid type: string \"yes\", expected a boolean")},
        {"set_argb_global_config", {{"syncAll", false}, {"mode", "static"}, {"color", "#FFFFFF"}, {"brightness", "1"}},
         frame("brightness", "set_argb_global_config", "invalid type: string \"1\", expected f32")},
        {"set_argb_zone_config", {{"deviceId", "mobo-1"}, {"zoneIdx", -1}},
         frame("zoneIdx", "set_argb_zone_config", "invalid value: integer `-1`, expected u32")},
        {"set_argb_zone_config", {{"deviceId", "mobo-1"}, {"zoneIdx", 4294967296ULL}},
         frame("zoneIdx", "set_argb_zone_config", "invalid value: integer `4294967296`, expected u32")},
        {"set_argb_zone_config", {{"deviceId", "mobo-1"}, {"zoneIdx", 2.0}},
         frame("zoneIdx", "set_argb_zone_config", "invalid type: floating point `2.0`, expected u32")},
        {"set_argb_zone_config", {{"deviceId", "mobo-1"}, {"zoneIdx", 0}, {"ledCount", true}},
         frame("ledCount", "set_argb_zone_config", "invalid type: boolean `true`, expected u32")},
        {"set_argb_ram_leds", {{"deviceId", "ram-dimm-0"}, {"colors", "#FFFFFF"}},
         frame("colors", "set_argb_ram_leds", "invalid type: string \"#FFFFFF\", expected a sequence")},
        {"set_argb_ram_leds", {{"deviceId", "ram-dimm-0"}, {"colors", json::array({"#FFFFFF", 7})}},
         frame("colors", "set_argb_ram_leds", "invalid type: integer `7`, expected a string")},
        {"set_argb_device_config", {{"deviceId", json::object()}},
         frame("deviceId", "set_argb_device_config", "invalid type: map, expected a string")},
        {"set_argb_single_led", {{"deviceId", "mobo-1"}, {"ledIdx", json::array()}},
         frame("ledIdx", "set_argb_single_led", "invalid type: sequence, expected u32")},
        {"set_poll_rate", {{"rateMs", -5}}, frame("rateMs", "set_poll_rate", "invalid value: integer `-5`, expected u64")},
        {"set_poll_rate", {{"rateMs", 1.5}},
         frame("rateMs", "set_poll_rate", "invalid type: floating point `1.5`, expected u64")},
        {"save_app_settings", json::object(),
         frame("settings", "save_app_settings", "command save_app_settings missing required key settings")},
        // Texts beyond what a lighting or fan command may set: refused before any body runs.
        {"set_argb_global_config",
         {{"syncAll", true}, {"mode", "static"}, {"color", std::string(1000000, 'f')}, {"brightness", 1}, {"speed", 5}},
         frame("color", "set_argb_global_config", "invalid length: a text of 1000000 bytes, expected at most 32 bytes")},
        {"set_argb_global_config", {{"syncAll", true}, {"mode", std::string(33, 'm')}},
         frame("mode", "set_argb_global_config", "invalid length: a text of 33 bytes, expected at most 32 bytes")},
        {"set_argb_zone_config", {{"deviceId", "mobo-1"}, {"zoneIdx", 0}, {"color", std::string(33, '#')}},
         frame("color", "set_argb_zone_config", "invalid length: a text of 33 bytes, expected at most 32 bytes")},
        {"set_argb_device_config", {{"deviceId", std::string(129, 'd')}},
         frame("deviceId", "set_argb_device_config", "invalid length: a text of 129 bytes, expected at most 128 bytes")},
        {"set_argb_ram_leds", {{"deviceId", "ram-dimm-0"}, {"colors", json::array({"#FFFFFF", std::string(40, 'c')})}},
         frame("colors", "set_argb_ram_leds", "invalid length: a text of 40 bytes, expected at most 32 bytes")},
        {"set_argb_ram_leds", {{"deviceId", "ram-dimm-0"}, {"colors", json(std::vector<std::string>(2049, "#FFFFFF"))}},
         frame("colors", "set_argb_ram_leds", "invalid length: a sequence of 2049 texts, expected at most 2048")},
        {"set_argb_calibration", {{"target", "global"}, {"channelOrder", std::string(33, 'R')}},
         frame("channelOrder", "set_argb_calibration", "invalid length: a text of 33 bytes, expected at most 32 bytes")},
        {"test_argb_calibration_signal", {{"target", "global"}, {"hexColor", std::string(33, 'f')}},
         frame("hexColor", "test_argb_calibration_signal", "invalid length: a text of 33 bytes, expected at most 32 bytes")},
        {"set_fan_speed", {{"fanId", "sys-fan-1"}, {"mode", std::string(1000000, 'm')}},
         frame("mode", "set_fan_speed", "invalid length: a text of 1000000 bytes, expected at most 32 bytes")},
        // A wrong kind shows a long text by its start and its length only.
        {"set_fan_speed", {{"fanId", "sys-fan-1"}, {"mode", "manual"}, {"speed", std::string(100000, 'x')}},
         frame("speed", "set_fan_speed",
               "invalid type: string \"" + std::string(64, 'x') + "...\" (100000 bytes), expected u32")},
    };
    // Each case runs without an app. The args dump in the failure message identifies which case
    // broke.
    for (const auto& c : cases) {
        // The reply body must match byte for byte, because the page receives this text as it
        // stands.
        CommandReply r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(r.body, c.expected) << c.command << " " << c.args.dump();
    }
}

// A JSON integer is accepted for the f32 brightness field and becomes 1.0f. The reverse, a float
// where an integer is expected, is refused, as ErrorTextsByteForByte shows with speed 5.5.
TEST(InvokeHandler, IntegerBrightnessIsDecodedAsFloat) {
    json args = {{"syncAll", true}, {"mode", "static"}, {"color", "#FFFFFF"}, {"brightness", 1}, {"speed", 3}};
    halvex::core::CommandArgs a("set_argb_global_config", args);
    auto decoded = halvex::core::decode_global_config(a);
    EXPECT_EQ(decoded.brightness, 1.0f);
    EXPECT_EQ(decoded.speed, 3u);
}

// This test calls the decode functions directly on CommandArgs built from a command name and an
// args object, without going through dispatch.
TEST(InvokeHandler, AbsentOrNullOptionalsAreAbsent) {
    using halvex::core::CommandArgs;
    // An explicit null for the optional mode decodes the same as leaving the key out. ledCount,
    // which is not sent at all, is also absent.
    auto zone = halvex::core::decode_zone_config(CommandArgs("set_argb_zone_config",
                                                            {{"deviceId", "d"}, {"zoneIdx", 2}, {"mode", nullptr}}));
    EXPECT_FALSE(zone.mode.has_value());
    EXPECT_FALSE(zone.led_count.has_value());
    auto led = halvex::core::decode_single_led(
        CommandArgs("set_argb_single_led", {{"deviceId", "d"}, {"ledIdx", 4}, {"color", "#000000"}}));
    EXPECT_FALSE(led.zone_idx.has_value());
    // An empty colours array is valid and decodes to an empty list.
    auto ram = halvex::core::decode_ram_leds(
        CommandArgs("set_argb_ram_leds", {{"deviceId", "ram-dimm-1"}, {"colors", json::array()}}));
    EXPECT_TRUE(ram.colors.empty());
    // Decoding neither trims, changes case nor clamps. " Global ", "grb" and a gain of 2 all come
    // through unchanged.
    auto cal = halvex::core::decode_calibration(CommandArgs(
        "set_argb_calibration", {{"target", " Global "}, {"channelOrder", "grb"}, {"rGain", 2}, {"gGain", 0}, {"bGain", 0.25}}));
    EXPECT_EQ(cal.target, " Global ");  // passed as it came
    EXPECT_EQ(cal.r_gain, 2.0f);        // clamping is the body's business
    EXPECT_EQ(cal.device_name, std::nullopt);  // absent: any device
    auto named = halvex::core::decode_calibration(
        CommandArgs("set_argb_calibration", {{"target", "argb-dev-0"}, {"channelOrder", "GRB"}, {"rGain", 1}, {"gGain", 1},
                                             {"bGain", 1}, {"deviceName", "Desk Strip"}}));
    EXPECT_EQ(named.device_name, "Desk Strip");
}

// This test checks that a refused call leaves state as the last accepted call set it.
TEST(InvokeHandler, RefusedArgumentsRunNoBody) {
    auto& statics = halvex::process_state::process_statics();
    // An accepted set_poll_rate stores the value in POLL_INTERVAL_MS and replies with that value
    // as its body.
    ASSERT_EQ(call("set_poll_rate", {{"rateMs", 300}}).body, "300");
    // A string rateMs fails decoding, so the stored 300 must survive.
    EXPECT_FALSE(call("set_poll_rate", {{"rateMs", "fast"}}).ok);
    EXPECT_EQ(statics.POLL_INTERVAL_MS.load(), 300u);

    // A speed of -1 fails u32 decoding before the body runs. The fan therefore keeps the mode
    // reported for an unset fan, "auto".
    EXPECT_FALSE(call("set_fan_speed", {{"fanId", "probe-fan-9"}, {"mode", "manual"}, {"speed", -1}}).ok);
    EXPECT_EQ(halvex::telemetry::fan_control_mode("probe-fan-9").mode, "auto");
    // A fan that the latest snapshot does not list is refused by the body.
    auto unknown = call("set_fan_speed", {{"fanId", "probe-fan-9"}, {"mode", "manual"}, {"speed", 40}});
    // This time decoding succeeds, but the body checks fanId against the fans in the latest
    // telemetry snapshot and refuses the call.
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.body.find("Unknown fan \"probe-fan-9\""), std::string::npos) << unknown.body;
    EXPECT_EQ(halvex::telemetry::fan_control_mode("probe-fan-9").mode, "auto");

    // Listed by the latest snapshot, it is taken.
    auto& slot = halvex::telemetry::latest_telemetry_slot();
    // Keeps the current snapshot text so it can be restored after the fake one below.
    const auto kept = halvex::telemetry::latest_telemetry_json(slot);
    // This snapshot lists probe-fan-9, which lets the body accept it.
    halvex::telemetry::store_latest_telemetry_json(slot, R"({"fans":[{"id":"cpu-fan-header"},{"id":"probe-fan-9"}]})");
    EXPECT_TRUE(call("set_fan_speed", {{"fanId", "probe-fan-9"}, {"mode", "manual"}, {"speed", 40}}).ok);
    *slot.lock() = kept;
    // The manual setting outlives the snapshot restored above: fan modes are kept apart from
    // telemetry.
    EXPECT_EQ(halvex::telemetry::fan_control_mode("probe-fan-9").target_percent, 40u);
    // Removes the test fan from the shared mode map so later tests see it unset again.
    statics.FAN_CONTROL_MODES.lock()->value().erase("probe-fan-9");  // the process's statics, as found
}

// Only the keys a command decodes are read, and any other keys are skipped.
TEST(InvokeHandler, UnknownExtraKeysAreIgnored) {
    // rateMs wins. rate_ms and junk have no effect, so the stored interval is 500.
    EXPECT_EQ(call("set_poll_rate", {{"rateMs", 500}, {"rate_ms", 50}, {"junk", {1, 2}}}).body, "500");
    // Only rateMs is read: rate_ms alone leaves the key absent, which means 1000.
    EXPECT_EQ(call("set_poll_rate", {{"rate_ms", 50}}).body, "1000");
    // get_poll_rate reports the 1000 stored by the previous call, and ignores its arguments.
    EXPECT_EQ(call("get_poll_rate", {{"whatever", true}}).body, "1000");
    // Null arguments are accepted like an empty object.
    EXPECT_EQ(call("get_poll_rate", nullptr).body, "1000");
}

// The dispatcher's table holds exactly the page's commands, and only the program's exit is
// taken however many lighting calls wait.
TEST(InvokeHandler, TheTableHoldsThePagesCommandsAndOnlyTheExitIsAlwaysAdmitted) {
    std::vector<std::string> names = halvex::core::command_names();
    std::vector<std::string> expected = ALL_COMMANDS;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Only exit_application_and_services is admitted regardless of how many lighting commands
    // wait. An unknown name is never admitted.
    for (const auto& name : ALL_COMMANDS)
        EXPECT_EQ(halvex::core::always_admitted_command(name), name == "exit_application_and_services") << name;
    EXPECT_FALSE(halvex::core::always_admitted_command("no_such_command"));
}

// APPDATA is pointed at a temporary directory so that the settings commands read and write there.
// The ScopedEnv restores it when the test ends.
TEST(InvokeHandler, EveryCommandNameIsRecognised) {
    halvex::test::TempDir tmp;
    halvex::test::ScopedEnv appdata("APPDATA", tmp.path().string());
    FakeApp app;
    // The process's lighting state is present, so no command here scans this machine, and
    // the lighting setters save nowhere.
    {
        // If no lighting state exists yet, a default one is stored so that no command triggers a
        // hardware scan. The lock guard ends with the block, before any command runs.
        auto state = halvex::argb::argb_statics().ARGB_STATE.lock();
        if (!state->has_value()) *state = halvex::argb_records::ArgbState{};
    }
    auto& lighting = halvex::argb::process_argb_services();
    // Both save hooks become no-ops, so the lighting setters write no configuration.
    lighting.spawn_config_save = [](const halvex::argb_records::ArgbState&) {};
    lighting.save_argb_config = [](const halvex::argb_records::ArgbState&) {};
    // The direct LED commands and the calibration test send even without devices (fixed
    // OpenRGB indexes, the USB controller): nothing reaches this machine's hardware.
    const halvex::argb::LightingOutput kept_output = lighting.output;
    // An empty output keeps direct LED and calibration commands from reaching hardware. The real
    // output is put back at the end of the test.
    lighting.output = {};
    // The effect engine would look for this machine's lighting module.
    lighting.ensure_effect_engine = [] {};
    // Fails loudly if ALL_COMMANDS grows or shrinks, because the skip list below is tied to its
    // contents.
    ASSERT_EQ(ALL_COMMANDS.size(), 27u);
    for (const auto& name : ALL_COMMANDS) {
        // Own tests: these open a window, end the process, close processes of the machine,
        // look at the machine's OpenRGB port and installations, install the module, or rescan.
        if (name == "open_powershell_window" || name == "exit_application_and_services" ||
            name == "close_conflicting_rgb_apps" || name == "launch_openrgb_server" ||
            name == "get_argb_module_status" || name == "download_and_install_argb_module" ||
            name == "rescan_argb_hardware")
            continue;
        // A failed decode still passes these checks. They only require that the name was found and
        // that some reply came back.
        CommandReply r = call(name, args_for(name), &app);
        EXPECT_NE(r.body, "Command " + name + " not found") << name;
        EXPECT_NE(r.body, "<no reply>") << name;
    }
    lighting.output = kept_output;
}

// check_app_update answers through its callback from another thread. The promise carries the
// replying thread's id back to the test, which waits up to 10 seconds and then requires that id to
// differ from the test thread's.
TEST(InvokeHandler, LongCommandsReplyFromTheRuntimeWithoutHoldingTheCaller) {
    FakeApp app;
    std::promise<std::thread::id> replied_on;
    halvex::shell::InvokeContext ctx{&app, &app.window};
    halvex::core::invoke_handler("check_app_update", json::object(), ctx,
                                [&](CommandReply) { replied_on.set_value(std::this_thread::get_id()); });
    auto f = replied_on.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

// FakeApp's window records each operation by name in calls, keeps a maximized flag, and fails
// every operation when fail_all is set.
TEST(InvokeHandler, WindowCommandsActOnTheCallingWindow) {
    FakeApp app;
    // app_ready replies with the JSON text "null" after calling show and then set_focus.
    EXPECT_EQ(call("app_ready", json::object(), &app).body, "null");
    EXPECT_EQ(app.window.calls, (std::vector<std::string>{"show", "set_focus"}));
    app.window.calls.clear();

    // Starting from unmaximized, the first toggle maximizes and the second unmaximizes, leaving
    // maximized false.
    call("toggle_maximize_window", json::object(), &app);
    call("toggle_maximize_window", json::object(), &app);
    EXPECT_EQ(app.window.calls, (std::vector<std::string>{"maximize", "unmaximize"}));
    EXPECT_FALSE(app.window.maximized);
    app.window.calls.clear();

    call("minimize_window", json::object(), &app);
    call("close_window", json::object(), &app);
    EXPECT_EQ(app.window.calls, (std::vector<std::string>{"minimize", "close"}));

    // Failing operations are ignored: the reply is still null.
    app.window.fail_all = true;
    // Even with every window operation failing, each command still replies ok with "null".
    for (const char* c : {"app_ready", "minimize_window", "toggle_maximize_window", "close_window"}) {
        CommandReply r = call(c, json::object(), &app);
        EXPECT_TRUE(r.ok) << c;
        EXPECT_EQ(r.body, "null") << c;
    }
}

TEST(InvokeHandler, LatestTelemetryIsNullUntilTheFirstSnapshot) {
    // Before any snapshot is stored, the reply body is the JSON text "null".
    EXPECT_EQ(call("get_latest_telemetry", json::object()).body, "null");
    halvex::telemetry::store_latest_telemetry_json(R"({"timestamp":"12:00:00","uptime_seconds":5})");
    CommandReply r = call("get_latest_telemetry", json::object());
    EXPECT_TRUE(r.ok);
    // The stored text comes back exactly as given, with no reparsing or reformatting.
    EXPECT_EQ(r.body, R"({"timestamp":"12:00:00","uptime_seconds":5})");
}

// Gains arrive as JSON doubles and are narrowed to float. 1e300 becomes +infinity, -1e300 becomes
// -infinity, and 1e-50 underflows to 0. No error is raised for any of them.
TEST(InvokeHandler, FloatsBeyondThe32BitRangeBecomeInfinite) {
    using halvex::core::CommandArgs;
    auto cal = halvex::core::decode_calibration(CommandArgs(
        "set_argb_calibration", {{"target", "g"}, {"channelOrder", "RGB"}, {"rGain", 1e300}, {"gGain", -1e300}, {"bGain", 1e-50}}));
    EXPECT_EQ(cal.r_gain, std::numeric_limits<float>::infinity());
    EXPECT_EQ(cal.g_gain, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(cal.b_gain, 0.0f);
}
