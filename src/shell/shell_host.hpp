#pragma once
// What both hosts (GTK window, browser) share: the program's handlers, the async runtime,
// the main loop and the work posted to the main thread, the page files decompressed on first
// use, and one command call carried to the dispatcher on the main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "app_config/app_config.hpp"
#include "shell/command_reply.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/shell_app.hpp"
#include "shell/shell_events.hpp"

namespace halvex::shell {

using Dispatcher = CommandHandler;

// The program's parts, registered with the shell before it is built.
struct ShellHandlers {
    std::function<void(Window&, WindowEvent&)> window_event;
    // Runs once on the main thread when the loop starts; an error text fails the start.
    std::function<std::optional<std::string>(App&)> setup;
    std::function<void(App&, RunEvent&)> run_event;
    Dispatcher dispatcher;
    // Commands a host answers however many calls already wait for their replies (the exit).
    std::function<bool(const std::string& command)> always_admitted;
};

// The page files, decompressed on first use and then kept.
class ServedAssets {
public:
    explicit ServedAssets(const app_config::PageAssets& assets) : assets_(assets) {}
    // nullptr when no page file has that path (or it does not decompress).
    std::shared_ptr<const std::string> get(std::string_view path);

private:
    const app_config::PageAssets& assets_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> cache_;
};

class HostedApp : public App {
public:
    HostedApp(app_config::AppContext context, ShellHandlers handlers);
    ~HostedApp() override;

    // Any thread. The work runs on the main thread, in the order posted, between two turns of
    // the main loop (or, while the main thread waits in a loop nested in other work, in that
    // loop's turn).
    void run_on_main(std::function<void()> fn) override;
    AsyncRuntime& runtime() override { return *runtime_; }
    const app_config::IconImage* default_window_icon() const override;

    const app_config::AppContext& context() const { return context_; }
    const app_config::AppContext* app_context() const override { return &context_; }
    const ShellHandlers& handlers() const { return handlers_; }
    ServedAssets& assets() { return assets_; }
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Carries one page call to the dispatcher; must run on the main thread. reply is
    // called exactly once, also when the dispatcher throws.
    void dispatch(const std::string& cmd, const nlohmann::json& args, Window* window, ReplyFn reply);
    // Gives a window event to the program's handler (main thread); answers whether the
    // handler prevented the close.
    bool window_event(Window& window, WindowEventKind kind);

    // Runs the setup hook once the loop runs, then the loop for the rest of the process: the
    // program leaves from inside it (its exit command, the tray, a signal). A setup hook that
    // fails ends the loop, and its error is thrown. Should the loop end otherwise, the exit
    // events are run and 0 is answered.
    int run_event_loop();
    // One turn of the main loop (waiting for an event when may_block), then the work posted to
    // the main thread; the loop of run_event_loop, and of tests that drive the loop themselves.
    // Main thread. Answers whether the turn dispatched an event or ran posted work.
    bool iterate(bool may_block);

private:
    app_config::AppContext context_;
    ShellHandlers handlers_;
    ServedAssets assets_;
    std::unique_ptr<AsyncRuntime> runtime_;
    std::thread::id main_thread_;
    static gboolean on_posted_work(gint fd, GIOCondition condition, gpointer self);
    bool run_posted_work();

    MainThreadQueue posted_;
    guint posted_watch_ = 0;
    // Main thread only: iterate() is inside the library's turn (posted work then waits for the
    // turn to end), and the loop is to end.
    bool in_turn_ = false;
    bool quit_ = false;
    std::optional<std::string> setup_error_;
};

}  // namespace halvex::shell
