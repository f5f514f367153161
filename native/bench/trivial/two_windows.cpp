// The floor under the program's start-up: a program that only opens two
// windows with a web view each, drawing as the program's own do (the same
// rendering choice, cache model, sizes and window backgrounds), each showing
// a small page in its window's colour with one line of text. The start-up
// bench times it beside the program, on the same display, in one run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/gtk/gtk_backend.hpp"

namespace {

struct Def {
    const char* title;
    int width;
    int height;
    GdkRGBA background;
    const char* css;
    const char* html;
};

int open_windows = 0;

void on_destroy(GtkWidget*, gpointer) {
    if (--open_windows == 0) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    const bool software = kelvara::host::gtk::choose_rendering();
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const Def defs[] = {
        {"Kelvara · Console", 1280, 820, {10 / 255.0, 13 / 255.0, 18 / 255.0, 1.0}, "window { background-color: #0a0d12; }",
         "<!doctype html><html><body style='margin:0;background:rgb(10,13,18);color:#e8eaf0;"
         "font:48px sans-serif'><p style='margin:24px'>Console</p></body></html>"},
        {"Kelvara · Output", 1280, 720, {7 / 255.0, 9 / 255.0, 14 / 255.0, 1.0}, "window { background-color: #07090e; }",
         "<!doctype html><html><body style='margin:0;background:rgb(7,9,14);color:#f4f4f4;"
         "font:48px serif'><p style='margin:24px'>Output</p></body></html>"},
    };
    for (const Def& def : defs) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), def.title);
        gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, def.css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        WebKitSettings* settings = webkit_settings_new();
        if (software) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                  nullptr));
        g_object_unref(settings);
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &def.background);
        gtk_container_add(GTK_CONTAINER(window), view);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
        ++open_windows;
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), def.html, nullptr);
        gtk_widget_show_all(window);
    }
    gtk_main();
    g_object_unref(context);
    return 0;
}
