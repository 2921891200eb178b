/*
 * Shows the page in WebKitGTK windows. GtkApp owns the shared web context, whose custom scheme
 * serves page files, plus the tray and the windows. Each GtkWebWindow adds the bridge script at
 * document start and turns the page's script messages into commands. Every library callback only
 * posts work through run_on_main; the page file, bridge call or close decision then runs in that
 * work. Bridge calls must carry the per-run nonce and come from the page origin. Replies and
 * events go back as scripts evaluated in the view, found by label at reply time. Feed scripts are
 * held while the view is off screen and released when it is mapped.
 */
#include "shell/gtk_window_host.hpp"
#include "shell/acceleration_policy.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <iostream>

#include "platform/program_paths.hpp"
#include "platform/thread_handover.hpp"
#include "shell/appindicator_tray.hpp"
#include "shell/async_runtime.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/display_gl_renderer.hpp"
#include "shell/random_token.hpp"
#include "shell/window_sight.hpp"

namespace halvex::shell {

// Pulls in the early stop-signal block (early_stop_signal_block.cpp) wherever the web
// engine is linked.
extern const int EARLY_STOP_SIGNAL_BLOCK;
// Kept in a used static so the reference, and with it the early-block object, cannot be dropped as
// unused.
[[gnu::used]] static const int* const early_stop_signal_block_linked = &EARLY_STOP_SIGNAL_BLOCK;

namespace {

// A text the web engine gave, which may be null.
bool starts_with(const char* text, const std::string& prefix) { return text && std::string_view(text).starts_with(prefix); }

// Built once, on first use. Function-local statics initialise once even if several threads get
// there together.
const std::string& page_prefix() {
    static const std::string prefix = std::string(PAGE_ORIGIN) + "/";
    return prefix;
}

// Example: a 16×16 icon needs exactly 1024 RGBA bytes. Any other size, or a zero dimension, gives
// no icon.
GdkPixbuf* pixbuf_from_icon(const app_config::IconImage& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    // The pixbuf keeps its own reference to the bytes, so the local one is released.
    g_bytes_unref(bytes);
    return pixbuf;
}

// Serves halvex://app/<path> from the page files.
void serve_page_file(GtkApp& app, WebKitURISchemeRequest* request) {
    // A null address, or one outside the page origin, falls through to the not-found error below.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::shared_ptr<const std::string> bytes;
    std::string_view path;
    if (starts_with(uri, page_prefix())) {
        path = app_config::asset_path_for(webkit_uri_scheme_request_get_path(request));
        bytes = app.assets().get(path);
    }
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The web engine reads the body and lets it go on threads of its own, handed over under its
    // own locks.
    auto* keep = new std::shared_ptr<const std::string>(bytes);
    platform::handed_over(keep);
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) {
                                                  platform::taken_over(p);
                                                  delete static_cast<std::shared_ptr<const std::string>*>(p);
                                              },
                                              keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(app_config::mime_type_for(path)).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only the local references are released here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// A reference to a library object, let go with the last copy (work posted and never run too).
template <typename T>
std::shared_ptr<T> keep_ref(T* object) {
    // The reference is taken before the shared pointer exists, so the object lives until the last
    // copy, or the unrun work holding it, goes.
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), [](T* o) { g_object_unref(o); });
}

// The library's callbacks below only post: what they start runs as work handed to the main
// thread, outside the library's dispatch (HostedApp::run_on_main).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    // The request is kept by keep_ref until the posted work answers it. The app pointer is used as
    // it is.
    app->run_on_main([app, request = keep_ref(request)] { serve_page_file(*app, request.get()); });
}

// Only our own pages may be shown; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // TRUE marks the decision as handled, so no new window opens.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // A navigation to anything other than the page prefix or exactly "about:blank" is ignored.
        // A null address is ignored too.
        if (!starts_with(uri, page_prefix()) && !(uri && std::strcmp(uri, "about:blank") == 0)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves every other decision, and allowed navigations, to the default handling.
    return FALSE;
}

// Returning no view means no new window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Copied by value into posted work, so the heap copy owned by a signal may be freed before that
// work runs.
struct MessageTarget {
    GtkApp* app;
    GtkWebWindow* window;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void take_script_message(const MessageTarget& target, JSCValue* value) {
    // Anything but an object is dropped without a reply.
    if (!jsc_value_is_object(value)) return;
    // A missing or non-string member reads as empty, which then fails the nonce check.
    auto text_of = [&](const char* name) {
        std::string out;
        JSCValue* member = jsc_value_object_get_property(value, name);
        if (member && jsc_value_is_string(member)) {
            char* s = jsc_value_to_string(member);
            out = s ? s : "";
            g_free(s);
        }
        if (member) g_object_unref(member);
        return out;
    };
    JSCValue* id_value = jsc_value_object_get_property(value, "id");
    // A missing or non-numeric id becomes -1, which handle_script_message refuses.
    double id = id_value && jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : -1;
    if (id_value) g_object_unref(id_value);
    target.app->handle_script_message(*target.window, text_of("nonce"), id, text_of("message"));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* target = static_cast<MessageTarget*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value) return;
    // The JS value is referenced until the posted work has read it.
    target->app->run_on_main([target = *target, value = keep_ref(value)] { take_script_message(target, value.get()); });
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The window stays until the program's handler, run as posted work, lets it close.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* target = static_cast<MessageTarget*>(data);
    target->app->run_on_main([target = *target] {
        // Only when the handler does not keep the window is it destroyed. Returning TRUE below
        // stops GTK from destroying it in the meantime.
        if (!target.app->window_event(*target.window, WindowEventKind::CloseRequested)) target.window->destroy();
    });
    return TRUE;
}

// Painted in software, every frame of a motion is a repaint by the processor: a looping dot or
// a bar easing to its new width keeps the web engine busy many times over what the readings
// cost. The page is then asked to stand still the way a desktop without animations asks it:
// GTK's animations setting, which the web view reports to the page as prefers-reduced-motion.
// Set for this process only; with a GPU the desktop's own setting stands.
void keep_page_still_when_painted_in_software(bool hardware_acceleration) {
    // With hardware acceleration nothing is changed.
    if (hardware_acceleration) return;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
}

std::string js_string(const std::string& text) {
    // A JSON string literal is also a valid JavaScript string literal. Invalid UTF-8 is replaced
    // instead of throwing. Example: a"b becomes "a\"b".
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string web_data_dir(const std::string& identifier) {
    // Example: base "/data" and identifier "x" give "/data/x/webview". Without a local app-data
    // directory, GLib's user data directory is the base.
    std::string base = platform::local_app_data_dir().value_or(g_get_user_data_dir());
    return base + "/" + identifier + "/webview";
}

// False when GTK cannot open a display.
bool gtk_host_available() { return gtk_init_check(nullptr, nullptr); }

// ---- GtkWebWindow -------------------------------------------------------------------

GtkWebWindow::GtkWebWindow(GtkApp& app, const app_config::MainWindowConfig& config)
    : app_(app), label_(config.label) {
    // The bridge goes into the top frame only, at document start, so it exists before any page
    // script runs.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(app.bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Owned by the signal connection and deleted by its destroy notify when the connection goes.
    auto* target = new MessageTarget{&app, this};
    g_signal_connect_data(content, "script-message-received::halvex", G_CALLBACK(on_script_message), target,
                          [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags(0));
    // The name must match the detail of the signal connected above and the handler the bridge
    // script posts to.
    webkit_user_content_manager_register_script_message_handler(content, "halvex");

    // Uses the app's shared web context, so the page scheme, its security settings and the data
    // directories apply.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                         "user-content-manager", content, nullptr));
    // The view now holds the content manager, so the local reference is released.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings, app.hardware_acceleration()
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // 0–255 channels become 0–1 fractions: 255 gives 1.0, 128 about 0.502.
    GdkRGBA background{config.background_color.red / 255.0, config.background_color.green / 255.0,
                       config.background_color.blue / 255.0, config.background_color.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
    // Only the minimum size is hinted. The other fields are ignored under GDK_HINT_MIN_SIZE.
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_focus_on_map(w, config.focus);
    gtk_window_set_accept_focus(w, config.focusable);
    if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (const auto* icon = app.default_window_icon()) {
        if (GdkPixbuf* pixbuf = pixbuf_from_icon(*icon)) {
            gtk_window_set_icon(w, pixbuf);
            g_object_unref(pixbuf);
        }
    }
    // The window itself gets the same colour, without alpha, so the area around or before the view
    // matches the page background. snprintf truncates rather than overruns the buffer.
    GtkCssProvider* css = gtk_css_provider_new();
    char css_text[96];
    std::snprintf(css_text, sizeof css_text, "window { background-color: rgb(%d,%d,%d); }",
                  config.background_color.red, config.background_color.green, config.background_color.blue);
    gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // The close handler gets its own target, freed with its own connection.
    auto* close_target = new MessageTarget{&app, this};
    g_signal_connect_data(window_, "delete-event", G_CALLBACK(on_delete_event), close_target,
                          [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags(0));
    // These handlers take this object as data, so the destructor can disconnect them all by it.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Visibility notifications are delivered only when asked for.
    gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility), this);
    g_signal_connect(view_, "map", G_CALLBACK(on_view_map), this);
    // The window exists from now on (hidden until shown).
    gtk_widget_realize(window_);
    if (config.maximized) gtk_window_maximize(w);
    // The page is loaded from the page prefix plus the configured page.
    webkit_web_view_load_uri(view_, (page_prefix() + config.page).c_str());
    if (config.visible) show();
}

// The pointers are cleared at once so every later method sees no window. The Destroyed report runs
// as posted work.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->app_.run_on_main([self] { self->app_.window_event(*self, WindowEventKind::Destroyed); });
}

// FALSE lets GTK's own handlers see the event too.
int GtkWebWindow::on_window_state(GtkWidget*, void* event, void* data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->window_state_ = static_cast<GdkEventWindowState*>(event)->new_window_state;
    self->follow_sight();
    return FALSE;
}

int GtkWebWindow::on_visibility(GtkWidget*, void* event, void* data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->visibility_ = static_cast<GdkEventVisibility*>(event)->state;
    self->follow_sight();
    return FALSE;
}

// The view's child visibility takes it off screen without touching the window's size: the
// web engine sees it unmapped, marks the page hidden and stops rendering; the telemetry
// waits for it (send_feed). Shown again, the page takes the readings it missed and is drawn.
void GtkWebWindow::follow_sight() {
    if (!view_) return;
    // The child visibility is changed only when it differs, so a repeated state causes no remap.
    const bool seen = page_can_be_seen(static_cast<GdkWindowState>(window_state_),
                                       static_cast<GdkVisibilityState>(visibility_));
    if (gtk_widget_get_child_visible(GTK_WIDGET(view_)) != seen) gtk_widget_set_child_visible(GTK_WIDGET(view_), seen);
}

// On screen again: the page takes the feed readings it missed before anything else.
void GtkWebWindow::on_view_map(GtkWidget*, void* data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Whatever the script store held back runs first. An empty release is skipped by evaluate.
    if (self->page_on_screen()) self->evaluate(self->scripts_.release());
}

// Both mapped and child-visible: a view that is mapped but set child-invisible does not count.
bool GtkWebWindow::page_on_screen() const {
    return view_ && gtk_widget_get_mapped(GTK_WIDGET(view_)) && gtk_widget_get_child_visible(GTK_WIDGET(view_));
}

GtkWebWindow::~GtkWebWindow() {
    if (window_) {
        GtkWidget* w = window_;
        window_ = nullptr;
        // Handlers with this object as data are disconnected before the destroy, so on_destroy
        // does not post a report about an object being freed.
        g_signal_handlers_disconnect_by_data(w, this);
        gtk_widget_destroy(w);
    }
}

bool GtkWebWindow::show() {
    if (!window_) return false;
    gtk_widget_show(window_);
    return true;
}
bool GtkWebWindow::hide() {
    if (!window_) return false;
    gtk_widget_hide(window_);
    return true;
}
bool GtkWebWindow::minimize() {
    if (!window_) return false;
    gtk_window_iconify(GTK_WINDOW(window_));
    return true;
}
bool GtkWebWindow::unminimize() {
    if (!window_) return false;
    gtk_window_deiconify(GTK_WINDOW(window_));
    return true;
}
bool GtkWebWindow::maximize() {
    if (!window_) return false;
    gtk_window_maximize(GTK_WINDOW(window_));
    return true;
}
bool GtkWebWindow::unmaximize() {
    if (!window_) return false;
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return true;
}
bool GtkWebWindow::set_focus() {
    if (!window_) return false;
    // Presenting raises the window and gives it focus.
    gtk_window_present(GTK_WINDOW(window_));
    return true;
}
// The position is set for later showings, and the window is moved now to the middle of the work
// area of its monitor, else the primary, else the first. Example: work area x 0, width 1920 and
// window width 800 give x 560.
bool GtkWebWindow::center() {
    if (!window_) return false;
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return true;
}
bool GtkWebWindow::set_size(double width, double height) {
    // Zero or negative sizes are refused. Fractions are truncated.
    if (!window_ || width <= 0 || height <= 0) return false;
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(width), static_cast<int>(height));
    return true;
}
void GtkWebWindow::destroy() {
    // Destroys without asking the handler, unlike close().
    if (window_) gtk_widget_destroy(window_);
}
bool GtkWebWindow::close() {
    if (!window_) return false;
    // This goes through delete-event, so on_delete_event lets the handler decide.
    gtk_window_close(GTK_WINDOW(window_));
    return true;
}
bool GtkWebWindow::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool GtkWebWindow::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

void GtkWebWindow::send(const std::string& script) {
    // What the script store returns is run now. An empty result runs nothing.
    if (view_) evaluate(scripts_.urgent(script));
}

void GtkWebWindow::send_feed(const std::string& script) {
    // The store is told whether the page is on screen. What it keeps back is run by on_view_map
    // through release().
    if (view_) evaluate(scripts_.feed(script, page_on_screen()));
}

void GtkWebWindow::evaluate(const std::string& script) {
    if (!view_ || script.empty()) return;
    // No result callback: script errors and results are not reported back.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// ---- GtkApp -----------------------------------------------------------------------

GtkApp::GtkApp(app_config::AppContext context, ShellHandlers handlers)
    : HostedApp(std::move(context), std::move(handlers)),
      nonce_(random_token(16)),
      internal_name_("__shell_internal_" + random_token(8)) {
    // The nonce and the randomly suffixed name differ each run. Every window shares this one
    // script.
    bridge_script_ = window_bridge_script(nonce_, internal_name_);
    // Decided once, before any window exists. Every view is made with this policy.
    hardware_acceleration_ = choose_acceleration_policy(probe_display_offer(query_display_gl_renderer)) ==
                             AccelerationPolicy::on_demand;
    // Applied before any window, so every page starts with the same motion setting.
    keep_page_still_when_painted_in_software(hardware_acceleration_);
    const std::string data_dir = web_data_dir(this->context().config.identifier);
    // Website data and cache live under the app's identifier, with the cache in its own
    // subdirectory.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The scheme is handled on this app's context, so scheme requests carry this object.
    webkit_web_context_register_uri_scheme(web_context_, PAGE_SCHEME, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
    // Tray callbacks are posted to the main thread like every other library callback.
    tray_ = make_appindicator_tray([this](std::function<void()> work) { run_on_main(std::move(work)); });
}

// The runtime stops first, then the windows are destroyed, then the tray, and the web context they
// used goes last.
GtkApp::~GtkApp() {
    runtime().stop();
    windows_.clear();
    tray_.reset();
    if (web_context_) g_object_unref(web_context_);
}

Window* GtkApp::get_window(const std::string& label) {
    // Destroyed windows stay in the list but are skipped, so their label can be used again.
    for (auto& w : windows_)
        if (w->label() == label && !w->destroyed()) return w.get();
    return nullptr;
}

Window* GtkApp::build_window(const app_config::MainWindowConfig& config, std::string& error) {
    if (get_window(config.label)) {
        error = "a window labelled \"" + config.label + "\" already exists";
        return nullptr;
    }
    windows_.push_back(std::make_unique<GtkWebWindow>(*this, config));
    return windows_.back().get();
}

std::string GtkApp::event_script(const std::string& event, const std::string& payload_json) const {
    // The payload goes in as a JavaScript string for the page to parse. Example: event "tick" with
    // {"v":1} gives .event("tick","{\"v\":1}").
    return "window[" + js_string(internal_name_) + "].event(" + js_string(event) + "," +
           js_string(payload_json.empty() ? std::string("null") : payload_json) + ");";
}

void GtkApp::to_every_window(std::function<void(GtkWebWindow&)> deliver) {
    auto all = [this, deliver = std::move(deliver)] {
        for (auto& w : windows_) deliver(*w);
    };
    // windows_ is walked only on the main thread: directly when already there, otherwise as posted
    // work.
    if (on_main_thread()) all();
    else run_on_main(std::move(all));
}

void GtkApp::emit(const std::string& event, const std::string& payload_json) {
    // The script is built once and shared by every window.
    to_every_window([script = event_script(event, payload_json)](GtkWebWindow& w) { w.send(script); });
}

void GtkApp::emit_feed(const std::string& event, const std::string& payload_json) {
    to_every_window([script = event_script(event, payload_json)](GtkWebWindow& w) { w.send_feed(script); });
}

void GtkApp::handle_script_message(GtkWebWindow& window, const std::string& nonce, double id,
                                   const std::string& message) {
    // Calls are honoured only from the top frame of our own page (the only frame that has
    // the nonce), and only while the view shows our own origin.
    const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
    // !(id >= 1) also refuses NaN and the -1 given for a missing id. Refused messages get no
    // reply.
    if (!tokens_equal(nonce, nonce_) || !starts_with(uri, page_prefix()) || !(id >= 1)) {
        std::cerr << "[Halvex] Refused a bridge message from outside the page\n";
        return;
    }
    // The reply JSON has either an ok or an err member. Example: {"ok":5} becomes reply(id, true,
    // 5), and {"err":"x"} becomes reply(id, false, "x").
    auto reply_script = [this, id](const CommandReply& reply) {
        std::string value = bridge_reply_json(reply);
        return "(function(a){window[" + js_string(internal_name_) + "].reply(" + nlohmann::json(id).dump() +
               ", Object.prototype.hasOwnProperty.call(a,'ok'), Object.prototype.hasOwnProperty.call(a,'ok') ? "
               "a.ok : a.err);})(" +
               value + ");";
    };
    // The window is looked up by label when the reply comes, so a reply after it is destroyed is
    // dropped.
    std::string label = window.label();
    auto answer = [this, label, reply_script](CommandReply reply) {
        std::string script = reply_script(reply);
        auto send = [this, label, script] {
            if (auto* w = dynamic_cast<GtkWebWindow*>(get_window(label))) w->send(script);
        };
        // Handlers may reply from any thread. The send always happens on the main thread.
        if (on_main_thread()) send();
        else run_on_main(send);
    };
    auto parsed = parse_bridge_message(message);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        // A message that does not parse is answered as an error through the same path as a reply.
        answer({false, *error});
        return;
    }
    auto& call = std::get<BridgeCall>(parsed);
    dispatch(call.cmd, call.args, &window, answer);
}

std::unique_ptr<HostedApp> build_gtk_app(app_config::AppContext context, ShellHandlers handlers) {
    // Copied before the context is moved into the app.
    auto windows = context.config.windows;
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(handlers));
    for (const auto& config : windows) {
        if (!config.create) continue;
        std::string error;
        // Windows with create false are skipped. The first failure throws, and the app with any
        // windows already built is destroyed.
        if (!app->build_window(config, error)) throw std::runtime_error(error);
    }
    return app;
}

}  // namespace halvex::shell
