/*
 * Stands in for a real window system by keeping windows in a list and calling the host's
 * BackendEvents directly. The host's requests change a window's record and mostly leave a line in
 * ops_, while invoke, post, reload and user_close send events the other way. init must succeed
 * before any of those, because it stores the events_ pointer they use. The wake counters are
 * guarded by a mutex so that another thread can call wake; the window list and the logs have no
 * lock. The scripted dialogs note each question and then answer it before returning.
 */
#include "host/fake/fake_backend.hpp"

#include <algorithm>

namespace kelvara::host::fake {

Status FakeBackend::init(const AppContext&, BackendEvents& events) {
    // A failed init leaves events_ null, so nothing that reports an event or drains may follow it.
    if (fail_init) return Err{*fail_init};
    events_ = &events;
    return ok_status();
}

Status FakeBackend::create_window(const WindowDef& def, const BridgeSetup& bridge) {
    if (fail_window && *fail_window == def.label) return Err{"cannot create window " + def.label};
    Window w;
    w.def = def;
    w.bridge = bridge;
    w.x = static_cast<std::int32_t>(def.x.value_or(0));
    w.y = static_cast<std::int32_t>(def.y.value_or(0));
    w.width = static_cast<std::uint32_t>(def.width);
    w.height = static_cast<std::uint32_t>(def.height);
    w.uri = def.url.find("://") == std::string::npos ? "kelvara://localhost/" + def.url : def.url;
    windows_.emplace_back(def.label, std::move(w));
    return ok_status();
}

// The pointer leads into the vector, so it holds only until a window is created or destroyed.
const FakeBackend::Window* FakeBackend::window(const std::string& label) const {
    for (const auto& [l, w] : windows_) {
        if (l == label) return &w;
    }
    return nullptr;
}

std::vector<std::string> FakeBackend::labels() const {
    std::vector<std::string> out;
    for (const auto& [l, w] : windows_) out.push_back(l);
    return out;
}

// Both ways of closing end here. CloseRequested is delivered while the record still exists,
// Destroyed once it is gone, and each is logged before the host hears of it.
void FakeBackend::destroy(const std::string& label) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.first == label; });
    if (it == windows_.end()) return;
    WindowEvent close{label, WindowEventKind::CloseRequested};
    seen_.push_back(close);
    events_->window_event(close);
    // The handler may have created or closed windows, which moves the vector's elements, so the
    // old iterator can't be used.
    it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.first == label; });
    if (it != windows_.end()) windows_.erase(it);
    WindowEvent gone{label, WindowEventKind::Destroyed};
    seen_.push_back(gone);
    events_->window_event(gone);
}

Status FakeBackend::close_window(std::string_view label) {
    if (!window(std::string(label))) return Err{"window not found"};
    // Noted before the events go out, so operations the handler asks for come after it in the log.
    ops_.push_back("close " + std::string(label));
    destroy(std::string(label));
    return ok_status();
}

// Unlike close_window, this leaves no "close" line in ops_, so a test can tell the user's closing
// from the program's. An unknown label does nothing.
void FakeBackend::user_close(const std::string& label) { destroy(label); }

Status FakeBackend::eval(std::string_view label, const std::string& script) {
    for (auto& [l, w] : windows_) {
        if (l == label) {
            w.scripts.push_back(script);
            if (on_eval) on_eval(l, script);
            return ok_status();
        }
    }
    return Err{"window not found"};
}

// The answer is given before this returns. It is looked up after eval has run on_eval, so that
// hook can still set the answer for this very script.
void FakeBackend::eval_async(std::string_view label, const std::string& body,
                             std::function<void(Result<std::string>)> done) {
    if (eval(label, body).ok()) {
        auto it = eval_answers.find(std::string(label));
        done(it == eval_answers.end() ? std::string("null") : it->second);
    } else {
        done(Err{"window not found"});
    }
}

Status FakeBackend::present(std::string_view label) {
    for (auto& [l, w] : windows_) {
        if (l == label) {
            w.presented = true;
            ops_.push_back("present " + l);
            return ok_status();
        }
    }
    return Err{"window not found"};
}

Result<std::vector<Monitor>> FakeBackend::monitors() {
    if (fail_monitors) return Err{*fail_monitors};
    return fake_monitors;
}

Result<std::optional<Monitor>> FakeBackend::primary_monitor() {
    // An index past the end counts as no primary monitor, not as an error.
    if (primary && *primary < fake_monitors.size()) return std::optional<Monitor>(fake_monitors[*primary]);
    return std::optional<Monitor>{};
}

Result<std::optional<Monitor>> FakeBackend::window_monitor(std::string_view label) {
    const Window* w = window(std::string(label));
    if (!w) return Err{"window not found"};
    for (const auto& m : fake_monitors) {
        // The right and bottom edges are excluded: with monitors 1920 wide side by side, a window
        // at x 1920 is on the second. Where monitors overlap, the first in the list wins.
        if (w->x >= m.x && w->y >= m.y && w->x < m.x + static_cast<std::int64_t>(m.width) &&
            w->y < m.y + static_cast<std::int64_t>(m.height)) {
            return std::optional<Monitor>(m);
        }
    }
    return std::optional<Monitor>{};
}

Status FakeBackend::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
    for (auto& [l, w] : windows_) {
        if (l == label) {
            w.x = x;
            w.y = y;
            ops_.push_back("move " + l + " " + std::to_string(x) + " " + std::to_string(y));
            return ok_status();
        }
    }
    return Err{"window not found"};
}

Status FakeBackend::resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) {
    for (auto& [l, w] : windows_) {
        if (l == label) {
            w.width = width;
            w.height = height;
            ops_.push_back("size " + l + " " + std::to_string(width) + " " + std::to_string(height));
            return ok_status();
        }
    }
    return Err{"window not found"};
}

Status FakeBackend::set_fullscreen(std::string_view label, bool on) {
    for (auto& [l, w] : windows_) {
        if (l == label) {
            w.fullscreen = on;
            ops_.push_back("fullscreen " + l + (on ? " on" : " off"));
            return ok_status();
        }
    }
    return Err{"window not found"};
}

Result<WindowState> FakeBackend::window_state(std::string_view label) {
    const Window* w = window(std::string(label));
    if (!w) return Err{"window not found"};
    // Title, sizes and visibility come from the definition the window was created with, so
    // move_window and resize_window don't show here.
    return WindowState{w->def.title, w->def.width,    w->def.height, w->def.min_width,
                       w->def.min_height, w->def.visible, w->uri, true};
}

void FakeBackend::wake() {
    // Counting under the lock keeps a waiting run_pending from missing a wake between its test and
    // its sleep.
    std::lock_guard lock(wake_mutex_);
    ++wakes_;
    wake_cv_.notify_all();
}

int FakeBackend::wakes() const {
    std::lock_guard lock(wake_mutex_);
    return wakes_;
}

void FakeBackend::run_pending(std::chrono::milliseconds wait) {
    {
        std::unique_lock lock(wake_mutex_);
        // A wake from before this call counts too: with 3 wakes and 2 seen it returns at once.
        // After a timeout the queue is drained all the same.
        if (wait.count() > 0) wake_cv_.wait_for(lock, wait, [&] { return wakes_ != wakes_seen_; });
        wakes_seen_ = wakes_;
    }
    // The lock is released by now, because drained work may call wake, which takes the same mutex.
    events_->drain();
}

void FakeBackend::run_loop() {
    if (on_loop) on_loop(*this);
    // Delivers what on_loop left queued when it returned.
    run_pending();
}

void FakeBackend::quit() { quit_ = true; }

void FakeBackend::invoke(const std::string& label, const std::string& cmd, const nlohmann::json& args,
                         std::function<void(std::string)> reply) {
    // An unknown label is still posted, with an empty token and address, so the host's answer to
    // such a call can be tested.
    const Window* w = window(label);
    nlohmann::json call{{"token", w ? w->bridge.token : ""}, {"cmd", cmd}, {"args", args}};
    events_->page_message(label, w ? w->uri : "", call.dump(), std::move(reply));
    // A real loop turns once after handling a message: what the call queued
    // (its events, then its answer) is delivered now.
    events_->drain();
}

void FakeBackend::post(const std::string& label, const std::string& uri, const std::string& text,
                       std::function<void(std::string)> reply) {
    events_->page_message(label, uri, text, std::move(reply));
    events_->drain();
}

void FakeBackend::reload(const std::string& label) {
    for (auto& [l, w] : windows_) {
        // Cleared before the host is told, so scripts it runs in response are recorded as the new
        // document's.
        if (l == label) w.scripts.clear();
    }
    events_->page_reset(label);
}

void ScriptedDialogs::open(std::string_view window, const nlohmann::json& options,
                           std::function<void(Answer)> done) {
    // Noted before done runs, so the callback already finds its own question in the list.
    asked.push_back({"open", std::string(window), options.dump()});
    done(Answer::success(open_answer));
}

void ScriptedDialogs::save(std::string_view window, const nlohmann::json& options,
                           std::function<void(Answer)> done) {
    asked.push_back({"save", std::string(window), options.dump()});
    done(Answer::success(save_answer));
}

void ScriptedDialogs::message(std::string_view window, std::string_view text, std::function<void(Answer)> done) {
    asked.push_back({"message", std::string(window), std::string(text)});
    done(Answer::success(nullptr));
}

void ScriptedDialogs::confirm(std::string_view window, std::string_view text, std::function<void(Answer)> done) {
    asked.push_back({"confirm", std::string(window), std::string(text)});
    done(Answer::success(confirm_answer));
}

}  // namespace kelvara::host::fake
