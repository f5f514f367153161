#include "host/gtk/gtk_backend.hpp"

#include <EGL/egl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <libsoup/soup.h>
#include <pango/pangocairo.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <map>
#include <vector>

#include "host/bridge.hpp"
#include "host/font_families.hpp"
#include "host/gtk/gtk_dialogs.hpp"
#include "host/gtk/installed_fonts.hpp"
#include "host/gtk/rendering.hpp"

namespace kelvara::host::gtk {

namespace {

// For benchmarks: how late the main loop comes back to a timer due every few
// milliseconds, that is how long the window thread was held by something
// else. With KVR_LOOP_WATCH naming a file, every lateness over 4 ms is
// appended there at once as "<wall-clock ms> <late ms>" (the program may be
// ended by a kill).
class LoopWatch {
public:
    explicit LoopWatch(const char* path) {
        if (path == nullptr || *path == '\0') return;
        file_ = std::fopen(path, "w");
        if (file_ == nullptr) return;
        due_ = g_get_monotonic_time() + kEveryUs;
        source_ = g_timeout_add_full(G_PRIORITY_HIGH, kEveryUs / 1000, &LoopWatch::tick, this, nullptr);
    }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    ~LoopWatch() { finish(); }

    void finish() {
        if (source_ != 0) g_source_remove(source_);
        source_ = 0;
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

private:
    static constexpr gint64 kEveryUs = 2000;
    static gboolean tick(gpointer data) {
        auto* self = static_cast<LoopWatch*>(data);
        const gint64 now = g_get_monotonic_time();
        const double late = static_cast<double>(now - self->due_) / 1000.0;
        if (late > 4.0) {
            std::fprintf(self->file_, "%lld %.1f\n", static_cast<long long>(g_get_real_time() / 1000), late);
            std::fflush(self->file_);
        }
        self->due_ = g_get_monotonic_time() + kEveryUs;
        return G_SOURCE_CONTINUE;
    }

    FILE* file_ = nullptr;
    guint source_ = 0;
    gint64 due_ = 0;
};

class GtkBackend;

struct Win {
    GtkBackend* owner = nullptr;
    std::string label;
    WindowDef def;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool placard = false;  // drawn over the view until its page has drawn
    bool loaded = false;  // the current page has finished loading
};

// A window's page as an address: a page of the asset table ("index.html")
// under the app's origin, a full URL as it is.
std::string page_address(const std::string& url) {
    return url.find("://") == std::string::npos ? std::string(kAppOrigin) + "/" + url : url;
}

// Keeps a decoded asset alive for as long as WebKit reads from it.
void release_body(gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }

GdkRGBA to_rgba(Rgb c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0}; }

// The window shows `c` from the moment the X server maps it: as the X
// window's own background (drawn by the server before GTK draws anything)
// and as the GTK window's background (what GTK draws around and under the view).
void paint_window_background(GtkWidget* window, Rgb c) {
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", c.r, c.g, c.b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    gtk_widget_realize(window);
    if (GdkWindow* gw = gtk_widget_get_window(window)) {
        const GdkRGBA rgba = to_rgba(c);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gw, &rgba);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void set_source(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// Draws the window's placard over its background, `width` x `height` logical
// pixels from the origin of `cr`, laid out as the page lays out the same
// lines: a column centred both ways, the headline one em high.
void draw_placard(cairo_t* cr, const WindowDef& def, int width, int height) {
    const Placard& p = *def.placard;
    set_source(cr, def.background);
    cairo_paint(cr);
    if (p.frame > 0) {
        set_source(cr, p.accent);
        cairo_set_line_width(cr, p.frame);
        cairo_rectangle(cr, p.frame / 2.0, p.frame / 2.0, width - p.frame, height - p.frame);
        cairo_stroke(cr);
    }
    struct Line {
        const std::string* text;
        int px;
        bool bold;
        Rgb colour;
        int gap;
    };
    const Line lines[] = {{&p.headline, p.headline_px, true, p.accent, 0},
                          {&p.caption, p.caption_px, false, p.caption_colour, 12},
                          {&p.hint, p.hint_px, false, p.hint_colour, 8}};
    struct Laid {
        PangoLayout* layout;
        PangoRectangle extents;
        int box;
        int gap;
        Rgb colour;
    };
    std::vector<Laid> laid;
    int total = 0;
    for (const Line& l : lines) {
        if (l.text->empty() || l.px <= 0) continue;
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("sans-serif");
        pango_font_description_set_absolute_size(font, l.px * PANGO_SCALE);
        if (l.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, l.text->c_str(), -1);
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        // The headline's line is one em, as the page sets it; the others keep their own height.
        const int box = l.bold ? l.px : logical.height;
        const int gap = laid.empty() ? 0 : l.gap;
        laid.push_back({layout, logical, box, gap, l.colour});
        total += gap + box;
    }
    double y = (height - total) / 2.0;
    for (Laid& l : laid) {
        y += l.gap;
        set_source(cr, l.colour);
        cairo_move_to(cr, (width - l.extents.width) / 2.0 - l.extents.x,
                      y + (l.box - l.extents.height) / 2.0 - l.extents.y);
        pango_cairo_show_layout(cr, l.layout);
        y += l.box;
        g_object_unref(l.layout);
    }
}

// The placard is the X window's own background picture, so the server shows
// it the moment it maps the window, before GTK draws anything.
void set_placard_background(GtkWidget* window, const WindowDef& def) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw) return;
    cairo_surface_t* surface = gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR, def.width, def.height);
    cairo_t* cr = cairo_create(surface);
    draw_placard(cr, def, def.width, def.height);
    cairo_destroy(cr);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gw, pattern);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(surface);
}

// Then GTK draws it over the view after each redraw of the window, while the
// view loads and paints its page under it (a mapped view paints; a hidden one
// would show an empty box for a moment once shown). Nothing of it takes
// input: clicks reach the page as they would without it.
gboolean draw_placard_over_view(GtkWidget* window, cairo_t* cr, gpointer data) {
    const auto* w = static_cast<const Win*>(data);
    if (w->placard) {
        draw_placard(cr, w->def, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window));
    }
    return FALSE;
}

GInputStream* stream_of(std::string_view text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// Every style sheet of the pages whose font lists name families this
// machine does not have, with those families left out (host/font_families.hpp).
std::map<std::string, std::shared_ptr<const std::string>, std::less<>> styles_for_installed_fonts(
    AssetServer& assets, const AssetTable& table) {
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> out;
    auto fonts = InstalledFonts::load();
    if (!fonts) return out;
    for (const auto& entry : table.entries) {
        if (!entry.mime.starts_with("text/css")) continue;
        auto body = assets.get(entry.key);
        if (!body) continue;
        std::string text = with_installed_font_families(body->bytes, [&](const std::string& f) { return fonts->has(f); });
        if (text != body->bytes) out.emplace(std::string(entry.key), std::make_shared<const std::string>(std::move(text)));
    }
    return out;
}

class GtkBackend final : public Backend {
public:
    GtkBackend(int* argc, char*** argv, Options options) : argc_(argc), argv_(argv), options_(std::move(options)) {}

    ~GtkBackend() override {
        if (web_context_) g_object_unref(web_context_);
    }

    Status init(const AppContext& context, BackendEvents& events) override {
        g_set_prgname("kelvara");
        g_set_application_name(context.product_name.empty() ? "Kelvara" : context.product_name.c_str());
        assets_ = std::make_unique<AssetServer>(context.assets);
        // The pages' style sheets with their font lists cut to what this
        // machine has, made while GTK and the windows start; the scheme
        // answers with them once they are made.
        page_styles_ = std::async(std::launch::async, [assets = assets_.get(), table = context.assets] {
                           return styles_for_installed_fonts(*assets, table);
                       }).share();
        if (!gtk_init_check(argc_, argv_)) return Err{"cannot open the display (is DISPLAY set?)"};
        context_ = &context;
        events_ = &events;

        // The web processes play video on many short-lived media threads, and
        // glibc gives threads malloc arenas of their own (up to eight per
        // core): memory freed in them stays scattered and is never given back,
        // and the projector's process grew by some 40 MiB an hour of a service
        // with videos. Two arenas keep it flat. Only the processes started
        // from here on read this (this one's allocator is set up already); a
        // value the user set wins.
        g_setenv("MALLOC_ARENA_MAX", "2", FALSE);

        auto data_dir = options_.web_data_dir;
        auto cache_dir = options_.web_cache_dir;
        if (data_dir.empty()) data_dir = std::filesystem::path(g_get_user_data_dir()) / "kelvara" / "webview";
        if (cache_dir.empty()) cache_dir = std::filesystem::path(g_get_user_cache_dir()) / "kelvara" / "webview";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // A WebDriver client may drive the windows only in a test run started for it.
        webkit_web_context_set_automation_allowed(web_context_, options_.automation ? TRUE : FALSE);
        if (options_.automation) {
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started),
                             this);
        }

        std::string scheme(kAppScheme);
        webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkBackend::on_scheme_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        return ok_status();
    }

    Status create_window(const WindowDef& def, const BridgeSetup& bridge) override {
        auto win = std::make_unique<Win>();
        win->owner = this;
        win->label = def.label;
        win->def = def;

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        static const gchar* const kAllow[] = {"kelvara://localhost/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(bridge.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        std::string handler(kMessageHandler);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
        g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(&GtkBackend::on_message), win.get());

        WebKitSettings* settings = webkit_settings_new();
        if (options_.software_rendering) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        if (g_getenv("KELVARA_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", content, "settings", settings,
                                                  "website-policies", policies, "is-controlled-by-automation",
                                                  options_.automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        g_object_unref(policies);
        win->view = view;
        // Until the page paints, the view shows this instead of white.
        const GdkRGBA background = to_rgba(def.background);
        webkit_web_view_set_background_color(view, &background);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        win->window = window;
        gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
        if (def.min_width > 0 || def.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = def.min_width;
            hints.min_height = def.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(GTK_WINDOW(window), def.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), def.decorated);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), def.focused);
        if (!def.focused) gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        if (def.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        if (def.x && def.y) {
            // GTK places in whole logical pixels; a half pixel rounds down.
            gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::floor(*def.x)),
                            static_cast<int>(std::floor(*def.y)));
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        paint_window_background(window, def.background);
        if (def.placard) {
            win->placard = true;
            set_placard_background(window, def);
            // The record outlives the window's signals.
            g_signal_connect_after(window, "draw", G_CALLBACK(&draw_placard_over_view), win.get());
        }

        g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), win.get());
        g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), win.get());
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), win.get());
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), win.get());
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_gone), win.get());
        g_signal_connect(view, "run-file-chooser", G_CALLBACK(&GtkBackend::on_run_file_chooser), nullptr);

        load_page(view, def.url, page_address(def.url));
        if (def.visible) {
            gtk_widget_show_all(window);
            if (def.focused) gtk_window_present(GTK_WINDOW(window));
        }
        windows_[def.label] = std::move(win);
        return ok_status();
    }

    // An app page's document goes to the view with the load rather than
    // being asked for through the scheme: the view then starts on it without
    // waiting for this thread, which is still opening the windows when the
    // web processes come up. The document keeps its address, and so the
    // app's origin (its stored data) and the bridge; a reload or any later
    // navigation asks the scheme as before. Its policy goes in its head,
    // where the scheme's answer carries it as a header.
    void load_page(WebKitWebView* view, const std::string& url, const std::string& uri) {
        std::optional<std::string> document;
        if (url.find("://") == std::string::npos) {
            const std::string path = "/" + url.substr(0, url.find_first_of("?#"));
            auto body = assets_->get(path);
            if (body && body->mime.starts_with("text/html")) {
                document = page_document(body->bytes, context_->content_security_policy);
            }
        }
        if (!document) {
            webkit_web_view_load_uri(view, uri.c_str());
            return;
        }
        auto* text = new std::string(std::move(*document));
        GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, text);
        webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", uri.c_str());
        g_bytes_unref(bytes);
    }

    Status close_window(std::string_view label) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        gtk_window_close(GTK_WINDOW(w->window));
        return ok_status();
    }

    Status eval(std::string_view label, const std::string& script) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return ok_status();
    }

    void eval_async(std::string_view label, const std::string& body,
                    std::function<void(Result<std::string>)> done) override {
        Win* w = find(label);
        if (!w) {
            done(Err{"window not found"});
            return;
        }
        auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            w->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                    static_cast<std::function<void(Result<std::string>)>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    std::string text = error ? error->message : "script failed";
                    if (error) g_error_free(error);
                    (*cb)(Err{text});
                    return;
                }
                std::string json = "null";
                if (!jsc_value_is_undefined(value)) {
                    if (char* j = jsc_value_to_json(value, 0)) {
                        json = j;
                        g_free(j);
                    }
                }
                g_object_unref(value);
                (*cb)(json);
            },
            pending);
    }

    Status present(std::string_view label) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        gtk_window_deiconify(GTK_WINDOW(w->window));
        gtk_widget_show(w->window);
        gtk_window_present(GTK_WINDOW(w->window));
        return ok_status();
    }

    static Monitor to_monitor(GdkMonitor* m) {
        Monitor out;
        const char* model = gdk_monitor_get_model(m);
        if (model) out.name = model;
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);  // logical pixels
        const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
        out.scale = scale;
        out.x = g.x * scale;
        out.y = g.y * scale;
        out.width = static_cast<std::uint32_t>(std::max(0, g.width) * scale);
        out.height = static_cast<std::uint32_t>(std::max(0, g.height) * scale);
        return out;
    }

    Result<std::vector<Monitor>> monitors() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return Err{"no display"};
        std::vector<Monitor> out;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(to_monitor(m));
        }
        return out;
    }

    Result<std::optional<Monitor>> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return Err{"no display"};
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        if (!m) return std::optional<Monitor>{};
        return std::optional<Monitor>(to_monitor(m));
    }

    Result<std::optional<Monitor>> window_monitor(std::string_view label) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        GdkWindow* gw = gtk_widget_get_window(w->window);
        if (!gw) return std::optional<Monitor>{};
        GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
        if (!m) return std::optional<Monitor>{};
        return std::optional<Monitor>(to_monitor(m));
    }

    // GTK takes logical pixels: divide by the scale of the window's screen.
    static int to_logical(GtkWidget* window, std::int64_t physical) {
        const int scale = std::max(1, gtk_widget_get_scale_factor(window));
        return static_cast<int>(physical / scale);
    }

    Status move_window(std::string_view label, std::int32_t x, std::int32_t y) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        gtk_window_move(GTK_WINDOW(w->window), to_logical(w->window, x), to_logical(w->window, y));
        return ok_status();
    }

    Status resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        gtk_window_resize(GTK_WINDOW(w->window), std::max(1, to_logical(w->window, width)),
                          std::max(1, to_logical(w->window, height)));
        return ok_status();
    }

    Status set_fullscreen(std::string_view label, bool on) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        if (on) {
            gtk_window_fullscreen(GTK_WINDOW(w->window));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(w->window));
        }
        return ok_status();
    }

    Result<WindowState> window_state(std::string_view label) override {
        Win* w = find(label);
        if (!w) return Err{"window not found"};
        WindowState s;
        const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
        s.title = title ? title : "";
        gtk_window_get_size(GTK_WINDOW(w->window), &s.width, &s.height);
        s.min_width = w->def.min_width;
        s.min_height = w->def.min_height;
        s.visible = gtk_widget_get_visible(w->window);
        const char* uri = webkit_web_view_get_uri(w->view);
        s.uri = uri ? uri : "";
        s.loaded = w->loaded;
        return s;
    }

    void wake() override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
                static_cast<GtkBackend*>(self)->events_->drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void run_loop() override {
        if (quit_asked_) return;
        // A logout, a service manager or Ctrl+C in a terminal ends the loop as
        // closing the last window does, so the program can finish its work
        // (a recording, queued saves) before the process ends. Only while the
        // loop runs: afterwards a second signal ends the process at once.
        guint sources[3] = {};
        int i = 0;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            sources[i++] = g_unix_signal_add(
                sig,
                [](gpointer self) -> gboolean {
                    static_cast<GtkBackend*>(self)->quit();
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        LoopWatch watch(std::getenv("KVR_LOOP_WATCH"));
        in_loop_ = true;
        gtk_main();
        in_loop_ = false;
        watch.finish();
        for (guint id : sources) {
            if (id != 0) g_source_remove(id);
        }
    }

    void quit() override {
        quit_asked_ = true;
        if (in_loop_) gtk_main_quit();
    }

    std::unique_ptr<DialogProvider> default_dialogs() override {
        return make_dialogs([this](std::string_view label) -> GtkWindow* {
            Win* w = find(label);
            return w ? GTK_WINDOW(w->window) : nullptr;
        });
    }

private:
    Win* find(std::string_view label) {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }

    // --- the app scheme -----------------------------------------------------

    static void finish(WebKitURISchemeRequest* request, guint status, const char* reason, GInputStream* stream,
                       gint64 length, const std::string& type, bool page, const std::string& csp) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_status(response, status, reason);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // With headers of its own the response takes its type from them too.
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        if (page && !csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const std::string& csp = self->context_->content_security_policy;
        std::optional<AssetServer::Body> body;
        if (uri && is_app_page(uri) && path) {
            // Keys are plain file names; a percent-escaped path never matches one.
            body = self->assets_->get(path);
        }
        // Never waited for: on a machine whose font caches are out of date the
        // font configuration can take seconds to load, and this thread must
        // not stop for it. A sheet asked for before then keeps its full lists,
        // which draw the same text, only with more lookups.
        if (body && body->mime.starts_with("text/css") && self->page_styles_.valid() &&
            self->page_styles_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            const auto& styles = self->page_styles_.get();
            if (auto it = styles.find(std::string_view(path)); it != styles.end()) {
                body->bytes = *it->second;
                body->keep = it->second;
            }
        }
        if (!body) {
            GInputStream* stream = stream_of("not found");
            finish(request, 404, "Not Found", stream, 9, "text/plain", false, csp);
            g_object_unref(stream);
            return;
        }
        GBytes* bytes = nullptr;
        if (body->keep) {
            auto* keep = new std::shared_ptr<const std::string>(body->keep);
            bytes = g_bytes_new_with_free_func(body->bytes.data(), body->bytes.size(), release_body, keep);
        } else {
            // Stored as is in the program image, which outlives every request.
            bytes = g_bytes_new_static(body->bytes.data(), body->bytes.size());
        }
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        // Pages get the page policy; scripts the worker policy, which binds a
        // script only when it runs as a worker.
        const std::string& policy = body->mime.starts_with("text/html") ? csp
                                    : body->mime == "text/javascript" ? self->context_->worker_content_security_policy
                                                                       : std::string();
        finish(request, 200, "OK", stream, static_cast<gint64>(body->bytes.size()), std::string(body->mime),
               !policy.empty(), policy);
        g_object_unref(stream);
    }

    // --- automation (test runs only) --------------------------------------------

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        // The driver matches a requested browser name and version against these.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "kelvara");
        unsigned major = 0, minor = 0, micro = 0;
        if (self->context_) std::sscanf(self->context_->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_web_view), self);
    }

    // The driver starts its session in a window of ours (the first of the
    // application's start-up windows that is open); it never gets a window of
    // its own. Every window's view is driven, so the driver can switch
    // between them.
    static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        if (self->context_) {
            for (const WindowDef& def : self->context_->windows) {
                if (Win* w = self->find(def.label)) return w->view;
            }
        }
        return self->windows_.empty() ? nullptr : self->windows_.begin()->second->view;
    }

    // --- page calls ----------------------------------------------------------

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* w = static_cast<Win*>(data);
        JSCContext* js = jsc_value_get_context(value);
        g_object_ref(js);
        webkit_script_message_reply_ref(reply);
        auto answer = [js, reply](std::string text) {
            JSCValue* v = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        };
        const char* uri = webkit_web_view_get_uri(w->view);
        if (!jsc_value_is_string(value)) {
            answer(envelope(Answer::failure("invalid call")));
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        w->owner->events_->page_message(w->label, uri ? uri : "", text ? text : "", answer);
        g_free(text);
        return TRUE;
    }

    // --- navigation ------------------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<Win*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Nothing is ever downloaded into a window.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        std::string uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Everything else stays out of the window: other schemes, dropped
        // files, new windows. A link the user clicked opens in the browser.
        bool web = uri.starts_with("http://") || uri.starts_with("https://");
        if (web && webkit_navigation_action_is_user_gesture(action) && w->owner->options_.open_external) {
            w->owner->options_.open_external(uri);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A page's file field: its typed files first, and every file as a second
    // choice (the view's own chooser offers only the typed ones, and of those
    // only the MIME types: extensions such as ".sng" it leaves out). The page
    // bridge notes the accept list of the field last clicked; it is read
    // first. The request is held until it is answered, even if the window
    // goes meanwhile.
    static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
        static constexpr char kReadAccept[] =
            "(() => { const a = window.__KVR_FILE_ACCEPT__; window.__KVR_FILE_ACCEPT__ = undefined;"
            " return typeof a === 'string' ? a : ''; })()";
        g_object_ref(request);
        webkit_web_view_evaluate_javascript(view, kReadAccept, -1, nullptr, nullptr, nullptr,
                                            &GtkBackend::on_file_accept, request);
        return TRUE;
    }

    static std::vector<std::string> sorted_lower(std::vector<std::string> list) {
        for (std::string& s : list) {
            std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
        }
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        return list;
    }

    static void on_file_accept(GObject* source, GAsyncResult* result, gpointer data) {
        auto* view = WEBKIT_WEB_VIEW(source);
        auto* request = static_cast<WebKitFileChooserRequest*>(data);
        std::string accept;
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error)) {
            if (jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                if (text) accept = text;
                g_free(text);
            }
            g_object_unref(value);
        }
        if (error) g_error_free(error);
        AcceptRules rules = accept_rules(accept);
        // A list noted for another field (its MIME types are not this
        // request's) is not used: the view's own filter decides then.
        std::vector<std::string> asked;
        if (const gchar* const* m = webkit_file_chooser_request_get_mime_types(request)) {
            for (; *m; ++m) asked.emplace_back(*m);
        }
        if (sorted_lower(rules.mime_types) != sorted_lower(std::move(asked))) rules = AcceptRules{};
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        choose_page_files(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, rules,
                          webkit_file_chooser_request_get_mime_types_filter(request),
                          webkit_file_chooser_request_get_select_multiple(request) != FALSE,
                          [request](std::optional<std::vector<std::string>> chosen) {
                              if (chosen && !chosen->empty()) {
                                  std::vector<const gchar*> names;
                                  for (const std::string& n : *chosen) names.push_back(n.c_str());
                                  names.push_back(nullptr);
                                  webkit_file_chooser_request_select_files(request, names.data());
                              } else {
                                  webkit_file_chooser_request_cancel(request);
                              }
                              g_object_unref(request);
                          });
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Win*>(data);
        w->loaded = event == WEBKIT_LOAD_FINISHED;
        if (event == WEBKIT_LOAD_COMMITTED) w->owner->events_->page_reset(w->label);
        if (event == WEBKIT_LOAD_FINISHED) {
            if (w->placard) w->owner->lift_placard_once_drawn(*w);
            w->owner->events_->page_loaded(w->label);
            w->owner->trim_after_start();
        }
    }

    // The placard comes off once the page shows what it stands for: an
    // element of its selector is in the page and two frames have passed, the
    // second after the first has painted. A page that never gets there (or a
    // placard without a selector) keeps the placard, which shows the same.
    void lift_placard_once_drawn(Win& w) {
        if (w.def.placard->drawn_selector.empty()) return;
        std::string body = "const selector = ";
        body += nlohmann::json(w.def.placard->drawn_selector).dump();
        body +=
            ";\n"
            "const frame = () => new Promise((r) => requestAnimationFrame(r));\n"
            "for (let i = 0; i < 600 && !document.querySelector(selector); i++) await frame();\n"
            "if (!document.querySelector(selector)) return false;\n"
            "await frame();\n"
            "await frame();\n"
            "return true;";
        eval_async(w.label, body, [this, label = w.label](Result<std::string> drawn) {
            Win* now = find(label);
            if (!now || !now->placard || !drawn.ok() || drawn.value() != "true") return;
            // The view's newest frame reaches the screen with the same redraw.
            now->placard = false;
            gtk_widget_queue_draw(now->window);
        });
    }

    // Start-up leaves freed memory in the allocator's arenas (the Bible texts
    // are read on several threads, GTK and WebKit set themselves up, the pages
    // are decoded): once every window has its first page, it goes back to the
    // system, some 10 MB. Once per run; it takes a few milliseconds.
    void trim_after_start() {
        if (trimmed_ || windows_.empty()) return;
        for (const auto& [label, win] : windows_) {
            if (!win->loaded) return;
        }
        trimmed_ = true;
        malloc_trim(0);
    }

    static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
        auto* w = static_cast<Win*>(data);
        w->owner->events_->page_reset(w->label);
        // The page comes back from the scheme, at the address it was at. A
        // reload would look for the document handed over with the window's
        // first load, which the new web process does not have, and the
        // window would stay empty.
        const char* at = webkit_web_view_get_uri(view);
        const std::string uri = at != nullptr && *at != '\0' ? std::string(at) : page_address(w->def.url);
        webkit_web_view_load_uri(view, uri.c_str());
    }

    // --- window life -------------------------------------------------------------

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        w->owner->events_->window_event({w->label, WindowEventKind::CloseRequested});
        return FALSE;  // go on and destroy
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Win*>(data);
        GtkBackend* self = w->owner;
        std::string label = w->label;
        auto it = self->windows_.find(label);
        if (it != self->windows_.end() && it->second.get() == w) {
            // Signals of the dying view may still name this record: keep it.
            self->closed_.push_back(std::move(it->second));
            self->windows_.erase(it);
        }
        self->events_->window_event({label, WindowEventKind::Destroyed});
    }

    int* argc_;
    char*** argv_;
    Options options_;
    const AppContext* context_ = nullptr;
    BackendEvents* events_ = nullptr;
    std::unique_ptr<AssetServer> assets_;
    using PageStyles = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
    std::shared_future<PageStyles> page_styles_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Win>> windows_;
    std::vector<std::unique_ptr<Win>> closed_;
    bool in_loop_ = false;
    bool quit_asked_ = false;
    bool trimmed_ = false;
};

}  // namespace

bool choose_rendering() {
    // KELVARA_RENDERING=cpu draws with the CPU whatever the machine has;
    // "engine" leaves the choice to the web engine's own policy.
    const char* asked = g_getenv("KELVARA_RENDERING");
    const std::string_view choice = asked ? asked : "";
    if (choice == "engine") return false;
    if (choice != "cpu" && !software_rendering_only(probe_rendering())) return false;
    // Nothing in this process draws with OpenGL then: the views draw with the
    // CPU and the windows with cairo. Left alone, GDK would still load the GL
    // driver at start to choose visuals, and WebKit to describe the GPU to its
    // web processes; Mesa's software driver costs some 50 MB resident.
    // Values the user set win.
    g_setenv("GDK_GL", "disable", FALSE);
    // Sharing buffers with the web processes as DMA-BUFs needs a GPU.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // libglvnd reads its list of EGL drivers once per process, at the first
    // EGL call. Made here with an empty list, this process gets no driver (and
    // WebKit's own EGL display fails quietly); the variable is gone again
    // before any web process starts, so they find their driver as usual.
    if (!g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") && !g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) {
        g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
        (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    }
    return true;
}

std::unique_ptr<Backend> make_backend(int* argc, char*** argv, Options options) {
    return std::make_unique<GtkBackend>(argc, argv, std::move(options));
}

}  // namespace kelvara::host::gtk
