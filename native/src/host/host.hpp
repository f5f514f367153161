// Our own small window framework: an application builder, windows made from
// definitions, page calls answered through one command handler, and events
// delivered to every window through one queue into the main loop.
//
// This header and the ones beside it are platform-neutral. A `Backend` does
// the platform's part (GTK + WebKitGTK in gtk/, an in-memory one in fake/);
// everything else (the bridge protocol, permissions, event registry, the
// queue, state) lives here once and is shared by both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/asset_server.hpp"
#include "host/assets.hpp"
#include "host/main_queue.hpp"
#include "lib/ipc.hpp"
#include "lib/result.hpp"
#include "lib/state_registry.hpp"

namespace kelvara::host {

// The scheme and origin our own pages are served from.
inline constexpr std::string_view kAppScheme = "kelvara";
inline constexpr std::string_view kAppOrigin = "kelvara://localhost";

// A colour, 8 bits per channel.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Text the platform draws itself in a window from the very first frame the
// X server shows, before any page has loaded: a large headline over a caption
// and a hint, centred, inside a frame of the accent colour, on the window's
// background. It covers the page until the page has drawn the same, so the
// window never shows an empty box while its page loads.
struct Placard {
    std::string headline;
    std::string caption;
    std::string hint;
    Rgb accent{};  // the headline and the frame
    Rgb caption_colour{};
    Rgb hint_colour{};
    int frame = 0;        // width of the frame, logical pixels
    int headline_px = 0;  // text sizes, logical pixels
    int caption_px = 0;
    int hint_px = 0;
    // The page has drawn what the placard shows once an element that matches
    // this CSS selector is in it: then the placard comes off.
    std::string drawn_selector;
    friend bool operator==(const Placard&, const Placard&) = default;
};

// One window to create. Sizes are logical pixels.
struct WindowDef {
    std::string label;
    std::string url;  // a page of the asset table ("index.html", "output.html?identify=1"), or a full URL
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;  // takes the focus when created
    // Optional placement and stacking (logical pixels; the platform places it when unset).
    std::optional<double> x{};
    std::optional<double> y{};
    bool always_on_top = false;
    // What the window and its web view show until the page paints: the
    // page's own background, so no light frame ever reaches a screen.
    Rgb background{};
    // Drawn by the platform until the page paints (see `Placard`).
    std::optional<Placard> placard{};
};

// One connected monitor as the platform reports it. Sizes and positions are
// physical pixels; `scale` is physical per logical pixel.
struct Monitor {
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// What a window looks like now (for checks and for the pages' read-only queries).
struct WindowState {
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    std::string uri;      // the page's current address
    bool loaded = false;  // that page has finished loading
};

// Which framework operations ("plugin:…") the pages of which windows may call.
// Application commands are outside it: every page of ours may call those.
struct PermissionGrant {
    std::vector<std::string> windows;   // exact labels
    std::vector<std::string> commands;  // exact operation names
    bool allows(std::string_view window, std::string_view command) const;
};

// The fixed description of the application the host reads once at start.
struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::vector<WindowDef> windows;     // created at start, in this order
    PermissionGrant grant;
    std::string content_security_policy;  // sent with every page of the app scheme
    // Sent with every script: it binds the scripts that run as workers.
    std::string worker_content_security_policy;
    AssetTable assets;
};

// The native dialogs the pages reach through "plugin:dialog|…". Every
// operation answers through `done` exactly once, on the main thread.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // Answers null, a path or (with `multiple`) a list of paths.
    virtual void open(std::string_view window, const nlohmann::json& options,
                      std::function<void(Answer)> done) = 0;
    virtual void save(std::string_view window, const nlohmann::json& options,
                      std::function<void(Answer)> done) = 0;
    // The page does not wait for a message dialog to close.
    virtual void message(std::string_view window, std::string_view text, std::function<void(Answer)> done) = 0;
    // Answers true or false.
    virtual void confirm(std::string_view window, std::string_view text, std::function<void(Answer)> done) = 0;
};

// What a backend tells the application. All calls come on the main thread.
class BackendEvents {
public:
    virtual ~BackendEvents() = default;
    // A page posted `text` to the bridge. `page_uri` is the address the window
    // shows now; `top_frame` whether the platform knows the post came from the
    // top frame (false when it cannot tell). `reply` takes the envelope JSON
    // text once, on the main thread.
    virtual void page_message(std::string_view label, std::string_view page_uri, std::string_view text,
                              std::function<void(std::string)> reply) = 0;
    // A new document is replacing the window's page: its listeners are gone.
    virtual void page_reset(std::string_view label) = 0;
    // The window's page has finished loading.
    virtual void page_loaded(std::string_view label) { (void)label; }
    virtual void window_event(const WindowEvent& event) = 0;
    // Runs what was posted to the main queue.
    virtual void drain() = 0;
};

// Set-up data the host gives a backend for each window it creates.
struct BridgeSetup {
    std::string token;   // the per-window secret the bridge script posts with each call
    std::string script;  // the document-start script for the top frame
};

// The platform's part. Every call except `wake` is made on the main thread.
class Backend {
public:
    virtual ~Backend() = default;
    // Opens the display, registers the app scheme. Its error is the platform's text.
    virtual Status init(const AppContext& context, BackendEvents& events) = 0;
    virtual Status create_window(const WindowDef& def, const BridgeSetup& bridge) = 0;
    // Asks the window to close as its close button does (the close request
    // is reported, then the window is destroyed).
    virtual Status close_window(std::string_view label) = 0;
    virtual Status eval(std::string_view label, const std::string& script) = 0;
    // Runs `body` as an async function in the page and answers the JSON text
    // of its awaited result (undefined answers "null").
    virtual void eval_async(std::string_view label, const std::string& body,
                            std::function<void(Result<std::string>)> done) = 0;
    virtual Status present(std::string_view label) = 0;
    // Puts the window into full-screen mode on its current monitor, or takes it out.
    virtual Status set_fullscreen(std::string_view label, bool on) {
        (void)label;
        (void)on;
        return Err{"full screen is not supported"};
    }
    virtual Result<WindowState> window_state(std::string_view label) = 0;
    // Monitors in the platform's order; the primary one (none when the
    // platform names none); the one a window is on (none when it cannot tell).
    virtual Result<std::vector<Monitor>> monitors() { return Err{"monitors are not supported"}; }
    virtual Result<std::optional<Monitor>> primary_monitor() { return std::optional<Monitor>{}; }
    virtual Result<std::optional<Monitor>> window_monitor(std::string_view label) {
        (void)label;
        return std::optional<Monitor>{};
    }
    // Moves the window's top-left corner / sets its outer size, in physical pixels.
    virtual Status move_window(std::string_view label, std::int32_t x, std::int32_t y) {
        (void)label;
        (void)x;
        (void)y;
        return Err{"moving windows is not supported"};
    }
    virtual Status resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) {
        (void)label;
        (void)width;
        (void)height;
        return Err{"sizing windows is not supported"};
    }
    // Any thread: have `BackendEvents::drain` called soon on the main thread.
    virtual void wake() = 0;
    // Runs the main loop until `quit`, or until the process is asked to end
    // (SIGTERM, SIGINT, SIGHUP), which quits the loop the same way.
    virtual void run_loop() = 0;
    virtual void quit() = 0;
    // Native dialogs of this platform, or nullptr when it has none.
    virtual std::unique_ptr<DialogProvider> default_dialogs() { return nullptr; }
};

class App;

// The application's command handler: answers through `call.respond`, or
// returns false without answering when it does not know the name.
using CommandHandler = std::function<bool(App&, CommandCall&)>;
using SetupHook = std::function<Status(App&)>;
using WindowEventHook = std::function<void(App&, const WindowEvent&)>;
// Told, on the thread that does it, each time the text of a page call is
// read ("read") or an answer's text written ("write"), with its size.
using CallTextObserver = std::function<void(std::string_view step, std::size_t bytes)>;

class CallCodec;
class CallPieces;
struct ReadCall;

// The running application, as the handlers and commands see it.
class App final : public HostServices, private BackendEvents {
public:
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const noexcept { return context_; }
    StateRegistry& states() noexcept { return states_; }
    template <class T>
    T* state() const noexcept {
        return states_.get<T>();
    }

    // Window operations. Callable from any thread: off the main thread they
    // are carried to it and waited for (never wait on a worker from the main
    // thread). After the loop has ended they fail.
    Status create_window(const WindowDef& def);
    bool has_window(std::string_view label);
    std::vector<std::string> window_labels();
    Status close_window(std::string_view label);
    Status eval(std::string_view label, std::string script);
    Status present(std::string_view label);
    Status set_fullscreen(std::string_view label, bool on);
    Result<std::vector<Monitor>> monitors();
    Result<std::optional<Monitor>> primary_monitor();
    Result<std::optional<Monitor>> window_monitor(std::string_view label);
    Status move_window(std::string_view label, std::int32_t x, std::int32_t y);
    Status resize_window(std::string_view label, std::uint32_t width, std::uint32_t height);
    Result<WindowState> window_state(std::string_view label);
    // Main thread: runs `body` as an async function in the page.
    void eval_async(std::string_view label, const std::string& body,
                    std::function<void(Result<std::string>)> done);

    // HostServices: any thread.
    void post_to_main(std::function<void()> fn) override;
    void emit(std::string_view event, nlohmann::ordered_json payload) override;
    // Delivers to the listeners of one window only.
    void emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json payload);

    // The loopback server of the data folder's pictures and videos, when it
    // runs; otherwise why not ("" when none was asked for).
    const LoopbackAssetServer* asset_server() const noexcept { return asset_server_.get(); }
    const std::string& asset_server_error() const noexcept { return asset_server_error_; }

    bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }
    // For threads that may outlive the application: posts to the main thread
    // while the loop runs and answers false, running nothing, once it has ended.
    std::function<bool(std::function<void()>)> main_poster() const {
        return [queue = queue_](std::function<void()> fn) { return queue->push(std::move(fn)); };
    }
    // Ends the main loop; the run then returns.
    void quit();

    // Runs `fn` on the main thread and waits for its result; on the main
    // thread runs it directly. Answers `fallback` when the loop has ended.
    template <class F>
    auto on_main(F fn, std::invoke_result_t<F> fallback) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (on_main_thread()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        if (!queue_->push([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); })) {
            return fallback;
        }
        return future.get();
    }

private:
    friend class AppBuilder;
    App(Backend& backend, AppContext context, StateRegistry states);

    // BackendEvents
    void page_message(std::string_view label, std::string_view page_uri, std::string_view text,
                      std::function<void(std::string)> reply) override;
    void page_reset(std::string_view label) override;
    void page_loaded(std::string_view label) override;
    void window_event(const WindowEvent& event) override;
    void drain() override;

    Status create_window_main(const WindowDef& def);
    void deliver(const std::string& event, const nlohmann::ordered_json& payload,
                 const std::optional<std::string>& only);
    void framework_call(const std::string& label, const std::string& cmd, nlohmann::ordered_json args,
                        std::function<void(Answer)> answer);
    // Main thread: a call read from its text, checked and handled.
    void take_call(const std::string& label, Result<ReadCall> parsed, std::function<void(std::string)> reply);

    struct Window;
    // Main thread: a piece of a large call, or a page taking a piece of a large answer.
    void piece_message(Window& window, std::string_view text, std::function<void(std::string)> reply);
    // Main thread: a call's whole text from a page already checked.
    void call_text(std::string label, std::string text, std::function<void(std::string)> reply);
    struct Impl;

    Backend& backend_;
    AppContext context_;
    StateRegistry states_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<CallCodec> codec_;
    std::shared_ptr<CallPieces> pieces_;  // main thread only
    std::thread::id main_thread_;
    std::unique_ptr<Impl> impl_;
    std::size_t reading_ = 0;  // calls being read on the codec thread (main thread only)
    CallTextObserver text_observer_;
    CommandHandler command_handler_;
    WindowEventHook window_event_hook_;
    std::function<void(App&)> windows_up_hook_;
    std::vector<std::string> loaded_;  // configured windows whose page has loaded once
    std::unique_ptr<DialogProvider> dialogs_;
    std::unique_ptr<LoopbackAssetServer> asset_server_;
    std::string asset_server_error_;
};

// Assembles the application: shared state, hooks, then `run` with a context.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();

    // Registers the one value of type T; a second value of the same type is
    // refused with "state for type '{name}' is already being managed".
    template <class T>
    Status manage(std::shared_ptr<T> value) {
        return states_.manage<T>(std::move(value), type_name(typeid(T)));
    }
    // Runs once, after the configured windows exist and before the first
    // page call is handled.
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_window_event(WindowEventHook hook);
    AppBuilder& on_command(CommandHandler handler);
    // The native dialogs; without this the platform's own are used when it has any.
    AppBuilder& dialogs(std::unique_ptr<DialogProvider> provider);
    // Called with the running application just before the loop starts (after setup).
    AppBuilder& on_ready(std::function<void(App&)> hook);
    // Called once, on the main thread, when the page of every configured
    // window has finished loading for the first time.
    AppBuilder& on_windows_up(std::function<void(App&)> hook);
    // Called once the loop has ended (last window closed, or the process
    // asked to end), on the main thread, before the run returns. The main
    // queue is closed by then: posted work is dropped and window operations
    // from other threads fail at once instead of waiting for a loop that no
    // longer runs.
    AppBuilder& on_shutdown(std::function<void(App&)> hook);
    // Serves the "backgrounds" and "media" folders of this data folder to the
    // pages (the loopback asset server, started before the windows exist).
    // A server that cannot start leaves the pages' asset addresses failing
    // to load; `App::asset_server_error` says why.
    AppBuilder& serve_assets(std::filesystem::path data_dir);
    // Watches where the texts of page calls and answers are read and
    // written (tests: large ones never on the main thread).
    AppBuilder& observe_call_text(CallTextObserver observer);

    // Builds the application on `backend` and runs its loop on this thread
    // until the last window has closed. Errors carry their fixed lead-in:
    // "error occurred while running the application: …" when the platform
    // cannot start, "Failed to setup app: …" when the windows cannot be made
    // or the setup hook fails.
    Result<int> run(Backend& backend, AppContext context);

    // The full (demangled) name of a type, as state errors name it.
    static std::string type_name(const std::type_info& type);

private:
    StateRegistry states_;
    SetupHook setup_;
    WindowEventHook window_event_;
    CommandHandler command_;
    std::unique_ptr<DialogProvider> dialogs_;
    std::function<void(App&)> on_ready_;
    std::function<void(App&)> on_windows_up_;
    std::function<void(App&)> on_shutdown_;
    std::optional<std::filesystem::path> asset_dir_;
    CallTextObserver text_observer_;
};

}  // namespace kelvara::host
