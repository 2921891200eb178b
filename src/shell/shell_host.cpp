#include "shell/shell_host.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <future>
#include <iostream>

#include "shell/async_runtime.hpp"

namespace halvex::shell {

std::shared_ptr<const std::string> ServedAssets::get(std::string_view path) {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(std::string(path)); it != cache_.end()) return it->second;
    const app_config::PageAsset* asset = assets_.find(path);
    if (!asset) return nullptr;
    auto bytes = app_config::decompress_asset(*asset);
    if (!bytes) return nullptr;
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    cache_.emplace(std::string(path), shared);
    return shared;
}

HostedApp::HostedApp(app_config::AppContext context, ShellHandlers handlers)
    : context_(std::move(context)),
      handlers_(std::move(handlers)),
      assets_(*context_.assets),
      runtime_(std::make_unique<AsyncRuntime>(4)),
      main_thread_(std::this_thread::get_id()),
      posted_watch_(g_unix_fd_add(posted_.wake_fd(), G_IO_IN, &HostedApp::on_posted_work, this)) {}

HostedApp::~HostedApp() {
    runtime_->stop();
    g_source_remove(posted_watch_);
}

const app_config::IconImage* HostedApp::default_window_icon() const {
    return context_.default_window_icon ? &*context_.default_window_icon : nullptr;
}

void HostedApp::run_on_main(std::function<void()> fn) { posted_.post(std::move(fn)); }

// The library's side of the hand-over only wakes the loop: the work runs when iterate() has
// left the library's turn, with none of the library's frames under it. Only a loop nested in
// other work (the library's or ours), which iterate() does not drive, runs it from here.
gboolean HostedApp::on_posted_work(gint, GIOCondition, gpointer self) {
    auto* app = static_cast<HostedApp*>(self);
    if (!app->in_turn_ || g_main_depth() > 1) app->run_posted_work();
    return G_SOURCE_CONTINUE;
}

// What was posted before this started, one at a time and in order (a loop nested in one of
// them goes on with the next); what those post waits for the next turn.
bool HostedApp::run_posted_work() {
    std::size_t waiting = posted_.pending();
    bool ran = false;
    for (; waiting > 0; --waiting) {
        auto work = posted_.next();
        if (!work) break;
        ran = true;
        (*work)();
    }
    return ran;
}

bool HostedApp::iterate(bool may_block) {
    in_turn_ = true;
    const bool dispatched = g_main_context_iteration(nullptr, may_block);
    in_turn_ = false;
    const bool ran = run_posted_work();
    return dispatched || ran;
}

void HostedApp::dispatch(const std::string& cmd, const nlohmann::json& args, Window* window, ReplyFn reply) {
    auto once = std::make_shared<std::once_flag>();
    auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
    ReplyFn answer = [once, shared_reply](CommandReply r) {
        std::call_once(*once, [&] { (*shared_reply)(std::move(r)); });
    };
    if (!handlers_.dispatcher) {
        answer({false, "Command " + cmd + " not found"});
        return;
    }
    try {
        handlers_.dispatcher(cmd, args, InvokeContext{this, window}, answer);
    } catch (const std::exception& e) {
        std::cerr << "[Halvex] Command " << cmd << " failed: " << e.what() << "\n";
        answer({false, e.what()});
    } catch (...) {
        std::cerr << "[Halvex] Command " << cmd << " failed\n";
        answer({false, "Command " + cmd + " failed"});
    }
}

bool HostedApp::window_event(Window& window, WindowEventKind kind) {
    WindowEvent event{kind, false};
    if (handlers_.window_event) handlers_.window_event(window, event);
    return event.prevent_close;
}

int HostedApp::run_event_loop() {
    run_on_main([this] {
        if (handlers_.setup) setup_error_ = handlers_.setup(*this);
        if (setup_error_) quit_ = true;
    });
    while (!quit_) iterate(true);
    if (setup_error_) throw std::runtime_error("the set-up hook failed: " + *setup_error_);
    for (RunEventKind kind : {RunEventKind::ExitRequested, RunEventKind::Exit}) {
        RunEvent event{kind};
        if (handlers_.run_event) handlers_.run_event(*this, event);
    }
    return 0;
}

}  // namespace halvex::shell
