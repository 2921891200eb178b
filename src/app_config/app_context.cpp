/*
 * Builds the application context: the compiled-in configuration, a pointer to the page assets, the
 * parsed package version and the decoded default window icon. The build can run on a separate
 * pthread with an 8 MiB stack. The caller joins that thread, and an exception thrown there is
 * captured and rethrown on the caller, so callers see the same errors as a direct call.
 */
#include "app_config/app_config.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace halvex::app_config {

namespace {

// The default window icon from the icon compiled into the program, at the system's icon
// size; nullopt (with a warning) when it cannot be decoded.
std::optional<IconImage> load_default_window_icon() {
    // The loader is told the data is PNG, fed the whole embedded icon and closed. The decoded
    // pixbuf is used only after all three steps succeed.
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    std::optional<IconImage> icon;
    if (loader && gdk_pixbuf_loader_write(loader, DEFAULT_ICON_PNG.data(), DEFAULT_ICON_PNG.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // gdk_pixbuf_add_alpha returns a new pixbuf with an alpha channel, so RGB icons also
        // become 4 bytes per pixel. The loader's pixbuf stays owned by the loader, so only the new
        // one is unreferenced here.
        GdkPixbuf* rgba = pixbuf ? gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0) : nullptr;
        if (rgba) {
            IconImage image;
            image.width = gdk_pixbuf_get_width(rgba);
            image.height = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
            image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
            // Rows are copied one at a time because the row stride may include padding beyond
            // width × 4 bytes.
            for (int y = 0; y < image.height; ++y)
                std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4,
                            pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(image.width) * 4);
            icon = std::move(image);
            g_object_unref(rgba);
        }
    }
    // A failed decode does not fail the context build: it is warned about on stderr and the icon
    // stays empty.
    if (!icon)
        std::cerr << "[Halvex] Warning: failed to load the default window icon"
                  << (error ? std::string(": ") + error->message : std::string()) << "\n";
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    return icon;
}

}  // namespace

std::string update_host() { return HALVEX_UPDATE_HOST; }

AppConfig app_config() {
    AppConfig config;
    config.windows.push_back(MainWindowConfig{});
    // There is exactly one endpoint, the fixed manifest path on the build-time host.
    config.updater.endpoints = {"https://" + update_host() + "/brimsen/update.json"};
    config.updater.pubkey = HALVEX_UPDATER_PUBKEY;
    return config;
}

const MainWindowConfig* AppContext::window(const std::string& label) const {
    // A linear search in which the first window with a matching label wins; nullptr when none
    // matches.
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    return nullptr;
}

AppContext build_app_context(const PageAssets& assets) {
    AppContext context;
    context.config = app_config();
    context.assets = &assets;
    // An unparsable build version aborts the build with an exception rather than yielding a
    // context.
    auto version = parse_semantic_version(context.config.version);
    if (!version) throw std::runtime_error("invalid package version \"" + context.config.version + "\"");
    context.package_info.version = *version;
    context.default_window_icon = load_default_window_icon();
    return context;
}

AppContext context_thread_main(const PageAssets& assets) { return build_app_context(assets); }

namespace {

// The job lives on the caller's stack; the join below keeps both fn and the job valid for the
// whole thread run.
struct ContextThreadJob {
    const std::function<void()>* fn;
    std::exception_ptr failure;
};

void* context_thread_entry(void* arg) {
    auto* job = static_cast<ContextThreadJob*>(arg);
    // No exception may leave a pthread start routine, so any exception is stored for the caller
    // here.
    try {
        (*job->fn)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void run_on_context_thread(const std::function<void()>& fn) {
    ContextThreadJob job{&fn, nullptr};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw ContextThreadError();
    pthread_t thread;
    // The attribute is destroyed whether or not creation worked; both a stack-size failure and a
    // create failure become ContextThreadError.
    int rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK_BYTES);
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_entry, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw ContextThreadError();
    // Joining makes the call synchronous, and failure is read only after the thread has ended, so
    // no locking is needed.
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
}

AppContext build_app_context_on_context_thread(const PageAssets& assets) {
    std::optional<AppContext> result;
    // result is set only when context_thread_main returns. If it threw, run_on_context_thread
    // rethrows, and the dereference is never reached.
    run_on_context_thread([&] { result = context_thread_main(assets); });
    return std::move(*result);
}

}  // namespace halvex::app_config
