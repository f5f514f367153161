// An in-memory backend: windows are records, scripts run in a page are
// recorded, and a test plays the pages' part by posting calls. No display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace kelvara::host::fake {

class FakeBackend : public Backend {
public:
    struct Window {
        WindowDef def;
        BridgeSetup bridge;
        std::string uri;                  // what the page shows now
        std::vector<std::string> scripts;  // every script run in it, in order
        bool presented = false;
        bool fullscreen = false;
        std::int32_t x = 0;  // physical pixels, as last moved/sized
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    // The virtual monitors; `primary` is an index into them (none: no primary).
    std::vector<Monitor> fake_monitors;
    std::optional<std::size_t> primary;
    std::optional<std::string> fail_monitors;  // listing monitors answers this error

    // Knobs set before the run.
    std::optional<std::string> fail_init;         // init answers this error
    std::optional<std::string> fail_window;       // creating this label fails
    // Runs inside run_loop, on the main thread; the loop ends when it returns
    // (or earlier, once quit was asked and nothing is queued).
    std::function<void(FakeBackend&)> on_loop;

    // Backend
    Status init(const AppContext& context, BackendEvents& events) override;
    Status create_window(const WindowDef& def, const BridgeSetup& bridge) override;
    Status close_window(std::string_view label) override;
    Status eval(std::string_view label, const std::string& script) override;
    void eval_async(std::string_view label, const std::string& body,
                    std::function<void(Result<std::string>)> done) override;
    Status present(std::string_view label) override;
    Status set_fullscreen(std::string_view label, bool on) override;
    Result<std::vector<Monitor>> monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    // The monitor holding the window's top-left corner, else none.
    Result<std::optional<Monitor>> window_monitor(std::string_view label) override;
    Status move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
    Status resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) override;
    Result<WindowState> window_state(std::string_view label) override;
    void wake() override;
    void run_loop() override;
    void quit() override;

    // Playing the pages' part (main thread).
    // Posts a call as the bridge script would: {token, cmd, args}.
    void invoke(const std::string& label, const std::string& cmd, const nlohmann::json& args,
                std::function<void(std::string)> reply);
    // Posts raw text as if from `uri` (a foreign page, a forged call).
    void post(const std::string& label, const std::string& uri, const std::string& text,
              std::function<void(std::string)> reply);
    // The window's page navigates to a new document.
    void reload(const std::string& label);
    // The user closes the window with its close button.
    void user_close(const std::string& label);
    // Runs what is queued for the main thread; with `wait`, first waits up to
    // that long for work to arrive from another thread.
    void run_pending(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // Inspection.
    const Window* window(const std::string& label) const;
    std::vector<std::string> labels() const;  // creation order, open windows only
    bool quit_requested() const noexcept { return quit_; }
    const std::vector<WindowEvent>& events_seen() const noexcept { return seen_; }
    int wakes() const;
    // The window operations asked for, in order: "present output",
    // "fullscreen output on|off", "close output", "move output X Y",
    // "size output W H".
    const std::vector<std::string>& ops() const noexcept { return ops_; }

    // Answers for eval_async, by label; default "null".
    std::map<std::string, std::string> eval_answers;

    // Called on the main thread with every script run in a window (after it
    // is recorded), so a page transport outside the process can play the
    // page's part: event deliveries, reloads.
    std::function<void(const std::string& label, const std::string& script)> on_eval;

private:
    void destroy(const std::string& label);

    BackendEvents* events_ = nullptr;
    std::vector<std::pair<std::string, Window>> windows_;
    std::vector<WindowEvent> seen_;
    std::vector<std::string> ops_;
    bool quit_ = false;
    mutable std::mutex wake_mutex_;
    std::condition_variable wake_cv_;
    int wakes_ = 0;
    int wakes_seen_ = 0;
};

// A dialog provider with scripted answers that records what was asked.
class ScriptedDialogs : public DialogProvider {
public:
    struct Asked {
        std::string op;
        std::string window;
        std::string text;  // message, or the options' JSON
    };
    std::vector<Asked> asked;
    bool confirm_answer = false;
    nlohmann::ordered_json open_answer = nullptr;
    nlohmann::ordered_json save_answer = nullptr;

    void open(std::string_view window, const nlohmann::json& options, std::function<void(Answer)> done) override;
    void save(std::string_view window, const nlohmann::json& options, std::function<void(Answer)> done) override;
    void message(std::string_view window, std::string_view text, std::function<void(Answer)> done) override;
    void confirm(std::string_view window, std::string_view text, std::function<void(Answer)> done) override;
};

}  // namespace kelvara::host::fake
