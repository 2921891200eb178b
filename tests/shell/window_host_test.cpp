// The window host for real: GTK + WebKitGTK on a private Xvfb display, the page from the
// page files, the bridge both ways, the window's size rules and the delayed reveal.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "../platform/program_run.hpp"
#include "app_config/app_config.hpp"
#include "core/second_start.hpp"
#include "core/setup_app.hpp"
#include "core/shell_handover.hpp"
#include "platform/atomic_file.hpp"
#include "private_display.hpp"
#include "shell/gtk_window_host.hpp"
#include "shell_test_support.hpp"
#include "telemetry/telemetry_types.hpp"

using namespace halvex;
using namespace halvex::shell;
using halvex::shell::testing::PrivateDisplay;
using halvex::shell::testing::pump_for;
using halvex::shell::testing::pump_until;
namespace fs = std::filesystem;

namespace {

struct Recorded {
    std::string cmd;
    nlohmann::json args;
    bool on_main;
    int dispatch_depth;  // 0: outside the library's dispatch
};

class WindowHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& display = PrivateDisplay::get();
        if (!display.ok()) GTEST_SKIP() << "no private display: " << display.error;
        ASSERT_TRUE(gtk_host_available());
        main_thread = std::this_thread::get_id();
        ASSERT_NO_FATAL_FAILURE(build_app());
    }

    // The program's window host with its page; every command is answered "not found".
    void build_app() {
        ShellHandlers handlers;
        handlers.dispatcher = [this](const std::string& cmd, const nlohmann::json& args,
                                     const shell::InvokeContext&, shell::ReplyFn reply) {
            {
                std::lock_guard lock(mutex);
                calls.push_back({cmd, args, std::this_thread::get_id() == main_thread, g_main_depth()});
            }
            reply({false, "Command " + cmd + " not found"});
        };
        handlers.window_event = [this](Window& w, WindowEvent& e) {
            if (e.kind == WindowEventKind::CloseRequested) {
                close_request_depths.push_back(g_main_depth());
                w.hide();
                e.prevent_close = true;
            }
        };
        app = build_gtk_app(app_config::build_app_context(app_config::PAGE_ASSETS), handlers);
        window = dynamic_cast<GtkWebWindow*>(app->get_window("main"));
        ASSERT_NE(window, nullptr);
    }

    // The host's own turns, as its loop takes them.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
        return shell::testing::pump_until(*app, done, limit);
    }
    void pump_for(std::chrono::milliseconds span) { shell::testing::pump_for(*app, span); }

    std::optional<Recorded> find_call(const std::string& cmd) {
        std::lock_guard lock(mutex);
        for (const auto& c : calls)
            if (c.cmd == cmd) return c;
        return std::nullopt;
    }
    bool called(const std::string& cmd) { return find_call(cmd).has_value(); }

    void run_script(const std::string& script) {
        webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }

    // The page booted: its own app_ready came through the bridge.
    void wait_for_page() {
        ASSERT_EQ(core::setup_app(*app, sidecar_channel::make_sidecar_snapshot(), services), std::nullopt);
        ASSERT_TRUE(pump_until([&] { return called("app_ready"); }, std::chrono::seconds(90)));
    }

    std::thread::id main_thread;
    std::mutex mutex;
    std::vector<Recorded> calls;
    std::vector<int> close_request_depths;  // main thread only
    std::unique_ptr<HostedApp> app;
    // Declared after the app: stopped before it goes.
    core::AppServices services;
    GtkWebWindow* window = nullptr;
};

int unique_colours(const fs::path& png) {
    std::string cmd = "convert '" + png.string() + "' -format %k info: 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    int n = -1;
    if (std::fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
    return n;
}

}  // namespace

TEST_F(WindowHostTest, MainWindowIsCreatedHiddenRevealedAndKeepsItsSizeRules) {
    GtkWindow* gtk = GTK_WINDOW(window->widget());
    EXPECT_STREQ(gtk_window_get_title(gtk), "Halvex \xE2\x80\x94 Hardware Telemetry Monitor");
    EXPECT_TRUE(gtk_widget_get_realized(window->widget()));
    EXPECT_FALSE(gtk_widget_get_mapped(window->widget()));

    ASSERT_EQ(core::setup_app(*app, sidecar_channel::make_sidecar_snapshot(), services), std::nullopt);
    // Right after the set-up the window exists, sized, but is not shown.
    EXPECT_FALSE(gtk_widget_get_mapped(window->widget()));
    EXPECT_FALSE(window->is_visible());
    int w = 0, h = 0;
    gtk_window_get_size(gtk, &w, &h);
    EXPECT_EQ(w, 1260);
    EXPECT_EQ(h, 780);

    // Shown by the page's app_ready or by the reveal 600 ms after the set-up.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window->widget()); }, std::chrono::seconds(60)));
    EXPECT_TRUE(window->is_visible());
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gtk_widget_get_allocated_width(window->widget()), 1260);
    EXPECT_EQ(gtk_widget_get_allocated_height(window->widget()), 780);

    // Not smaller than 1000 x 640, whatever is asked.
    window->set_size(500, 300);
    pump_for(std::chrono::milliseconds(300));
    EXPECT_GE(gtk_widget_get_allocated_width(window->widget()), 1000);
    EXPECT_GE(gtk_widget_get_allocated_height(window->widget()), 640);
    window->set_size(1260, 780);

    // The page's own title never replaces the window's.
    ASSERT_TRUE(pump_until([&] { return called("app_ready"); }, std::chrono::seconds(90)));
    run_script("document.title = 'Something else';");
    pump_for(std::chrono::milliseconds(200));
    EXPECT_STREQ(gtk_window_get_title(gtk), "Halvex \xE2\x80\x94 Hardware Telemetry Monitor");

    // A close request only hides it; the program's handler runs outside the library's dispatch.
    window->close();
    ASSERT_TRUE(pump_until([&] { return !window->is_visible(); }));
    EXPECT_EQ(close_request_depths, std::vector<int>{0});
    EXPECT_EQ(app->get_window("main"), window);
    window->show();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window->widget()); }));

    // A screenshot shows the page, not an empty view.
    pump_for(std::chrono::milliseconds(1500));
    // Taken into this run's own folder (another run of the same build may be taking its own),
    // then kept in the build folder for a look.
    fs::path shot = PrivateDisplay::get().home / "window_host.png";
    std::string cmd = "import -display " + PrivateDisplay::get().name + " -window root '" + shot.string() + "' 2>/dev/null";
    auto grab = std::async(std::launch::async, [&] { return std::system(cmd.c_str()); });
    ASSERT_TRUE(pump_until([&] { return grab.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_EQ(grab.get(), 0);
    int colours = unique_colours(shot);
    const fs::path kept = fs::path(HALVEX_BUILD_DIR) / "test-screenshots" / "window_host.png";
    std::error_code ec;
    fs::create_directories(kept.parent_path(), ec);
    std::ifstream taken(shot, std::ios::binary);
    (void)platform::write_file_atomically(kept, std::string(std::istreambuf_iterator<char>(taken), {}));
    EXPECT_GT(colours, 50) << "the window looks empty: " << kept;
}

// What the window manager reports about the window, delivered as GDK delivers it.
static void send_window_state(GtkWidget* widget, int state) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->window_state.changed_mask = GdkWindowState(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN);
    event->window_state.new_window_state = GdkWindowState(state);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

static void send_visibility(GtkWidget* widget, GdkVisibilityState state) {
    GdkEvent* event = gdk_event_new(GDK_VISIBILITY_NOTIFY);
    event->visibility.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->visibility.state = state;
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

// Minimised or fully covered, the page is hidden (its motions paused) but still gets the
// telemetry; shown again, it is visible at once.
TEST_F(WindowHostTest, ThePageIsHiddenWhileTheWindowCannotBeSeen) {
    ASSERT_NO_FATAL_FAILURE(wait_for_page());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window->widget()); }, std::chrono::seconds(60)));
    run_script(R"JS(
      document.addEventListener('visibilitychange', function () {
        __SHELL__.core.invoke('sight_' + document.visibilityState,
          { paused: document.documentElement.classList.contains('page-hidden') });
      });
      __SHELL__.event.listen('probe', function (e) { __SHELL__.core.invoke('probe_seen_' + e.payload.n); })
        .then(function () { __SHELL__.core.invoke('sight_ready', { state: document.visibilityState }); });
    )JS");
    ASSERT_TRUE(pump_until([&] { return called("sight_ready"); }));
    EXPECT_EQ(find_call("sight_ready")->args["state"], "visible");
    EXPECT_TRUE(window->page_on_screen());
    auto forget = [&] {
        std::lock_guard lock(mutex);
        calls.clear();
    };

    struct Step {
        const char* what;
        std::function<void()> hide, show;
    };
    GtkWidget* w = window->widget();
    const Step steps[] = {
        {"iconified", [&] { send_window_state(w, GDK_WINDOW_STATE_ICONIFIED); }, [&] { send_window_state(w, 0); }},
        {"fully covered", [&] { send_visibility(w, GDK_VISIBILITY_FULLY_OBSCURED); },
         [&] { send_visibility(w, GDK_VISIBILITY_PARTIAL); }},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        forget();
        step.hide();
        EXPECT_FALSE(window->page_on_screen());
        ASSERT_TRUE(pump_until([&] { return called("sight_hidden"); }));
        EXPECT_EQ(find_call("sight_hidden")->args["paused"], true);
        ++n;
        app->emit("probe", "{\"n\":" + std::to_string(n) + "}");
        ASSERT_TRUE(pump_until([&] { return called("probe_seen_" + std::to_string(n)); }))
            << "events still reach the hidden page";
        step.show();
        EXPECT_TRUE(window->page_on_screen());
        ASSERT_TRUE(pump_until([&] { return called("sight_visible"); }));
        EXPECT_EQ(find_call("sight_visible")->args["paused"], false);
    }
}

// Feed readings sent while the window is iconified wait and reach the page complete and in
// order: ahead of a command reply (which goes at once), when the window is seen again, or
// once the limit of held readings is reached.
TEST_F(WindowHostTest, FeedReadingsWaitForAHiddenPageAndArriveCompleteAndInOrder) {
    // No telemetry loop here: the only readings are the test's own.
    window->show();
    ASSERT_TRUE(pump_until([&] { return called("app_ready") && window->page_on_screen(); }));
    run_script(R"JS(
      window.__readings = [];
      __SHELL__.event.listen('reading', function (e) { window.__readings.push(e.payload.n); })
        .then(function () { __SHELL__.core.invoke('readings_ready'); });
    )JS");
    ASSERT_TRUE(pump_until([&] { return called("readings_ready"); }));
    int sent = 0;
    auto send_readings = [&](int count) {
        for (int i = 0; i < count; ++i) app->emit_feed("reading", "{\"n\":" + std::to_string(++sent) + "}");
    };
    auto expected_up_to = [](int last) {
        nlohmann::json all = nlohmann::json::array();
        for (int n = 1; n <= last; ++n) all.push_back(n);
        return all;
    };
    // What the page holds, asked through the bridge: the reply to the question brings the held
    // readings along, so each question is asked once more to see what the reply brought.
    int asked = 0;
    auto page_readings = [&] {
        const std::string name = "readings_" + std::to_string(++asked);
        run_script("__SHELL__.core.invoke('" + name +
                   "', { got: window.__readings }).catch(function () { __SHELL__.core.invoke('" + name +
                   "_answered'); });");
        EXPECT_TRUE(pump_until([&] { return called(name + "_answered"); })) << "the reply reaches the page";
        auto call = find_call(name);
        return call ? call->args["got"] : nlohmann::json();
    };

    send_readings(2);
    EXPECT_EQ(window->held_feed_readings(), 0u) << "seen: readings go at once";
    EXPECT_EQ(page_readings(), expected_up_to(2));

    send_window_state(window->widget(), GDK_WINDOW_STATE_ICONIFIED);
    ASSERT_FALSE(window->page_on_screen());
    send_readings(3);
    EXPECT_EQ(window->held_feed_readings(), 3u);
    EXPECT_EQ(page_readings(), expected_up_to(2)) << "the hidden page has not taken them yet";
    EXPECT_EQ(window->held_feed_readings(), 0u) << "the reply took them along";
    EXPECT_EQ(page_readings(), expected_up_to(5)) << "ahead of the reply, in order";

    send_readings(2);
    app->emit_feed("reading", "{\"n\":");  // broken: dropped alone, the others still arrive
    send_readings(2);
    EXPECT_EQ(window->held_feed_readings(), 5u);
    send_window_state(window->widget(), 0);
    ASSERT_TRUE(window->page_on_screen());
    EXPECT_EQ(window->held_feed_readings(), 0u);
    EXPECT_EQ(page_readings(), expected_up_to(9)) << "seen again: every missed reading, in order";

    // Hidden for long: at the limit the page takes what waited, without being shown.
    send_window_state(window->widget(), GDK_WINDOW_STATE_ICONIFIED);
    send_readings(static_cast<int>(HELD_FEED_READINGS) + 1);
    EXPECT_EQ(window->held_feed_readings(), 1u);
    EXPECT_EQ(page_readings(), expected_up_to(sent - 1));
    EXPECT_EQ(page_readings(), expected_up_to(sent));
}

TEST_F(WindowHostTest, BridgeCallsReachTheDispatcherOnTheGtkThread) {
    ASSERT_NO_FATAL_FAILURE(wait_for_page());
    auto ready = find_call("app_ready");
    EXPECT_TRUE(ready->on_main);
    EXPECT_EQ(ready->dispatch_depth, 0) << "the bridge call ran inside the library's dispatch";
    EXPECT_TRUE(ready->args.is_object());
    run_script("__SHELL__.core.invoke('probe_args', {fanId: 'all', speed: 40});");
    ASSERT_TRUE(pump_until([&] { return called("probe_args"); }));
    EXPECT_EQ(find_call("probe_args")->args, (nlohmann::json{{"fanId", "all"}, {"speed", 40}}));
    // The error text of a command reaches the page's promise.
    run_script(
        "__SHELL__.core.invoke('no_such').catch(function (e) { __SHELL__.core.invoke('saw_error', {text: e}); });");
    ASSERT_TRUE(pump_until([&] { return called("saw_error"); }));
    EXPECT_EQ(find_call("saw_error")->args["text"], "Command no_such not found");
}

TEST_F(WindowHostTest, EventsFromAnyThreadReachEveryListenerEvenWhenOneThrows) {
    ASSERT_NO_FATAL_FAILURE(wait_for_page());
    run_script(R"JS(
      __SHELL__.event.listen('probe', function () { throw new Error('listener fails'); })
        .then(function () {
          return __SHELL__.event.listen('probe', function (e) {
            __SHELL__.core.invoke('probe_seen', { event: e.event, payload: e.payload });
          });
        })
        .then(function () { __SHELL__.core.invoke('probe_ready'); });
    )JS");
    ASSERT_TRUE(pump_until([&] { return called("probe_ready"); }));
    std::thread([&] { app->emit("probe", R"({"n":7,"text":"<\/script>"})"); }).join();
    ASSERT_TRUE(pump_until([&] { return called("probe_seen"); }));
    auto seen = find_call("probe_seen");
    EXPECT_EQ(seen->args["event"], "probe");
    EXPECT_EQ(seen->args["payload"], (nlohmann::json{{"n", 7}, {"text", "</script>"}}));
    EXPECT_TRUE(seen->on_main);
}

TEST_F(WindowHostTest, BadBridgeInputIsAnsweredOrDroppedAndNeverDispatched) {
    ASSERT_NO_FATAL_FAILURE(wait_for_page());
    run_script(R"JS(
      var big = 'x'.repeat(1100000);
      __SHELL__.core.invoke('too_big', { blob: big }).catch(function (e) {
        __SHELL__.core.invoke('big_refused', { text: e });
      });
      window.webkit.messageHandlers.halvex.postMessage({ nonce: 'forged', id: 1, message: '{"cmd":"forged"}' });
      window.webkit.messageHandlers.halvex.postMessage('{"cmd":"raw"}');
      __SHELL__.core.invoke('').catch(function (e) { __SHELL__.core.invoke('empty_refused', { text: e }); });
    )JS");
    ASSERT_TRUE(pump_until([&] { return called("big_refused") && called("empty_refused"); }));
    EXPECT_EQ(find_call("big_refused")->args["text"], "Bridge message rejected: larger than 1048576 bytes");
    EXPECT_EQ(find_call("empty_refused")->args["text"], "command name must be a non-empty string");
    pump_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(called("too_big"));
    EXPECT_FALSE(called("forged"));
    EXPECT_FALSE(called("raw"));
}

TEST_F(WindowHostTest, NavigationAwayAndNewWindowsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(wait_for_page());
    const std::string before = webkit_web_view_get_uri(window->view());
    EXPECT_EQ(before.rfind("halvex://app/", 0), 0u) << before;
    run_script(R"JS(
      var opened = window.open('https://example.com/', '_blank');
      __SHELL__.core.invoke('opened', { isNull: opened === null });
      location.href = 'https://example.com/';
    )JS");
    ASSERT_TRUE(pump_until([&] { return called("opened"); }));
    EXPECT_EQ(find_call("opened")->args["isNull"], true);
    pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(window->view())), before);
    // Still our page, still answering.
    run_script("__SHELL__.core.invoke('still_here');");
    ASSERT_TRUE(pump_until([&] { return called("still_here"); }));
}

TEST_F(WindowHostTest, LocalStorageIsKeptBetweenRuns) {
    // The first run stores a key; a later run on the same data folder reads it back.
    run_script("localStorage.setItem('halvex-accent', 'purple'); __SHELL__.core.invoke('stored');");
    ASSERT_TRUE(pump_until([&] {
        if (!called("stored")) run_script("localStorage.setItem('halvex-accent', 'purple'); __SHELL__.core.invoke('stored');");
        pump_for(std::chrono::milliseconds(50));
        return called("stored");
    }));
    services.stop();
    app.reset();
    shell::testing::pump_between_hosts_for(std::chrono::milliseconds(1000));
    {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    ShellHandlers handlers;
    handlers.dispatcher = [this](const std::string& cmd, const nlohmann::json& args, const shell::InvokeContext&,
                                 shell::ReplyFn reply) {
        {
            std::lock_guard lock(mutex);
            calls.push_back({cmd, args, true, g_main_depth()});
        }
        reply({true, "null"});
    };
    app = build_gtk_app(app_config::build_app_context(app_config::PAGE_ASSETS), handlers);
    window = dynamic_cast<GtkWebWindow*>(app->get_window("main"));
    ASSERT_NE(window, nullptr);
    const std::string read = "__SHELL__.core.invoke('read', {value: localStorage.getItem('halvex-accent')});";
    ASSERT_TRUE(pump_until([&] {
        if (!called("read")) run_script(read);
        pump_for(std::chrono::milliseconds(50));
        return called("read");
    }));
    EXPECT_EQ(find_call("read")->args["value"], "purple");
}

// Painted in software (no GPU), the page is asked to stand still: after an update nothing loops
// and nothing eases, the new values are there at once. With a GPU it moves as designed, unless
// the desktop has its animations off. Each case is a fresh program window on the same display.
TEST_F(WindowHostTest, ThePageStandsStillWhenPaintedInSoftwareOrTheDesktopHasNoAnimations) {
    struct Case {
        const char* renderer;
        gboolean desktop_animations;
        bool still;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", TRUE, true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", TRUE, false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", FALSE, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + (c.desktop_animations ? ", desktop animations on" : ", off"));
        services.stop();
        app.reset();
        shell::testing::pump_between_hosts_for(std::chrono::milliseconds(300));
        {
            std::lock_guard lock(mutex);
            calls.clear();
        }
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", c.desktop_animations, nullptr);
        setenv("HALVEX_GL_RENDERER", c.renderer, 1);
        ASSERT_NO_FATAL_FAILURE(build_app());
        unsetenv("HALVEX_GL_RENDERER");
        // No telemetry loop here: the only readings are the test's own.
        window->show();
        ASSERT_TRUE(pump_until([&] { return called("app_ready") && window->page_on_screen(); }));

        // Every transition the update starts, seen as it starts (under load it may be over by
        // the time the page is asked).
        const std::string listening = "listening_" + std::to_string(n + 1);
        run_script(R"JS(
          window.__eased = [];
          document.addEventListener('transitionrun', function (e) {
            var node = e.target;
            window.__eased.push((node.id ? '#' + node.id : String(node.getAttribute('class')).split(' ')[0]) + ' ' +
              e.propertyName);
          });
          __SHELL__.core.invoke(')JS" + listening + R"JS(');
        )JS");
        ASSERT_TRUE(pump_until([&] { return called(listening); }));
        for (float load : {12.0f, 87.0f}) {
            telemetry::TelemetryPayload payload;
            payload.cpu.total_load = load;
            app->emit("telemetry-update", telemetry::telemetry_payload_to_json(payload));
        }
        // Looked at in the frame after the one that shows the last update.
        const std::string name = "motion_" + std::to_string(++n);
        run_script(R"JS(
          requestAnimationFrame(function () { requestAnimationFrame(function () {
            var motions = document.getAnimations().filter(function (a) { return a.playState === 'running'; })
              .map(function (a) {
                var node = a.effect.target;
                return (node.id ? '#' + node.id : String(node.getAttribute('class')).split(' ')[0]) + ' ' +
                  (a.transitionProperty || a.animationName);
              });
            __SHELL__.core.invoke(')JS" + name + R"JS(', {
              reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
              visible: document.visibilityState,
              bar: document.getElementById('cpu-total-bar').style.width,
              barEase: getComputedStyle(document.getElementById('cpu-total-bar')).transitionDuration,
              motions: motions.concat(window.__eased)
            });
          }); });
        )JS");
        ASSERT_TRUE(pump_until([&] { return called(name); }));
        const auto seen = find_call(name)->args;
        EXPECT_EQ(seen["visible"], "visible");
        EXPECT_EQ(seen["bar"], "87%") << "the value is there either way";
        EXPECT_EQ(seen["reduced"], c.still);
        const auto& motions = seen["motions"];
        auto moving = [&](const std::string& what) {
            return std::find(motions.begin(), motions.end(), what) != motions.end();
        };
        if (c.still) {
            EXPECT_EQ(motions, nlohmann::json::array()) << "nothing runs";
            EXPECT_EQ(seen["barEase"], "0s");
        } else {
            EXPECT_TRUE(moving("#cpu-total-bar width")) << motions.dump();
            EXPECT_TRUE(moving("status-indicator pulse")) << motions.dump();
            EXPECT_EQ(seen["barEase"], "0.35s");
        }
    }
}

namespace {

// A small window manager on the test's display for as long as it lives: minimising takes effect
// only under one. Ready once it has announced itself on the root window.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) : display_(display) {
        const std::string display_env = "DISPLAY=" + display, home_env = "HOME=" + PrivateDisplay::get().home.string();
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", display_env.c_str(), home_env.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "openbox", &actions, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool announced() const {
        const std::string cmd = "xprop -display " + display_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return false;
        char line[256] = {};
        const bool found = std::fgets(line, sizeof line, p) && std::strstr(line, "window id #");
        pclose(p);
        return found;
    }
    bool started() const { return pid_ > 0; }

private:
    std::string display_;
    pid_t pid_ = -1;
};

}  // namespace

// Here there is no session bus, so no tray: a close request minimises the window, which stays in
// the desktop's window list. A second start of the real program, in this process's world, brings
// it forward (what the tray's "show" does) and ends with the line that says so. The app is the
// program's own: its handlers, its set-up and its answer to later starts.
TEST_F(WindowHostTest, WithoutATrayACloseMinimisesAndASecondStartBringsTheWindowForward) {
    WindowManager manager(PrivateDisplay::get().name);
    ASSERT_TRUE(manager.started()) << "openbox is not available";
    shell::InstanceClaim claim = shell::claim_instance(shell::instance_channels(app_config::app_config().identifier));
    ASSERT_EQ(claim.kind, shell::InstanceClaim::Kind::First) << claim.error;
    services.stop();
    app.reset();
    app = build_gtk_app(app_config::build_app_context(app_config::PAGE_ASSETS),
                        core::assemble_shell(sidecar_channel::make_sidecar_snapshot(), services));
    window = dynamic_cast<GtkWebWindow*>(app->get_window("main"));
    ASSERT_NE(window, nullptr);
    core::answer_later_starts(*claim.first, *app);
    ASSERT_TRUE(pump_until([&] { return manager.announced(); }, std::chrono::seconds(60)));
    ASSERT_EQ(app->handlers().setup(*app), std::nullopt);
    EXPECT_FALSE(services.tray);
    GtkWidget* widget = window->widget();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(widget); }, std::chrono::seconds(60)));
    auto state = [&] { return gdk_window_get_state(gtk_widget_get_window(widget)); };

    window->close();
    ASSERT_TRUE(pump_until([&] { return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0; })) << "minimised";
    EXPECT_TRUE(window->is_visible()) << "not hidden: the desktop's window list still holds it";
    EXPECT_EQ(app->get_window("main"), window) << "and the window stays";

    test::TempTree tree;
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR"), bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    test::ProgramRun later = test::start_program(
        tree, fs::path(HALVEX_BUILD_DIR) / "halvex", {}, tree.root(), "later",
        {"XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=" + bus, "DISPLAY=" + PrivateDisplay::get().name,
         "HALVEX_SHELL="});
    int status = 0;
    ASSERT_TRUE(pump_until([&] { return waitpid(later.pid, &status, WNOHANG) == later.pid; }))
        << "a second Halvex runs: " << later.stdout_text() << later.stderr_text();
    later.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(later.stdout_text(), "[Halvex] Halvex is already running: its window has been brought forward.\n");
    ASSERT_TRUE(pump_until([&] { return (state() & GDK_WINDOW_STATE_ICONIFIED) == 0; })) << "unminimised";
    ASSERT_TRUE(pump_until([&] { return (state() & GDK_WINDOW_STATE_FOCUSED) != 0; })) << "focused";
    EXPECT_TRUE(window->is_visible());
}
