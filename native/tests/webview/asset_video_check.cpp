// A 300 MB video played and sought in the real web view through the loopback
// asset server, under the same conditions as the application's pages: a page
// of our own secure "kelvara" scheme with the application's content-security
// policy, the real bridge script, and the address its convertFileSrc forms.
//
//   asset_video_check WORK_DIR
//
// WORK_DIR keeps the generated video (made once with ffmpeg, then reused) and
// the web view's home. Prints the start and seek times; exit code 0 when the
// video played, sought to near its end and played on from there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "host/asset_server.hpp"
#include "host/bridge.hpp"
#include "lib/app/context.hpp"

// Font configuration and the JavaScript engine keep process-lifetime caches
// that they never free; a leak in our own code is still reported.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this by name and ignores leaks whose call stack passes through a
    // library listed here, one pattern to a line.
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}
#endif

namespace {

namespace fs = std::filesystem;

// 314,572,800 bytes, counted in binary megabytes, while the size printed later is in decimal ones.
constexpr std::uintmax_t kMinBytes = 300ull * 1024 * 1024;

// 320x180 noise at 25 fps, lossless H.264: about 139 kB a frame, so 2300
// frames (92 s) pass 300 MiB. Noise from /dev/urandom costs nothing to make
// and x264 at its fastest writes it in seconds.
bool make_video(const fs::path& target) {
    // The video is written under a temporary name and renamed when complete, so an interrupted run
    // leaves no half video that a later run would reuse.
    auto part = target;
    part += ".part";
    std::string out = part.string();
    // The arguments go straight to the program without a shell, so the space and the # in the path
    // need no quoting. /dev/urandom has no end, so the frame count is what stops the encoding. The
    // format is named because ffmpeg cannot tell it from the ".part" ending, and -y overwrites one
    // left from an earlier run.
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                          "yuv420p", "-s", "320x180", "-r", "25", "-i", "/dev/urandom", "-frames:v", "2300",
                          "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-movflags", "+faststart", "-f",
                          "mp4", out.c_str(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    // Fails only when the program cannot be started; how it ended is in status and is checked
    // separately below.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, &error)) {
        std::fprintf(stderr, "cannot run ffmpeg: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    if (!g_spawn_check_wait_status(status, nullptr)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return false;
    }
    std::error_code ec;
    // Both names are in the same folder, so the rename does not have to copy the data.
    fs::rename(part, target, ec);
    return !ec;
}

// The script is not inline: the page fetches /video.js through serve, which sends the policy
// header with it as well.
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>video</title></head>
<body style="margin:0;background:#000">
<video id="v" muted playsinline preload="auto" style="width:640px;height:360px"></video>
<script src="/video.js"></script>
</body></html>)";

// The page reports each step with its own clock (performance.now) so the
// times do not include the message's trip back.
const char* kScript = R"JS(
"use strict";
const report = (m) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(m));
const v = document.getElementById("v");
const path = new URLSearchParams(location.search).get("path");
if (!window.__KVR_IPC__) report({ step: "error", detail: "the bridge is missing" });
const src = window.__KVR_IPC__.convertFileSrc(path);
let started = 0, seekAt = 0, target = 0, phase = "start";
v.addEventListener("playing", () => {
  if (phase !== "start") return;
  phase = "seek";
  report({ step: "playing", ms: performance.now() - started, duration: v.duration, scheme: src.split(":")[0] });
  target = v.duration - 3;
  seekAt = performance.now();
  v.currentTime = target;
});
v.addEventListener("seeked", () => {
  if (phase !== "seek") return;
  phase = "resume";
  report({ step: "seeked", ms: performance.now() - seekAt, at: v.currentTime });
});
v.addEventListener("timeupdate", () => {
  if (phase === "resume" && v.currentTime > target + 0.5) {
    phase = "done";
    report({ step: "resumed", ms: performance.now() - seekAt, at: v.currentTime });
  }
});
v.addEventListener("error", () => {
  report({ step: "error", detail: v.error ? v.error.code + " " + v.error.message : "unknown" });
});
started = performance.now();
v.src = src;
v.play().catch((e) => report({ step: "error", detail: "play(): " + e.name + " " + e.message }));
)JS";

// The state shared by main and the web view's callbacks, which run inside the main loop. It lives
// on main's stack and is handed over as a plain pointer, so it has to outlast the loop. exit_code
// starts as failure and only the last step, "resumed", clears it; a time of -1 means that step was
// never reported.
struct Run {
    GMainLoop* loop = nullptr;
    int exit_code = 1;
    double playing_ms = -1;
    double seeked_ms = -1;
    double resumed_ms = -1;
    double duration = 0;
    std::string csp;
};

// Answers the requests for the "kelvara" scheme from the two constants above; other paths get a
// not-found error.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* run = static_cast<Run*>(data);
    // The path comes without the query, so "/video.html?path=..." still compares equal to
    // "/video.html".
    std::string path = webkit_uri_scheme_request_get_path(request);
    const char* body = path == "/video.html" ? kPage : path == "/video.js" ? kScript : nullptr;
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the constant in place, without a copy or a free function, which works
    // because the text lives as long as the program.
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
    webkit_uri_scheme_response_set_content_type(response,
                                                path.ends_with(".js") ? "text/javascript" : "text/html");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", run->csp.c_str());
    // The response takes over the headers, so they are not released here, unlike the response and
    // the stream below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Takes one JSON report from the page, keeps its times in Run and ends the loop on "resumed" or
// "error". Returning TRUE tells WebKit that the message was handled.
gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* run = static_cast<Run*>(data);
    char* text = jsc_value_to_string(value);
    // Parsing without exceptions turns bad JSON into a discarded value; it is not an object, so it
    // is dropped below.
    auto m = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    // Replied before the message is looked at, so the page's promise settles even for a report
    // that is then ignored.
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    if (!m.is_object()) return TRUE;
    auto step = m.value("step", "");
    if (step == "playing") {
        run->playing_ms = m.value("ms", -1.0);
        run->duration = m.value("duration", 0.0);
        std::printf("playing after %.0f ms (%s address, duration %.1f s)\n", run->playing_ms,
                    m.value("scheme", "").c_str(), run->duration);
    } else if (step == "seeked") {
        run->seeked_ms = m.value("ms", -1.0);
        std::printf("seeked to %.1f s in %.0f ms\n", m.value("at", 0.0), run->seeked_ms);
    } else if (step == "resumed") {
        run->resumed_ms = m.value("ms", -1.0);
        std::printf("playing on at %.1f s, %.0f ms after the seek began\n", m.value("at", 0.0), run->resumed_ms);
        // The page goes through its phases in order, so this step implies that playing and seeking
        // were reported before it.
        run->exit_code = 0;
        g_main_loop_quit(run->loop);
    } else if (step == "error") {
        std::printf("error: %s\n", m.value("detail", "").c_str());
        g_main_loop_quit(run->loop);
    }
    std::fflush(stdout);
    return TRUE;
}

// Declines the bridge's own messages: this program has no command handling behind the page.
gboolean on_no_reply(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) { return FALSE; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORK_DIR\n", argv[0]);
        return 2;
    }
    // Made absolute because the path goes into the environment and into the page's address, where
    // the current directory means nothing.
    const fs::path work = fs::absolute(argv[1]);
    const fs::path data = work / "data";
    // The spaces and the # are deliberate: left unescaped in an address, the # would start a
    // fragment and cut the name off after "big clip ".
    const fs::path video = data / "media" / "big clip #1.mp4";
    const fs::path home = work / "home";
    std::error_code ec;
    fs::create_directories(video.parent_path(), ec);
    for (const char* sub : {"data", "cache", "config", "runtime"}) fs::create_directories(home / sub, ec);
    // A runtime directory has to be accessible to its owner alone.
    fs::permissions(home / "runtime", fs::perms::owner_all, ec);
    // Our own home: the web view's storage and GStreamer's registry stay in the work folder.
    setenv("HOME", home.c_str(), 1);
    // All of these must be set before GTK starts and the web view launches its processes, which
    // inherit them.
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    // The web process sandbox cannot start as root in a container; tests only.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    // Software drawing without shared GPU buffers, so the check also runs on a machine without a
    // graphics card.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    // On an error, such as a missing file, file_size returns the largest possible number, which is
    // not below the limit; the second test, read after the call has set ec, catches that case.
    if (fs::file_size(video, ec) < kMinBytes || ec) {
        auto t0 = std::chrono::steady_clock::now();
        if (!make_video(video)) return 1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::printf("made the video in %lld ms\n", static_cast<long long>(ms.count()));
    }
    // Measured again because a new video may still be too small: the size depends on how well the
    // encoder packs the noise.
    auto size = fs::file_size(video, ec);
    if (ec || size < kMinBytes) {
        std::fprintf(stderr, "the video is %ju bytes, less than 300 MiB\n", static_cast<std::uintmax_t>(size));
        return 1;
    }
    std::printf("video: %.1f MB\n", static_cast<double>(size) / 1e6);

    // Returns false without a display, where gtk_init would end the program itself.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    // Serves the data folder, which the video lies in. The server must stay alive until the loop
    // has ended, since the page fetches the video from it throughout.
    auto server = kelvara::host::LoopbackAssetServer::start(data);
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }

    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    // Built by the application's own function; the asset table is empty because the pages here
    // come from serve.
    run.csp = kelvara::app::content_security_policy(kelvara::host::AssetTable{});

    // Keeps website data in memory, so no cache or storage of an earlier run can affect the times.
    // The context holds its own reference to it.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, "kelvara", serve, &run, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marks the scheme as secure, as https would be, and below as one that may take part in
    // cross-origin requests; both come before the page is loaded.
    webkit_security_manager_register_uri_scheme_as_secure(security, "kelvara");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvara");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    static const gchar* const kAllow[] = {"kelvara://localhost/*", nullptr};
    // The server's base address goes into the bridge script, and convertFileSrc in the page builds
    // the video's address from it.
    auto bridge = kelvara::host::bridge_script("output", kelvara::host::random_token(), server.value()->base_url());
    // Injected at document start, so window.__KVR_IPC__ exists before /video.js looks for it, and
    // only into pages that match the allow list.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The names registered here must match the part after "::" in the signals below, and "report"
    // also the handler name used in the page script.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kvr", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "report", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kvr", G_CALLBACK(on_no_reply), nullptr);
    g_signal_connect(content, "script-message-with-reply-received::report", G_CALLBACK(on_report), &run);

    // The script calls play() without a user's click, which the autoplay policy could otherwise
    // refuse.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The context and the content manager can only be given when the view is made. The view takes
    // its own references, so ours to the manager and the policies are released right after.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "website-policies", policies, nullptr));
    g_object_unref(content);
    g_object_unref(policies);
    if (g_getenv("KELVARA_PAGE_CONSOLE")) {
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 660, 380);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    // Escapes all reserved characters, slashes included: "big clip #1.mp4" becomes
    // "big%20clip%20%231.mp4". URLSearchParams in the page undoes this before convertFileSrc gets
    // the path.
    char* query = g_uri_escape_string(video.c_str(), nullptr, FALSE);
    std::string page = std::string("kelvara://localhost/video.html?path=") + query;
    g_free(query);
    webkit_web_view_load_uri(view, page.c_str());

    // A generous limit: the test's own timeout is the real one.
    g_timeout_add_seconds(
        240,
        [](gpointer data) -> gboolean {
            // Leaves exit_code at 1, so a page that never answers counts as a failure.
            std::printf("error: no answer from the page within 240 s\n");
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        run.loop);
    // Returns after "resumed", after an error report or after the time limit; exit_code tells
    // success from the other two.
    g_main_loop_run(run.loop);

    // The window owns the view, so destroying it ends the page while Run and the server, which the
    // callbacks and the video rely on, still exist.
    gtk_widget_destroy(window);
    g_object_unref(context);
    g_main_loop_unref(run.loop);
    // The summary is printed only on success, when all three times have been reported, so it never
    // contains the -1 of a missing step.
    if (run.exit_code == 0) {
        std::printf("BENCH asset video start_ms=%.0f seek_ms=%.0f resume_ms=%.0f size_bytes=%ju\n", run.playing_ms,
                    run.seeked_ms, run.resumed_ms, static_cast<std::uintmax_t>(size));
    }
    return run.exit_code;
}
