#include "core/invoke_handler.hpp"

#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "argb/argb_state.hpp"
#include "argb/direct_led_commands.hpp"
#include "argb/lighting_rescan.hpp"
#include "argb/lighting_setters.hpp"
#include "argb_hardware/openrgb_client.hpp"
#include "argb_hardware/openrgb_server_launch.hpp"
#include "core/command_args.hpp"
#include "core/command_thread.hpp"
#include "core/conflict_commands.hpp"
#include "core/console_window.hpp"
#include "core/fan_speed.hpp"
#include "core/lighting_command_args.hpp"
#include "core/module_install_command.hpp"
#include "core/poll_rate.hpp"
#include "settings_file/settings_file.hpp"
#include "core/stop_sequence.hpp"
#include "core/update_task_commands.hpp"
#include "core/window_commands.hpp"
#include "module_status/module_status_check.hpp"
#include "platform/thread_guard.hpp"
#include "shell/async_runtime.hpp"
#include "shell/shell_app.hpp"
#include "telemetry/latest_telemetry.hpp"

namespace halvex::core {
namespace {

using Body = std::function<shell::CommandReply(const CommandArgs&, const shell::InvokeContext&)>;

shell::CommandReply null_reply() { return {true, "null"}; }
shell::CommandReply text_reply(const std::string& s) {
    return {true, nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}
shell::CommandReply error_reply(std::string s) { return {false, std::move(s)}; }
shell::CommandReply state_reply(const argb_records::ArgbState& state) { return {true, argb_records::argb_state_to_json(state)}; }

// The calling window, as the shell handed it over.
shell::Window& calling_window(const shell::InvokeContext& ctx) {
    if (!ctx.window) throw CommandArgError("the calling window is not available");
    return *ctx.window;
}

const std::unordered_map<std::string_view, Body>& synchronous_commands() {
    static const std::unordered_map<std::string_view, Body> table = {
        {"app_ready",
         [](const CommandArgs&, const shell::InvokeContext& ctx) {
             app_ready(calling_window(ctx));
             return null_reply();
         }},
        {"get_latest_telemetry",
         [](const CommandArgs&, const shell::InvokeContext&) {
             auto snapshot = telemetry::latest_telemetry_json();
             return shell::CommandReply{true, snapshot ? *snapshot : "null"};
         }},
        {"set_poll_rate",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto rate = a.optional_u64("rateMs");
             return shell::CommandReply{true, std::to_string(set_poll_rate(rate))};
         }},
        {"get_poll_rate",
         [](const CommandArgs&, const shell::InvokeContext&) { return shell::CommandReply{true, std::to_string(get_poll_rate())}; }},
        {"set_fan_speed",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto fan_id = a.text("fanId", MAX_FAN_ID_BYTES);
             auto mode = a.text("mode", MAX_FAN_MODE_BYTES);
             auto speed = a.optional_u32("speed");
             auto r = set_fan_speed(fan_id, mode, speed);
             return r.ok ? text_reply(r.text) : error_reply(r.text);
         }},
        {"load_app_settings",
         [](const CommandArgs&, const shell::InvokeContext&) {
             auto r = settings_file::load_app_settings();
             if (!r.ok) return error_reply(r.error);
             return shell::CommandReply{true, r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
         }},
        {"save_app_settings",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto settings = a.value("settings");
             auto err = settings_file::save_app_settings(settings);
             return err ? error_reply(*err) : null_reply();
         }},
        {"minimize_window",
         [](const CommandArgs&, const shell::InvokeContext& ctx) {
             minimize_window(calling_window(ctx));
             return null_reply();
         }},
        {"toggle_maximize_window",
         [](const CommandArgs&, const shell::InvokeContext& ctx) {
             toggle_maximize_window(calling_window(ctx));
             return null_reply();
         }},
        {"close_window",
         [](const CommandArgs&, const shell::InvokeContext& ctx) {
             close_window(calling_window(ctx));
             return null_reply();
         }},
        {"open_powershell_window",
         [](const CommandArgs&, const shell::InvokeContext&) {
             auto r = open_powershell_window();
             return r.ok ? text_reply(r.text) : error_reply(r.text);
         }},
        {"exit_application_and_services",
         [](const CommandArgs&, const shell::InvokeContext&) -> shell::CommandReply {
             exit_all_services();  // the process ends here with code 0; the call is never answered
         }},
        {"get_argb_state",
         [](const CommandArgs&, const shell::InvokeContext&) { return state_reply(argb::current_argb_state()); }},
        {"set_argb_global_config",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto g = decode_global_config(a);
             return state_reply(argb::apply_global_config(g.sync_all, g.mode, g.color, g.brightness, g.speed));
         }},
        {"set_argb_device_config",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto d = decode_device_config(a);
             return state_reply(argb::apply_device_config(d.device_id, {d.enabled, d.mode, d.color, d.brightness}));
         }},
        {"set_argb_zone_config",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto z = decode_zone_config(a);
             return state_reply(argb::apply_zone_config(z.device_id, z.zone_idx,
                                                        {z.enabled, z.mode, z.color, z.brightness, z.led_count}));
         }},
        {"set_argb_single_led",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto l = decode_single_led(a);
             return state_reply(argb::apply_single_led(l.device_id, l.zone_idx, l.led_idx, l.color));
         }},
        {"set_argb_ram_leds",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto r = decode_ram_leds(a);
             return state_reply(argb::apply_ram_led_colors(r.device_id, r.colors));
         }},
        {"set_argb_calibration",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto c = decode_calibration(a);
             return state_reply(argb::apply_calibration(c.target, c.channel_order, c.r_gain, c.g_gain, c.b_gain));
         }},
        {"test_argb_calibration_signal",
         [](const CommandArgs& a, const shell::InvokeContext&) {
             auto t = decode_calibration_signal(a);
             argb::send_calibration_test_signal(t.target, t.hex_color);
             return null_reply();
         }},
        {"rescan_argb_hardware",
         [](const CommandArgs&, const shell::InvokeContext&) { return state_reply(argb::resync_lighting_hardware()); }},
        {"launch_openrgb_server",
         [](const CommandArgs&, const shell::InvokeContext&) {
             argb_hardware::start_openrgb_server();
             return text_reply("Native Hardware Engine Active");
         }},
        {"close_conflicting_rgb_apps",
         [](const CommandArgs&, const shell::InvokeContext&) {
             nlohmann::json names = close_conflicting_rgb_apps();
             return shell::CommandReply{true, names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
         }},
        {"get_argb_module_status",
         [](const CommandArgs&, const shell::InvokeContext&) {
             return shell::CommandReply{true, module_status::serialize_argb_module_status(module_status::check_argb_module_status())};
         }},
    };
    return table;
}

// The long commands: each call becomes its own task on the async runtime. The application
// handle comes from the call itself under the named key.
const std::unordered_map<std::string_view, const char*>& task_commands() {
    static const std::unordered_map<std::string_view, const char*> table = {
        {"check_app_update", "app"},
        {"download_and_install_update", "app"},
        {"download_and_install_argb_module", "appHandle"},
    };
    return table;
}

// The commands that reach the lighting hardware (or wait for its scan): they run in turn on
// the lighting command thread, so that none of them holds up the other commands.
bool is_lighting_command(std::string_view command) {
    static constexpr std::string_view names[] = {
        "get_argb_state",        "set_argb_global_config", "set_argb_device_config",       "set_argb_zone_config",
        "set_argb_single_led",   "set_argb_ram_leds",      "set_argb_calibration",         "test_argb_calibration_signal",
        "rescan_argb_hardware",  "launch_openrgb_server",
    };
    for (std::string_view n : names)
        if (n == command) return true;
    return false;
}

// The commands that act on the calling window; their bodies run on the shell's main thread.
bool is_window_command(const std::string& command) {
    return command == "app_ready" || command == "minimize_window" || command == "toggle_maximize_window" ||
           command == "close_window";
}

shell::CommandReply run_body_here(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                           const Body& body) {
    try {
        return body(CommandArgs(command, args), context);
    } catch (const CommandArgError& e) {
        return error_reply(e.what());
    } catch (const std::exception& e) {
        std::cerr << "[Halvex] Command " << command << " failed: " << e.what() << "\n";
        return error_reply(e.what());
    }
}

// On the command thread: the body, or for a window command the body on the main thread
// while this thread waits, so that the next command starts only after it.
shell::CommandReply run_synchronous_body(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                                  const Body& body) {
    if (!is_window_command(command) || !context.app) return run_body_here(command, args, context, body);
    auto done = std::make_shared<std::promise<shell::CommandReply>>();
    auto future = done->get_future();
    context.app->run_on_main([command, args, context, &body, done] {
        done->set_value(run_body_here(command, args, context, body));
    });
    return future.get();
}

// One of task_commands().
shell::CommandReply run_task_body(const std::string& command, const nlohmann::json&, shell::App& app) {
    if (command == "download_and_install_argb_module") return download_and_install_argb_module(app);
    return run_update_command(command, app);
}

// Onto the lighting command thread, or answered at once with an error when it holds its most.
void post_lighting_command(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                           const Body* body, shell::ReplyFn reply) {
    // Shared by the job and the refusal: a job that is not taken still answers.
    auto answer = std::make_shared<shell::ReplyFn>(std::move(reply));
    std::function<void()> job = [command, args, context, body, answer] {
        // The command's packets (a zone resize, then the push) wait for at most one
        // unanswered reconnect of the OpenRGB server between them.
        shell::CommandReply r;
        {
            auto push = argb_hardware::openrgb_push_scope();
            r = run_synchronous_body(command, args, context, *body);
        }
        (*answer)(std::move(r));
    };
    if (!lighting_command_thread().try_post(std::move(job))) (*answer)(error_reply(lighting_commands_full_text(command)));
}

}  // namespace

void invoke_handler(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                    shell::ReplyFn reply) {
    if (auto it = synchronous_commands().find(command); it != synchronous_commands().end()) {
        const Body* body = &it->second;
        if (command == "get_argb_state") {
            // Once the state is built it is answered beside the lighting commands, never behind
            // them: the state as it stands, or as it last stood while one of them (or a rescan)
            // holds it. Before that, the lighting thread builds it.
            command_thread().post([command, args, context, body, reply = std::move(reply)]() mutable {
                if (auto shown = argb::current_argb_state_without_waiting()) {
                    reply(state_reply(*shown));
                    return;
                }
                post_lighting_command(command, args, context, body, std::move(reply));
            });
            return;
        }
        if (is_lighting_command(command)) {
            post_lighting_command(command, args, context, body, std::move(reply));
            return;
        }
        command_thread().post([command, args, context, body, reply = std::move(reply)] {
            reply(run_synchronous_body(command, args, context, *body));
        });
        return;
    }
    if (task_commands().count(command)) {
        if (!context.app) {
            reply(error_reply("the application handle is not available"));
            return;
        }
        shell::App* app = context.app;
        app->runtime().spawn([command, args, app, reply = std::move(reply)]() mutable {
            platform::run_guarded(command, [&] { reply(run_task_body(command, args, *app)); });
        });
        return;
    }
    // Answered in turn, after the calls before it.
    command_thread().post([command, reply = std::move(reply)] { reply(error_reply("Command " + command + " not found")); });
}

}  // namespace halvex::core
