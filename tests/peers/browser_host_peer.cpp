// A browser host in a process of its own, so that a test can load it from outside and
// read its memory use (/proc/<pid>/status). Prints "port <port> token <token>" once it
// listens; ends when its standard input closes.
//   browser_host_peer [max-event-streams]
// Commands: "echo" answers its arguments; "emit" sends the event "tick" with its arguments
// to every open event stream, then answers null.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app_config/app_config.hpp"
#include "shell/browser_host.hpp"

using namespace halvex;

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    shell::BrowserHostOptions options;
    if (argc > 1) options.limits.max_event_streams = static_cast<std::size_t>(std::atoi(argv[1]));
    shell::BrowserApp* host = nullptr;
    shell::ShellHandlers handlers;
    handlers.dispatcher = [&host](const std::string& cmd, const nlohmann::json& args, const shell::InvokeContext&,
                                  shell::ReplyFn reply) {
        if (cmd == "echo") return reply({true, args.dump()});
        if (cmd == "emit") {
            host->emit("tick", args.dump());
            return reply({true, ""});
        }
        reply({false, "Command " + cmd + " not found"});
    };
    shell::BrowserApp app(app_config::build_app_context(app_config::PAGE_ASSETS), handlers, options);
    host = &app;
    std::string error;
    if (!app.build_window(app_config::MainWindowConfig{}, error)) return 2;
    std::printf("port %d token %s\n", app.port(), app.token().c_str());
    std::fflush(stdout);
    std::thread([&app] {
        char buffer[256];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        // The peer ends as the program does: the server stops on the main thread, then the
        // process leaves at once.
        app.run_on_main([&app] {
            app.stop();
            std::fflush(stdout);
            std::_Exit(0);
        });
    }).detach();
    return app.run_event_loop();
}
