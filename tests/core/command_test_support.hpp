#pragma once
// Shared pieces of the command tests: a recording window, an application with a real async
// runtime, a temporary folder, and a synchronous call of the dispatcher.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/invoke_handler.hpp"
#include "shell/async_runtime.hpp"
#include "shell/shell_app.hpp"

namespace halvex::test {

class FakeWindow : public shell::Window {
public:
    std::vector<std::string> calls;
    std::vector<std::thread::id> call_threads;  // the thread each call ran on
    bool maximized = false;
    bool visible = false;
    bool fail_all = false;  // every operation answers false, as for a window that is gone

    std::string label() const override { return "main"; }
    bool show() override { return record("show", [&] { visible = true; }); }
    bool hide() override { return record("hide", [&] { visible = false; }); }
    bool minimize() override { return record("minimize", [] {}); }
    bool unminimize() override { return record("unminimize", [] {}); }
    bool maximize() override { return record("maximize", [&] { maximized = true; }); }
    bool unmaximize() override { return record("unmaximize", [&] { maximized = false; }); }
    bool set_focus() override { return record("set_focus", [] {}); }
    bool center() override { return record("center", [] {}); }
    bool set_size(double, double) override { return record("set_size", [] {}); }
    bool close() override { return record("close", [] {}); }
    bool is_visible() const override { return visible; }
    bool is_maximized() const override { return maximized; }

private:
    template <typename F>
    bool record(const char* name, F apply) {
        calls.emplace_back(name);
        call_threads.push_back(std::this_thread::get_id());
        if (fail_all) return false;
        apply();
        return true;
    }
};

class FakeApp : public shell::App {
public:
    FakeWindow window;
    shell::AsyncRuntime rt{2};

    shell::Window* get_window(const std::string& label) override { return label == "main" ? &window : nullptr; }
    void emit(const std::string&, const std::string&) override {}
    void run_on_main(std::function<void()> fn) override { fn(); }
    shell::AsyncRuntime& runtime() override { return rt; }
};

// Calls the dispatcher from the calling page ctx and waits for its one reply (the long commands
// answer from a worker).
inline shell::CommandReply call(const std::string& command, const nlohmann::json& args, const shell::InvokeContext& ctx) {
    auto promise = std::make_shared<std::promise<shell::CommandReply>>();
    auto future = promise->get_future();
    auto replies = std::make_shared<std::atomic<int>>(0);
    // Shared with the reply, which may come after a caller that gave up on it.
    core::invoke_handler(command, args, ctx, [promise, replies](shell::CommandReply r) {
        if (++*replies == 1) promise->set_value(std::move(r));
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "<no reply>"};
    return future.get();
}

// The same from the main window of app (none without one).
inline shell::CommandReply call(const std::string& command, const nlohmann::json& args, FakeApp* app = nullptr) {
    return call(command, args, shell::InvokeContext{app, app ? &app->window : nullptr});
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "halvex-cmd-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace halvex::test
