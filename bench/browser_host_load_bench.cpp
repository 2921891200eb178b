// One page call through the browser host (POST /__shell/invoke on a kept-alive connection,
// dispatched on the main loop and answered), idle and under hostile load: 300 slow peers
// that drip a header line every 2 s and 200 open event streams.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <memory>
#include <thread>
#include <vector>

#include "app_config/app_config.hpp"
#include "shell/browser_host.hpp"
#include "../tests/loopback_http/raw_http.hpp"
#include "../tests/loopback_http/slow_peers.hpp"
#include "../tests/shell/bridge_requests.hpp"

using namespace halvex;
using namespace halvex::loopback_http::testing;
using namespace halvex::shell::testing;

namespace {

// The host with an echo command and its main loop on a thread of its own.
struct LoadedHost {
    explicit LoadedHost(bool loaded) {
        shell::ShellHandlers handlers;
        handlers.dispatcher = [](const std::string&, const nlohmann::json& args, const shell::InvokeContext&,
                                 shell::ReplyFn reply) { reply({true, args.dump()}); };
        shell::BrowserHostOptions options;
        options.limits.max_event_streams = 200;
        app = std::make_unique<shell::BrowserApp>(app_config::build_app_context(app_config::PAGE_ASSETS), handlers,
                                                  options);
        loop = g_main_loop_new(nullptr, FALSE);
        loop_thread = std::thread([this] { g_main_loop_run(loop); });
        if (!loaded) return;
        slow = std::make_unique<SlowPeers>(app->port(), 300, call_opening(app->port()));
        for (int i = 0; i < 200; ++i) {
            Socket s(connect_loopback(app->port()));
            send_text(s.fd, events_text(app->port(), app->token()));
            std::string seen;
            read_until(s.fd, seen, [](const std::string& d) { return d.find(": connected") != std::string::npos; });
            streams.push_back(std::move(s));
        }
        while (slow->rounds() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~LoadedHost() {
        slow.reset();
        streams.clear();
        app->stop();
        g_main_loop_quit(loop);
        loop_thread.join();
        g_main_loop_unref(loop);
    }

    std::unique_ptr<shell::BrowserApp> app;
    GMainLoop* loop = nullptr;
    std::thread loop_thread;
    std::unique_ptr<SlowPeers> slow;
    std::vector<Socket> streams;
};

void BM_BrowserHostCall(benchmark::State& state) {
    LoadedHost host(state.range(0) != 0);
    Socket s(connect_loopback(host.app->port()));
    const std::string request = post_text(host.app->port(), host.app->token(), R"({"cmd":"echo","args":{"n":1}})");
    for (auto _ : state) {
        send_text(s.fd, request);
        RawAnswer answer = read_answer(s.fd);
        if (answer.status != 200) {
            state.SkipWithError("a call was not answered");
            break;
        }
    }
}

}  // namespace

// Argument: 0 idle, 1 under 300 slow peers and 200 event streams.
BENCHMARK(BM_BrowserHostCall)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
