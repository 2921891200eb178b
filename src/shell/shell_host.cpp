#include "shell/shell_host.hpp"

#include <glib.h>

#include <future>
#include <iostream>

#include "platform/thread_handover.hpp"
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
      main_thread_(std::this_thread::get_id()) {}

HostedApp::~HostedApp() {
    runtime_->stop();
    if (loop_) g_main_loop_unref(loop_);
}

const app_config::IconImage* HostedApp::default_window_icon() const {
    return context_.default_window_icon ? &*context_.default_window_icon : nullptr;
}

void HostedApp::run_on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>([alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
    // GLib hands the function to the main thread under a lock of its own.
    platform::handed_over(boxed);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            platform::taken_over(data);
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) {
            platform::taken_over(data);
            delete static_cast<std::function<void()>*>(data);
        });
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
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    run_on_main([this] {
        if (handlers_.setup) setup_error_ = handlers_.setup(*this);
        if (setup_error_) g_main_loop_quit(loop_);
    });
    g_main_loop_run(loop_);
    if (setup_error_) throw std::runtime_error("the set-up hook failed: " + *setup_error_);
    for (RunEventKind kind : {RunEventKind::ExitRequested, RunEventKind::Exit}) {
        RunEvent event{kind};
        if (handlers_.run_event) handlers_.run_event(*this, event);
    }
    return 0;
}

}  // namespace halvex::shell
