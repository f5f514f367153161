// The floor under the program's start-up: a program that only opens two
// windows with a web view each, drawing as the program's own do (the same
// rendering choice, cache model, sizes and window backgrounds), each showing
// a small page in its window's colour with one line of text. The start-up
// bench times it beside the program, on the same display, in one run.
//
// Two options bring it nearer to what the program must do to open its pages:
//   --stored   keeps the web views' data (local storage, caches) in folders
//              under the user's data and cache folders, as the program does,
//              instead of in memory only;
//   --scheme   loads each page from an application scheme answered on the
//              main thread and registered as the program's is, as the
//              program serves its pages, instead of handing the view the text.
//   --pages DIR  (with --scheme) serves DIR/0.html and DIR/1.html as the two
//              pages and DIR's other files (style sheets, pictures) as they
//              are asked for: the bench puts the program's own first frames
//              there, with their style sheets and without their scripts, to
//              see what the engine alone needs to draw them.
#include <cstring>
#include <regex>
#include <string>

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

const Def kDefs[] = {
    {"Kelvara · Console", 1280, 820, {10 / 255.0, 13 / 255.0, 18 / 255.0, 1.0}, "window { background-color: #0a0d12; }",
     "<!doctype html><html><body style='margin:0;background:rgb(10,13,18);color:#e8eaf0;"
     "font:48px sans-serif'><p style='margin:24px'>Console</p></body></html>"},
    {"Kelvara · Output", 1280, 720, {7 / 255.0, 9 / 255.0, 14 / 255.0, 1.0}, "window { background-color: #07090e; }",
     "<!doctype html><html><body style='margin:0;background:rgb(7,9,14);color:#f4f4f4;"
     "font:48px serif'><p style='margin:24px'>Output</p></body></html>"},
};

// Files of the --pages folder: a name, or a folder and a name; nothing else.
bool plain_path(const char* path) {
    static const std::regex kPlain("/[A-Za-z0-9_-][A-Za-z0-9._-]*(/[A-Za-z0-9_-][A-Za-z0-9._-]*)?");
    return path != nullptr && std::regex_match(path, kPlain);
}

void serve_file(WebKitURISchemeRequest* request, const std::string& dir) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* data = nullptr;
    gsize length = 0;
    if (!plain_path(path) || !g_file_get_contents((dir + path + (std::strchr(path, '.') ? "" : ".html")).c_str(), &data,
                                                  &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string name(path);
    const char* type = name.ends_with(".css")   ? "text/css"
                       : name.ends_with(".svg") ? "image/svg+xml"
                                                : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
    g_object_unref(stream);
}

// Pages are asked for as floor://app/0 and floor://app/1.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    if (data != nullptr) {
        serve_file(request, *static_cast<const std::string*>(data));
        return;
    }
    const char* html = kDefs[std::strcmp(webkit_uri_scheme_request_get_path(request), "/1") == 0 ? 1 : 0].html;
    const gsize length = std::strlen(html);
    GInputStream* stream = g_memory_input_stream_new_from_data(html, static_cast<gssize>(length), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    const bool software = kelvara::host::gtk::choose_rendering();
    gtk_init(&argc, &argv);
    bool stored = false, scheme = false;
    std::string pages;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stored") == 0) stored = true;
        if (std::strcmp(argv[i], "--scheme") == 0) scheme = true;
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) pages = argv[++i];
    }
    WebKitWebContext* context = nullptr;
    if (stored) {
        const std::string data_dir = std::string(g_get_user_data_dir()) + "/kvr-two-windows";
        const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/kvr-two-windows";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        context = webkit_web_context_new_ephemeral();
    }
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (scheme) {
        webkit_web_context_register_uri_scheme(context, "floor", &on_page_request,
                                               pages.empty() ? nullptr : &pages, nullptr);
        // As the program registers its own scheme (its pages ask for their
        // style sheets in CORS mode).
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    }
    int index = 0;
    for (const Def& def : kDefs) {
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
        if (scheme) {
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), index == 0 ? "floor://app/0" : "floor://app/1");
        } else {
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), def.html, nullptr);
        }
        ++index;
        gtk_widget_show_all(window);
    }
    gtk_main();
    g_object_unref(context);
    return 0;
}
