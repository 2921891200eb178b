/*
 * Puts the program's icon and menu into a StatusNotifierItem tray when the program is built with
 * libayatana-appindicator, and otherwise makes no tray. build checks the session bus for a tray
 * host, writes the icon as a PNG into the runtime folder, builds a GTK menu and hands both to a
 * new indicator. Menu activations come back through on_item_activate, which posts the spec's
 * handler to the main thread. A second build after a successful one is refused.
 */
#include "shell/appindicator_tray.hpp"

#ifdef HALVEX_HAVE_APPINDICATOR

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <list>

namespace halvex::shell {

namespace {

// Whether a StatusNotifierItem host (a tray) runs on the session bus.
std::optional<std::string> status_notifier_watcher_missing() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = std::string("no session bus: ") + (error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return text;
    }
    // Asks the bus daemon, waiting at most 2000 ms, whether any connection owns the watcher name;
    // the bus reference is dropped right after the call, whatever the answer.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string text = std::string("session bus query failed: ") + (error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return text;
    }
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
    if (!has_owner) return std::string("no StatusNotifierItem host (org.kde.StatusNotifierWatcher) on the session bus");
    return std::nullopt;
}

class AppIndicatorTray : public TrayHost {
public:
    explicit AppIndicatorTray(PostToMain post) : post_(std::move(post)) {}
    ~AppIndicatorTray() override {
        if (indicator_) g_object_unref(indicator_);
    }

    std::optional<std::string> build(TrayIconSpec spec) override {
        if (indicator_) return std::string("the tray icon already exists");
        if (auto missing = status_notifier_watcher_missing()) return missing;
        spec_ = std::move(spec);

        // The indicator takes its icon from a file: the icon is written into the user's
        // runtime folder.
        const std::string dir = std::string(g_get_user_runtime_dir()) + "/halvex-tray";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::string icon_name = spec_.id + "-icon";
        // The pixels are unpadded RGBA rows: for a 32 by 32 icon the row stride is 32 * 4 = 128
        // bytes, and the buffer is 4096 bytes.
        GBytes* bytes = g_bytes_new(spec_.icon.rgba.data(), spec_.icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec_.icon.width,
                                                      spec_.icon.height, spec_.icon.width * 4);
        g_bytes_unref(bytes);
        GError* error = nullptr;
        // The PNG is saved under a hidden temporary name and then renamed into place, so the
        // indicator never finds a half-written icon file.
        const std::string tmp = dir + "/." + icon_name + ".png.tmp", path = dir + "/" + icon_name + ".png";
        bool saved = pixbuf && gdk_pixbuf_save(pixbuf, tmp.c_str(), "png", &error, nullptr) &&
                     std::rename(tmp.c_str(), path.c_str()) == 0;
        if (pixbuf) g_object_unref(pixbuf);
        if (!saved) {
            // error is set only when gdk_pixbuf_save failed; a missing pixbuf or a failed rename
            // reports the target path instead.
            std::string text = std::string("cannot write the tray icon: ") + (error ? error->message : path);
            if (error) g_error_free(error);
            return text;
        }

        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : spec_.menu) {
            GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
            if (!item) return std::string("cannot build the tray menu item \"" + entry.id + "\"");
            gtk_widget_set_sensitive(item, entry.enabled);
            if (!entry.separator) {
                // ids_ and targets_ are std::list, so the addresses handed to the signal stay
                // valid as later entries are added; each target pairs this tray with its item's
                // id, and separators get neither.
                ids_.push_back(entry.id);
                g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &targets_.emplace_back(this, &ids_.back()));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);

        // The icon is named without its extension, and dir is passed as the path to search, which
        // matches the file just written there.
        indicator_ = app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
        if (!indicator_) return std::string("cannot create the tray icon");
        app_indicator_set_title(indicator_, spec_.tooltip.c_str());
        app_indicator_set_icon_full(indicator_, icon_name.c_str(), spec_.tooltip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return std::nullopt;
    }

private:
    // This runs inside GTK's dispatch and only posts, so the menu handler runs later on the main
    // thread with the item's id.
    static void on_item_activate(GtkMenuItem*, gpointer data) {
        auto* target = static_cast<std::pair<AppIndicatorTray*, std::string*>*>(data);
        AppIndicatorTray* tray = target->first;
        tray->post_([tray, id = target->second] {
            if (tray->spec_.on_menu_event) tray->spec_.on_menu_event(*id);
        });
    }

    PostToMain post_;
    TrayIconSpec spec_;
    AppIndicator* indicator_ = nullptr;
    std::list<std::string> ids_;
    std::list<std::pair<AppIndicatorTray*, std::string*>> targets_;
};

}  // namespace

std::unique_ptr<TrayHost> make_appindicator_tray(PostToMain post) { return std::make_unique<AppIndicatorTray>(std::move(post)); }

}  // namespace halvex::shell

#else

namespace halvex::shell {
// Built without the library: there is no tray, and the caller gets nullptr.
std::unique_ptr<TrayHost> make_appindicator_tray(PostToMain) { return nullptr; }
}  // namespace halvex::shell

#endif
