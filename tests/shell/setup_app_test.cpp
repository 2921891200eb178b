// The set-up hook: tray items and handlers, the main window's size and place, the
// delayed reveal.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app_config/app_config.hpp"
#include "core/setup_app.hpp"
#include "shell/browser_host.hpp"
#include "shell_test_support.hpp"

using namespace halvex;
using namespace halvex::shell;
using halvex::shell::testing::pump_for;
using halvex::shell::testing::pump_until;

namespace {

// A tray host that counts each build call. When fail_with is set it returns that error and keeps
// no spec; otherwise it stores the spec and returns nullopt for success. The tests then read the
// stored spec to see exactly what build_tray handed over.
class FakeTrayHost : public TrayHost {
public:
    std::optional<std::string> build(TrayIconSpec s) override {
        ++builds;
        if (fail_with) return fail_with;
        spec = std::move(s);
        return std::nullopt;
    }
    std::optional<std::string> fail_with;
    std::optional<TrayIconSpec> spec;
    int builds = 0;
};

// A window that records the operations made on it.
class RecordingWindow : public Window {
public:
    std::string label() const override { return "main"; }
    // The second argument of op is ignored, so the assignment here and in hide only serves to
    // update visible. The show and hide paths in the click tests rely on that flag.
    bool show() override { return op("show", visible = true); }
    bool hide() override { return op("hide", !(visible = false)); }
    bool minimize() override { return op("minimize"); }
    bool unminimize() override { return op("unminimize"); }
    bool maximize() override { return op("maximize"); }
    bool unmaximize() override { return op("unmaximize"); }
    bool set_focus() override { return op("set_focus"); }
    bool center() override { return op("center"); }
    bool set_size(double w, double h) override {
        return op("set_size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
    }
    bool close() override { return op("close"); }
    bool is_visible() const override { return visible; }
    bool is_maximized() const override { return false; }

    // The name is recorded whether or not the operation fails, and false is returned only when
    // fail is set. This lets a test see every step that was tried even when each one reports
    // failure.
    bool op(const std::string& name, bool = true) {
        ops.push_back(name);
        return !fail;
    }
    std::vector<std::string> ops;
    bool visible = false;
    bool fail = false;
};

// The real BrowserApp built from the page assets with empty handlers. A null tray_host stands for
// a desktop without a tray, and a null default_window_icon for a missing icon. Only "main"
// resolves to the recording window while use_recording holds; otherwise the base class's own
// windows are used, which the set-up may build.
class TestApp : public BrowserApp {
public:
    TestApp() : BrowserApp(app_config::build_app_context(app_config::PAGE_ASSETS), {}) {}
    TrayHost* tray_host() override { return has_tray ? &tray : nullptr; }
    const app_config::IconImage* default_window_icon() const override {
        return has_icon ? BrowserApp::default_window_icon() : nullptr;
    }
    Window* get_window(const std::string& label) override {
        if (use_recording) return label == "main" ? &recording : nullptr;
        return BrowserApp::get_window(label);
    }
    FakeTrayHost tray;
    bool has_tray = true;
    bool has_icon = true;
    bool use_recording = true;
    RecordingWindow recording;
};

// Redirects std::cerr into buffer for the object's lifetime and restores the previous buffer on
// destruction. Members initialise in declaration order, so buffer exists before old's initialiser
// takes its rdbuf.
struct CaptureStderr {
    CaptureStderr() : old(std::cerr.rdbuf(buffer.rdbuf())) {}
    ~CaptureStderr() { std::cerr.rdbuf(old); }
    std::string text() const { return buffer.str(); }
    std::stringstream buffer;
    std::streambuf* old;
};

}  // namespace

TEST(Tray, ItemsIdsTextsAndTooltipExactly) {
    TestApp app;
    ASSERT_EQ(core::build_tray(app), std::nullopt);
    ASSERT_TRUE(app.tray.spec);
    const TrayIconSpec& spec = *app.tray.spec;
    EXPECT_EQ(spec.id, "halvex-tray");
    EXPECT_EQ(spec.tooltip, "Halvex \xE2\x80\x94 Hardware Telemetry & ARGB Studio");
    EXPECT_FALSE(spec.menu_on_left_click);
    EXPECT_EQ(spec.icon.width, 32);
    // RGBA at four bytes per pixel: 32 × 32 × 4 = 4096 bytes.
    EXPECT_EQ(spec.icon.rgba.size(), 32u * 32u * 4u);
    struct Entry {
        bool separator;
        const char* id;
        const char* text;
    } expected[] = {
        {false, "show", "Open Halvex Dashboard"},  {false, "hide", "Hide to System Tray"}, {true, "", ""},
        {false, "rescan", "Re-Sync Hardware & ARGB"}, {true, "", ""}, {false, "exit_all", "Exit & Stop All Services"},
    };
    // Four actions and two separators. The separators carry empty ids and texts, and every entry,
    // separators included, must be enabled.
    ASSERT_EQ(spec.menu.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spec.menu[i].separator, expected[i].separator);
        EXPECT_EQ(spec.menu[i].id, expected[i].id);
        EXPECT_EQ(spec.menu[i].text, expected[i].text);
        EXPECT_TRUE(spec.menu[i].enabled);
    }
    EXPECT_TRUE(spec.on_menu_event);
    EXPECT_TRUE(spec.on_icon_event);
}

TEST(Tray, AFailureToBuildItIsOnlyTheWarningLine) {
    struct Case {
        bool has_tray, has_icon;
        std::optional<std::string> host_error;
        std::string line;
    } cases[] = {
        {true, true, std::string("StatusNotifierWatcher missing"),
         "[Halvex Tray] Warning: Failed to initialize system tray: StatusNotifierWatcher missing\n"},
        {true, false, std::nullopt, "[Halvex Tray] Warning: Failed to initialize system tray: No default window icon\n"},
        {false, true, std::nullopt,
         "[Halvex Tray] Warning: Failed to initialize system tray: no system tray is available on this desktop\n"},
    };
    // Each case uses a fresh app and covers one way of failing: a host error, no default icon, or
    // no tray host. In each, setup_app still returns nullopt and writes exactly one warning line,
    // whose reason text differs per case.
    for (const auto& c : cases) {
        TestApp app;
        app.has_tray = c.has_tray;
        app.has_icon = c.has_icon;
        app.tray.fail_with = c.host_error;
        CaptureStderr err;
        core::AppServices services;
        EXPECT_EQ(core::setup_app(app, sidecar_channel::make_sidecar_snapshot(), services), std::nullopt);
        EXPECT_EQ(err.text(), c.line);
        // services.tray is set only when the tray was built; the other set-up test checks the true
        // side.
        EXPECT_FALSE(services.tray) << "a close request must not hide the window for good";
        // Start-up went on: the window was sized and centred.
        EXPECT_EQ(app.recording.ops, (std::vector<std::string>{"set_size 1260x780", "center"}));
    }
}

TEST(Tray, MenuItemsActOnTheMainWindowAndTheActions) {
    TestApp app;
    int rescans = 0, exits = 0;
    core::TrayActions actions{[&] { ++rescans; }, [&] { ++exits; }};
    struct Case {
        const char* id;
        std::vector<std::string> ops;
        int rescans, exits;
    } cases[] = {
        {"show", {"show", "unminimize", "set_focus"}, 0, 0},
        {"hide", {"hide"}, 0, 0},
        {"rescan", {}, 1, 0},
        {"exit_all", {}, 1, 1},
        {"unknown", {}, 1, 1},
    };
    // The app and both counters are shared across cases, so the expected counts are cumulative.
    // For example, rescans stays at 1 after exit_all, so exit_all does not rescan, and "unknown"
    // leaves both counts at 1, so an unknown id is ignored.
    for (const auto& c : cases) {
        app.recording.ops.clear();
        core::on_tray_menu_event(app, c.id, actions);
        EXPECT_EQ(app.recording.ops, c.ops) << c.id;
        EXPECT_EQ(rescans, c.rescans) << c.id;
        EXPECT_EQ(exits, c.exits) << c.id;
    }
    // Failures of the window operations are ignored: every step is still tried.
    app.recording.fail = true;
    app.recording.ops.clear();
    core::on_tray_menu_event(app, "show", actions);
    EXPECT_EQ(app.recording.ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    // Without the window, show and hide do nothing.
    app.use_recording = false;
    core::on_tray_menu_event(app, "show", actions);
    core::on_tray_menu_event(app, "hide", actions);
}

TEST(Tray, IconClicksFollowTheClickRules) {
    using K = TrayIconEventKind;
    using B = MouseButton;
    using S = MouseButtonState;
    struct Case {
        TrayIconEvent event;
        bool visible_before;
        std::vector<std::string> ops;
    } cases[] = {
        {{K::Click, B::Left, S::Up}, true, {"hide"}},
        {{K::Click, B::Left, S::Up}, false, {"show", "unminimize", "set_focus"}},
        {{K::Click, B::Left, S::Down}, true, {}},
        {{K::Click, B::Left, S::Down}, false, {}},
        {{K::Click, B::Right, S::Up}, false, {}},
        {{K::Click, B::Middle, S::Up}, true, {}},
        {{K::DoubleClick, B::Left, S::Up}, true, {"show", "unminimize", "set_focus"}},
        {{K::DoubleClick, B::Left, S::Up}, false, {"show", "unminimize", "set_focus"}},
        {{K::DoubleClick, B::Right, S::Up}, false, {}},
        {{K::Enter, B::Left, S::Up}, false, {}},
        {{K::Move, B::Left, S::Up}, false, {}},
        {{K::Leave, B::Left, S::Up}, true, {}},
    };
    // A fresh app per case. Only a left-button release of a single click toggles the window by its
    // visibility, and a left double-click always shows it. Every other kind, button or state
    // leaves the window untouched.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TestApp app;
        app.recording.visible = cases[i].visible_before;
        core::on_tray_icon_event(app, cases[i].event);
        EXPECT_EQ(app.recording.ops, cases[i].ops) << "case " << i;
    }
}

TEST(Tray, TheBuiltHandlersAreTheTrayRules) {
    TestApp app;
    int exits = 0;
    // The built spec's handlers must route to the same rules as on_menu_event and on_icon_event.
    // The rescan action is a no-op so that only the exit count is checked.
    ASSERT_EQ(core::build_tray(app, {[] {}, [&] { ++exits; }}), std::nullopt);
    app.tray.spec->on_menu_event("exit_all");
    EXPECT_EQ(exits, 1);
    app.recording.visible = true;
    app.tray.spec->on_icon_event({TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up});
    EXPECT_EQ(app.recording.ops, std::vector<std::string>{"hide"});
}

TEST(SetupApp, RevealsTheExistingMainWindowAfterTheDelay) {
    TestApp app;
    core::AppServices services;
    // The recording window exists, so setup_app only sizes and centres it; it is not shown yet.
    ASSERT_EQ(core::setup_app(app, sidecar_channel::make_sidecar_snapshot(), services), std::nullopt);
    EXPECT_TRUE(services.tray) << "with its tray, a close request hides the window there";
    EXPECT_EQ(app.recording.ops, (std::vector<std::string>{"set_size 1260x780", "center"}));
    EXPECT_FALSE(app.recording.visible);
    // Turns the host's loop for up to the default 90 s until the delayed reveal runs. That reveal
    // adds show and set_focus after the set-up's two operations.
    ASSERT_TRUE(pump_until(app, [&] { return app.recording.visible; }));
    EXPECT_EQ(app.recording.ops,
              (std::vector<std::string>{"set_size 1260x780", "center", "show", "set_focus"}));
}

TEST(SetupApp, BuildsTheMainWindowHiddenWhenItIsMissing) {
    TestApp app;
    app.use_recording = false;
    // Precondition: no main window exists before the set-up, so setup_app must build one.
    ASSERT_EQ(app.get_window("main"), nullptr);
    core::AppServices services;
    ASSERT_EQ(core::setup_app(app, sidecar_channel::make_sidecar_snapshot(), services), std::nullopt);
    Window* built = app.get_window("main");
    ASSERT_NE(built, nullptr);
    // The built window starts hidden and becomes visible only through the delayed reveal.
    EXPECT_FALSE(built->is_visible());
    ASSERT_TRUE(pump_until(app, [&] { return built->is_visible(); }));
}

TEST(SetupApp, FailsWhenTheMissingMainWindowCannotBeBuilt) {
    class NoWindows : public TestApp {
        // Building the window always fails with this text, and setup_app returns that text
        // unchanged as its error.
        Window* build_window(const app_config::MainWindowConfig&, std::string& error) override {
            error = "no display";
            return nullptr;
        }
    } app;
    app.use_recording = false;
    core::AppServices services;
    EXPECT_EQ(core::setup_app(app, sidecar_channel::make_sidecar_snapshot(), services),
              std::optional<std::string>("no display"));
}
