#include "core/invoke_handler.hpp"

#include <functional>
#include <future>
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
#include "platform/log_line.hpp"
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

// Where a command runs.
enum class Runs {
    CommandThread,  // on the command thread, one at a time in arrival order
    MainThread,     // in the command thread's turn, the body on the shell's main thread (the window commands)
    // On the lighting command thread, one at a time in arrival order among themselves, never
    // holding up the others: the commands that reach the lighting hardware or wait for its scan.
    LightingThread,
    // Once the state is built, on the command thread beside the lighting commands (never behind
    // them), from the state as it stands or as it last stood while one of them (or a rescan)
    // holds it; before that, on the lighting thread, which builds it.
    StateOrLightingThread,
    Task,  // its own task on the async runtime, with the application handle from the call
};

// One command: its name as the page calls it, where it runs, and its body, which decodes its
// own arguments (CommandArgs: a refused argument runs nothing of the body).
struct Command {
    Runs runs;
    Body body;
    bool always_admitted = false;  // however many lighting calls wait, it is still taken
};

// Every command the page may call.
const std::unordered_map<std::string_view, Command>& commands() {
    static const std::unordered_map<std::string_view, Command> table = {
        {"app_ready",
         {Runs::MainThread,
          [](const CommandArgs&, const shell::InvokeContext& ctx) {
              app_ready(calling_window(ctx));
              return null_reply();
          }}},
        {"get_latest_telemetry",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) {
              auto snapshot = telemetry::latest_telemetry_json();
              return shell::CommandReply{true, snapshot ? *snapshot : "null"};
          }}},
        {"set_poll_rate",
         {Runs::CommandThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto rate = a.optional_u64("rateMs");
              return shell::CommandReply{true, std::to_string(set_poll_rate(rate))};
          }}},
        {"get_poll_rate",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) { return shell::CommandReply{true, std::to_string(get_poll_rate())}; }}},
        {"set_fan_speed",
         {Runs::CommandThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto fan_id = a.text("fanId", MAX_FAN_ID_BYTES);
              auto mode = a.text("mode", MAX_FAN_MODE_BYTES);
              auto speed = a.optional_u32("speed");
              auto r = set_fan_speed(fan_id, mode, speed);
              return r.ok ? text_reply(r.text) : error_reply(r.text);
          }}},
        {"load_app_settings",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) {
              auto r = settings_file::load_app_settings();
              if (!r.ok) return error_reply(r.error);
              return shell::CommandReply{true, r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
          }}},
        {"save_app_settings",
         {Runs::CommandThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto settings = a.value("settings");
              auto err = settings_file::save_app_settings(settings);
              return err ? error_reply(*err) : null_reply();
          }}},
        {"minimize_window",
         {Runs::MainThread,
          [](const CommandArgs&, const shell::InvokeContext& ctx) {
              minimize_window(calling_window(ctx));
              return null_reply();
          }}},
        {"toggle_maximize_window",
         {Runs::MainThread,
          [](const CommandArgs&, const shell::InvokeContext& ctx) {
              toggle_maximize_window(calling_window(ctx));
              return null_reply();
          }}},
        {"close_window",
         {Runs::MainThread,
          [](const CommandArgs&, const shell::InvokeContext& ctx) {
              close_window(calling_window(ctx));
              return null_reply();
          }}},
        {"open_powershell_window",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) {
              auto r = open_powershell_window();
              return r.ok ? text_reply(r.text) : error_reply(r.text);
          }}},
        {"exit_application_and_services",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) -> shell::CommandReply {
              exit_all_services();  // the process ends here with code 0; the call is never answered
          }, true}},
        {"get_argb_state",
         {Runs::StateOrLightingThread,
          [](const CommandArgs&, const shell::InvokeContext&) { return state_reply(argb::current_argb_state()); }}},
        {"set_argb_global_config",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto g = decode_global_config(a);
              return state_reply(argb::apply_global_config(g.sync_all, g.mode, g.color, g.brightness, g.speed));
          }}},
        {"set_argb_device_config",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto d = decode_device_config(a);
              return state_reply(argb::apply_device_config(d.device_id, {d.enabled, d.mode, d.color, d.brightness}));
          }}},
        {"set_argb_zone_config",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto z = decode_zone_config(a);
              return state_reply(argb::apply_zone_config(z.device_id, z.zone_idx,
                                                         {z.enabled, z.mode, z.color, z.brightness, z.led_count}));
          }}},
        {"set_argb_single_led",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto l = decode_single_led(a);
              return state_reply(argb::apply_single_led(l.device_id, l.zone_idx, l.led_idx, l.color));
          }}},
        {"set_argb_ram_leds",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto r = decode_ram_leds(a);
              return state_reply(argb::apply_ram_led_colors(r.device_id, r.colors));
          }}},
        {"set_argb_calibration",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto c = decode_calibration(a);
              return state_reply(argb::apply_calibration(c.target, c.channel_order, c.r_gain, c.g_gain, c.b_gain, c.device_name));
          }}},
        {"test_argb_calibration_signal",
         {Runs::LightingThread,
          [](const CommandArgs& a, const shell::InvokeContext&) {
              auto t = decode_calibration_signal(a);
              argb::send_calibration_test_signal(t.target, t.hex_color);
              return null_reply();
          }}},
        {"rescan_argb_hardware",
         {Runs::LightingThread,
          [](const CommandArgs&, const shell::InvokeContext&) { return state_reply(argb::resync_lighting_hardware()); }}},
        {"launch_openrgb_server",
         {Runs::LightingThread,
          [](const CommandArgs&, const shell::InvokeContext&) {
              argb_hardware::start_openrgb_server();
              return text_reply("Native Hardware Engine Active");
          }}},
        {"close_conflicting_rgb_apps",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) {
              nlohmann::json names = close_conflicting_rgb_apps();
              return shell::CommandReply{true, names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
          }}},
        {"get_argb_module_status",
         {Runs::CommandThread,
          [](const CommandArgs&, const shell::InvokeContext&) {
              return shell::CommandReply{true, module_status::serialize_argb_module_status(module_status::check_argb_module_status())};
          }}},
        {"check_app_update",
         {Runs::Task,
          [](const CommandArgs&, const shell::InvokeContext& ctx) { return run_update_command("check_app_update", *ctx.app); }}},
        {"download_and_install_update",
         {Runs::Task,
          [](const CommandArgs&, const shell::InvokeContext& ctx) {
              return run_update_command("download_and_install_update", *ctx.app);
          }}},
        {"download_and_install_argb_module",
         {Runs::Task,
          [](const CommandArgs&, const shell::InvokeContext& ctx) { return download_and_install_argb_module(*ctx.app); }}},
    };
    return table;
}

// A command's failure is its answer: whatever escapes its work (a refused argument, a body or
// the state lookup around it that throws, of any type) answers the call with the error text and
// ends nothing; the thread goes on with the next command. A failure other than a refused
// argument is logged too.
shell::CommandReply answer_of(const std::string& command, const std::function<shell::CommandReply()>& work) {
    try {
        return work();
    } catch (const CommandArgError& e) {
        return error_reply(e.what());
    } catch (...) {
        std::string text = platform::current_exception_text();
        platform::write_stderr_line("[Halvex] Command " + command + " failed: " + text);
        return error_reply(std::move(text));
    }
}

shell::CommandReply run_body_here(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                           const Body& body) {
    return answer_of(command, [&] { return body(CommandArgs(command, args), context); });
}

// On the command thread: the body, or for a window command the body on the main thread
// while this thread waits, so that the next command starts only after it.
shell::CommandReply run_synchronous_body(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                                  Runs runs, const Body& body) {
    if (runs != Runs::MainThread || !context.app) return run_body_here(command, args, context, body);
    return answer_of(command, [&] {
        auto done = std::make_shared<std::promise<shell::CommandReply>>();
        auto future = done->get_future();
        context.app->run_on_main([command, args, context, &body, done] {
            done->set_value(run_body_here(command, args, context, body));
        });
        return future.get();
    });
}

// Onto the lighting command thread, or answered at once with an error when it holds its most
// or has stopped.
void post_lighting_command(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                           const Body* body, shell::ReplyFn reply) {
    // Shared by the job and the refusal: a job that is not taken still answers.
    auto answer = std::make_shared<shell::ReplyFn>(std::move(reply));
    std::function<void()> job = [command, args, context, body, answer] {
        // The command's packets (a zone resize, then the push) wait for at most one
        // unanswered reconnect of the OpenRGB server between them.
        (*answer)(answer_of(command, [&] {
            auto push = argb_hardware::openrgb_push_scope();
            return (*body)(CommandArgs(command, args), context);
        }));
    };
    switch (lighting_command_thread().try_post(std::move(job))) {
        case CommandThread::PostResult::queued:
            break;
        case CommandThread::PostResult::full:
            (*answer)(error_reply(lighting_commands_full_text(command)));
            break;
        case CommandThread::PostResult::stopped:
            (*answer)(error_reply(lighting_commands_stopped_text(command)));
            break;
    }
}

}  // namespace

void invoke_handler(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& context,
                    shell::ReplyFn reply) {
    auto it = commands().find(command);
    if (it == commands().end()) {
        // Answered in turn, after the calls before it.
        command_thread().post([command, reply = std::move(reply)] { reply(error_reply("Command " + command + " not found")); });
        return;
    }
    const Runs runs = it->second.runs;
    const Body* body = &it->second.body;
    switch (runs) {
        case Runs::CommandThread:
        case Runs::MainThread:
            command_thread().post([command, args, context, runs, body, reply = std::move(reply)] {
                reply(run_synchronous_body(command, args, context, runs, *body));
            });
            return;
        case Runs::LightingThread: post_lighting_command(command, args, context, body, std::move(reply)); return;
        case Runs::StateOrLightingThread:
            command_thread().post([command, args, context, body, reply = std::move(reply)]() mutable {
                bool built = true;
                shell::CommandReply shown = answer_of(command, [&] {
                    auto state = argb::current_argb_state_without_waiting();
                    if (!state) {
                        built = false;
                        return shell::CommandReply{};
                    }
                    return state_reply(*state);
                });
                if (built) return reply(std::move(shown));  // the state, or the lookup's failure
                post_lighting_command(command, args, context, body, std::move(reply));
            });
            return;
        case Runs::Task: {
            if (!context.app) {
                reply(error_reply("the application handle is not available"));
                return;
            }
            context.app->runtime().spawn([command, args, context, body, reply = std::move(reply)] {
                reply(run_body_here(command, args, context, *body));
            });
            return;
        }
    }
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& [name, command] : commands()) names.emplace_back(name);
    return names;
}

bool always_admitted_command(const std::string& command) {
    auto it = commands().find(command);
    return it != commands().end() && it->second.always_admitted;
}

}  // namespace halvex::core
