/*
 * Makes a throwaway top-level window and realises it, creates and realises a GL context on its
 * GdkWindow, makes it current only long enough to read GL_RENDERER, then releases the context, any
 * error and the window. Any failing step leaves the result empty.
 */
#include "shell/display_gl_renderer.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace halvex::shell {

std::string query_display_gl_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(probe);
    std::string renderer;
    GError* error = nullptr;
    GdkWindow* window = gtk_widget_get_window(probe);
    if (GdkGLContext* context = window ? gdk_window_create_gl_context(window, &error) : nullptr) {
        if (gdk_gl_context_realize(context, &error)) {
            gdk_gl_context_make_current(context);
            renderer = gl_renderer_text(glGetString(GL_RENDERER));
            gdk_gl_context_clear_current();
        }
        g_object_unref(context);
    }
    if (error) g_error_free(error);
    gtk_widget_destroy(probe);
    return renderer;
}

}  // namespace halvex::shell
