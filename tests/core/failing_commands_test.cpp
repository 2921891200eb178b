// A command whose work throws is answered with its error and logged, ends nothing, and the
// next command on the same thread or worker is answered: on the command thread, the lighting
// command thread, the shell's main thread and the async runtime's workers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "../platform/scoped_panic_hook.hpp"
#include "argb/argb_state.hpp"
#include "command_test_support.hpp"

using halvex::shell::CommandReply;
using halvex::test::call;
using nlohmann::json;

namespace {

// Where each path's failure comes from: the process's lighting services (the state lookup and the
// push to the hardware), the calling window and the application handle.
struct Failures {
    std::function<void()> effect_engine;  // get_argb_state's lookup, on the command thread
    std::function<void()> push;           // a lighting setter's push, on the lighting thread
    std::function<void()> window;         // a window command's body, on the main thread
    std::function<void()> app_context;    // an update command's body, on a runtime worker
    void clear() { *this = {}; }
};

class FailingWindow : public halvex::test::FakeWindow {
public:
    explicit FailingWindow(Failures& failures) : failures_(failures) {}
    bool minimize() override {
        if (failures_.window) failures_.window();
        return FakeWindow::minimize();
    }

private:
    Failures& failures_;
};

class FailingApp : public halvex::test::FakeApp {
public:
    explicit FailingApp(Failures& failures) : failures_(failures) {}
    const halvex::app_config::AppContext* app_context() const override {
        if (failures_.app_context) failures_.app_context();
        return nullptr;
    }

private:
    Failures& failures_;
};

// The process's lighting state built and held, its services no-ops unless a failure is armed.
struct LightingWithFailures {
    halvex::argb::ArgbServices saved = halvex::argb::process_argb_services();
    explicit LightingWithFailures(Failures& failures) {
        auto& services = halvex::argb::process_argb_services();
        services = {};
        services.ensure_effect_engine = [&failures] {
            if (failures.effect_engine) failures.effect_engine();
        };
        services.push_state_to_hardware = [&failures](const halvex::argb_records::ArgbState&) {
            if (failures.push) failures.push();
        };
        auto& statics = halvex::argb::argb_statics();
        *statics.ARGB_STATE.lock() = halvex::argb_records::ArgbState{};
        statics.ARGB_STATE_BUILT.store(true);
    }
    ~LightingWithFailures() {
        auto& statics = halvex::argb::argb_statics();
        statics.ARGB_STATE_BUILT.store(false);
        statics.ARGB_STATE.lock()->reset();
        halvex::argb::process_argb_services() = saved;
    }
};

// One path: the failure armed, the command that meets it and what its caller gets, then a
// command that runs on the same thread or worker.
struct FailingPath {
    const char* path;
    std::function<void()> Failures::*failure;
    std::function<void()> thrown;
    const char* command;
    json args;
    std::string error;
    const char* next;
    json next_args;
    bool next_ok;
    std::string next_reply_start;  // how its reply begins
};

void PrintTo(const FailingPath& p, std::ostream* os) { *os << p.path; }

class FailingCommands : public testing::TestWithParam<FailingPath> {};

const json kGlobalConfig = {{"syncAll", true}, {"mode", "static"}, {"color", "#112233"}, {"brightness", 1}, {"speed", 5}};

}  // namespace

TEST_P(FailingCommands, AThrowingCommandIsAnsweredWithItsErrorAndTheNextCommandOnItsPathRuns) {
    const FailingPath& c = GetParam();
    std::atomic<int> fatal_reports{0};
    halvex::test::ScopedPanicHook hook([&] { ++fatal_reports; });
    Failures failures;
    LightingWithFailures lighting(failures);
    FailingApp app(failures);
    FailingWindow window(failures);
    const halvex::shell::InvokeContext ctx{&app, &window};

    failures.*c.failure = c.thrown;
    testing::internal::CaptureStderr();
    const CommandReply failed = call(c.command, c.args, ctx);
    const std::string logged = testing::internal::GetCapturedStderr();
    failures.clear();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, c.error);
    EXPECT_NE(logged.find("[Halvex] Command " + std::string(c.command) + " failed: " + c.error + "\n"), std::string::npos)
        << logged;

    const CommandReply next = call(c.next, c.next_args, ctx);
    EXPECT_EQ(next.ok, c.next_ok) << next.body;
    EXPECT_EQ(next.body.substr(0, c.next_reply_start.size()), c.next_reply_start) << next.body;
    // A command's failure is its own: the program's stop sequence never ran.
    EXPECT_EQ(fatal_reports.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachPath, FailingCommands,
    testing::Values(
        FailingPath{"CommandThread", &Failures::effect_engine,
                    [] { throw std::runtime_error("the effect engine could not be started"); }, "get_argb_state",
                    json::object(), "the effect engine could not be started", "get_poll_rate", json::object(), true, ""},
        FailingPath{"LightingThread", &Failures::push, [] { throw 42; }, "set_argb_global_config", kGlobalConfig,
                    "an exception of unknown type", "set_argb_device_config",
                    {{"deviceId", "none"}, {"color", "#445566"}}, true, "{"},
        FailingPath{"MainThread", &Failures::window, [] { throw std::string("no window system"); }, "minimize_window",
                    json::object(), "an exception of unknown type", "minimize_window", json::object(), true, "null"},
        FailingPath{"RuntimeWorker", &Failures::app_context,
                    [] { throw std::runtime_error("the application context is gone"); }, "check_app_update",
                    json::object(), "the application context is gone", "check_app_update", json::object(), false,
                    "Updater initialization error: the application context is not available"}),
    [](const testing::TestParamInfo<FailingPath>& info) { return std::string(info.param.path); });
