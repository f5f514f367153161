/*
 * Runs the application: it creates the windows, takes calls from their pages, answers them, and
 * sends events back as scripts. A page call enters at page_message, is read on the main thread or
 * on the codec thread, passes the window and token checks in take_call, and ends in framework_call
 * or the command handler. Answers return through ReplyOnce and the main queue, which also carries
 * events, so both reach a page in order. Window records and listeners belong to the main thread;
 * other threads reach them through on_main or the queue. AppBuilder::run sets everything up, runs
 * the loop and closes the queue afterwards.
 */
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

#include "host/bridge.hpp"
#include "host/call_codec.hpp"
#include "host/call_pieces.hpp"
#include "host/host.hpp"
#include "host/secret.hpp"

namespace kelvara::host {

namespace {

// The fallback error that window calls hand to on_main, returned when the main thread can no
// longer do the work.
constexpr const char* kEnded = "the application has ended";
// One text serves for an unknown window, a page outside the application and a wrong token, so the
// caller cannot tell which check refused it.
constexpr const char* kForeignCaller = "calls are accepted only from the application's own pages";

// Gives one page call its one answer, on the main thread, whichever thread
// answers and however often. A call dropped without an answer still gets one,
// so no page promise is left waiting forever.
class ReplyOnce {
public:
    ReplyOnce(std::function<void(std::string)> reply, std::shared_ptr<MainQueue> queue, std::thread::id main,
              std::shared_ptr<CallCodec> codec, CallTextObserver observer)
        : reply_(std::move(reply)),
          queue_(std::move(queue)),
          main_(main),
          codec_(std::move(codec)),
          observer_(std::move(observer)) {}
    // Runs when the last holder lets go, on whatever thread that is. Off the main thread the job
    // must own reply_ itself and not capture this, because the object is gone by the time the
    // queue runs it.
    ~ReplyOnce() {
        if (!done_.exchange(true)) {
            auto text = envelope(Answer::failure("the command ended without an answer"));
            if (std::this_thread::get_id() == main_) {
                reply_(std::move(text));
            } else {
                queue_->push([reply = std::move(reply_), text = std::move(text)] { reply(text); });
            }
        }
    }
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;

    // The exchange lets the first answer through and turns later ones into no-ops, even when two
    // threads answer at once. It takes the shared pointer and not a bare this, because the jobs it
    // starts outlive the call and need the object alive.
    static void send(const std::shared_ptr<ReplyOnce>& self, Answer answer) {
        if (self->done_.exchange(true)) return;
        // A large answer reaching the main thread (a task's answer comes
        // through it) is written on the codec thread, which also lets its
        // value go; the page may then get a later small answer first.
        if (std::this_thread::get_id() == self->main_ && answer_at_least(answer, kInlineCallTextBytes)) {
            // Refused only once the application has ended: nobody reads the answer then.
            (void)self->codec_->post([self, a = std::move(answer)]() mutable { deliver(self, std::move(a)); });
            return;
        }
        deliver(self, std::move(answer));
    }

private:
    // Writes the text on the calling thread, so the main thread only has to pass on a finished
    // string. That thread may be the main one, the codec thread or the one a command answered
    // from, so the observer must cope with calls from several threads.
    static void deliver(const std::shared_ptr<ReplyOnce>& self, Answer answer) {
        auto text = envelope(answer);
        if (self->observer_) self->observer_("write", text.size());
        // Frees the value before the text is queued, so a large answer is not held in both forms
        // while it waits.
        answer = Answer{};
        // Always through the main queue, also on the main thread: events the
        // command emitted are queued there already, and a page must see them
        // before the answer (a "slide" event before the slide it returns).
        // `self` stays alive in the queue; once the loop has ended nobody
        // reads the answer any more.
        (void)self->queue_->push([self, text = std::move(text)] { self->reply_(text); });
    }

    std::function<void(std::string)> reply_;
    std::shared_ptr<MainQueue> queue_;
    std::thread::id main_;
    std::shared_ptr<CallCodec> codec_;
    CallTextObserver observer_;
    // Set as soon as an answer is accepted, before its text is written, so the destructor stays
    // silent while delivery is still under way.
    std::atomic<bool> done_{false};
};

}  // namespace

// A page call as read from its text: framework operations keep the page's
// key order (payloads go on as written), commands get sorted objects.
struct ReadCall {
    std::string token;
    std::string cmd;
    // Only one of the two argument fields is filled, chosen by is_framework_command; the other
    // stays null.
    nlohmann::ordered_json framework_args;
    nlohmann::json args;
};

namespace {

// Touches no App state, which is what lets call_text run it on either thread. A parse error is
// passed on as the result and becomes a failure answer in take_call.
Result<ReadCall> read_call(std::string_view text) {
    auto parsed = parse_page_call(text);
    if (!parsed.ok()) return Err{parsed.error()};
    PageCall call = std::move(parsed).value();
    ReadCall out{std::move(call.token), std::move(call.cmd), nullptr, nullptr};
    // Tests out.cmd because call.cmd has already been moved from.
    if (is_framework_command(out.cmd)) {
        out.framework_args = std::move(call.args);
    } else {
        out.args = to_sorted_json(std::move(call.args));
    }
    return out;
}

}  // namespace

// Both names must match an entry exactly; there are no patterns. With windows {"main"} and
// commands {"a", "b"}, "main" with "b" passes and "side" with "b" does not. An empty list on
// either side allows nothing.
bool PermissionGrant::allows(std::string_view window, std::string_view command) const {
    auto has = [](const std::vector<std::string>& list, std::string_view v) {
        for (const auto& x : list) {
            if (x == v) return true;
        }
        return false;
    };
    return has(windows, window) && has(commands, command);
}

// The token is made anew for each window in create_window_main, and calls from its page must carry
// it.
struct App::Window {
    std::string label;
    std::string token;
};

struct App::Impl {
    std::vector<Window> windows;  // creation order
    EventRegistry events;

    // The pointer leads into the vector, so it is good only until a window is added or removed.
    // Look the window up again after anything that may do so.
    Window* find(std::string_view label) {
        for (auto& w : windows) {
            if (w.label == label) return &w;
        }
        return nullptr;
    }
};

// The constructing thread is recorded as the main thread, so the App must be built on the thread
// that will run the backend's loop. The queue keeps a reference to the backend for waking it, so
// the backend must outlive the queue and whoever still shares it.
App::App(Backend& backend, AppContext context, StateRegistry states)
    : backend_(backend),
      context_(std::move(context)),
      states_(std::move(states)),
      queue_(std::make_shared<MainQueue>([&backend] { backend.wake(); })),
      codec_(std::make_shared<CallCodec>()),
      pieces_(std::make_shared<CallPieces>()),
      main_thread_(std::this_thread::get_id()),
      impl_(std::make_unique<Impl>()) {}

// The queue closes first: a codec job that finishes during stop() can then no longer queue a
// closure holding this App. After a normal run the queue is closed already, but an early return
// from run comes here with it still open.
App::~App() {
    queue_->close();
    codec_->stop();
}

// ---------------------------------------------------------------------------
// Windows

Status App::create_window_main(const WindowDef& def) {
    if (def.label.empty()) return Err{"a window needs a label"};
    if (impl_->find(def.label)) return Err{"a window labelled " + def.label + " already exists"};
    BridgeSetup bridge;
    bridge.token = random_token();
    // Without an asset server the script gets an empty address, so the server has to be started
    // before any window that needs it.
    bridge.script = bridge_script(def.label, bridge.token, asset_server_ ? asset_server_->base_url() : std::string());
    auto st = backend_.create_window(def, bridge);
    if (!st) return st;
    // The token is moved only now, since the backend needed it in the bridge until here.
    impl_->windows.push_back({def.label, std::move(bridge.token)});
    return ok_status();
}

Status App::create_window(const WindowDef& def) {
    // The definition is copied into the closure, so the work does not depend on the caller's
    // object.
    return on_main([this, def] { return create_window_main(def); }, Status(Err{kEnded}));
}

bool App::has_window(std::string_view label) {
    return on_main([this, l = std::string(label)] { return impl_->find(l) != nullptr; }, false);
}

std::vector<std::string> App::window_labels() {
    return on_main(
        [this] {
            std::vector<std::string> out;
            for (const auto& w : impl_->windows) out.push_back(w.label);
            return out;
        },
        std::vector<std::string>{});
}

Status App::close_window(std::string_view label) {
    // The label is copied into a string because the work may run on another thread than the
    // caller's. The lookup happens there too, next to the backend call, so no other main thread
    // work can remove the window in between. The window methods below follow the same pattern.
    return on_main(
        [this, l = std::string(label)]() -> Status {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.close_window(l);
        },
        Status(Err{kEnded}));
}

Status App::eval(std::string_view label, std::string script) {
    return on_main(
        [this, l = std::string(label), s = std::move(script)]() -> Status {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.eval(l, s);
        },
        Status(Err{kEnded}));
}

Status App::present(std::string_view label) {
    return on_main(
        [this, l = std::string(label)]() -> Status {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.present(l);
        },
        Status(Err{kEnded}));
}

Status App::set_fullscreen(std::string_view label, bool on) {
    return on_main(
        [this, l = std::string(label), on]() -> Status {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.set_fullscreen(l, on);
        },
        Status(Err{kEnded}));
}

Result<std::vector<Monitor>> App::monitors() {
    return on_main([this]() { return backend_.monitors(); }, Result<std::vector<Monitor>>(Err{kEnded}));
}

Result<std::optional<Monitor>> App::primary_monitor() {
    return on_main([this]() { return backend_.primary_monitor(); }, Result<std::optional<Monitor>>(Err{kEnded}));
}

Result<std::optional<Monitor>> App::window_monitor(std::string_view label) {
    return on_main(
        [this, l = std::string(label)]() -> Result<std::optional<Monitor>> {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.window_monitor(l);
        },
        Result<std::optional<Monitor>>(Err{kEnded}));
}

Status App::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
    return on_main(
        [this, l = std::string(label), x, y]() -> Status {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.move_window(l, x, y);
        },
        Status(Err{kEnded}));
}

Status App::resize_window(std::string_view label, std::uint32_t width, std::uint32_t height) {
    return on_main(
        [this, l = std::string(label), width, height]() -> Status {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.resize_window(l, width, height);
        },
        Status(Err{kEnded}));
}

Result<WindowState> App::window_state(std::string_view label) {
    return on_main(
        [this, l = std::string(label)]() -> Result<WindowState> {
            if (!impl_->find(l)) return Err{"window not found"};
            return backend_.window_state(l);
        },
        Result<WindowState>(Err{kEnded}));
}

// Unlike its neighbours this does not go through on_main, so it must be called on the main thread.
// For an unknown label, done runs before this returns.
void App::eval_async(std::string_view label, const std::string& body,
                     std::function<void(Result<std::string>)> done) {
    if (!impl_->find(label)) {
        done(Err{"window not found"});
        return;
    }
    backend_.eval_async(label, body, std::move(done));
}

void App::quit() {
    if (on_main_thread()) {
        backend_.quit();
    } else {
        queue_->push([this] { backend_.quit(); });
    }
}

// ---------------------------------------------------------------------------
// Events

void App::post_to_main(std::function<void()> fn) { queue_->push(std::move(fn)); }

// An invalid name is dropped without a report. Delivery is queued even on the main thread, which
// keeps events in order with the answers, and the receiving windows are picked when the job runs,
// not when emit is called.
void App::emit(std::string_view event, nlohmann::ordered_json payload) {
    if (!valid_event_name(event)) return;
    queue_->push([this, e = std::string(event), p = std::move(payload)] { deliver(e, p, std::nullopt); });
}

void App::emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json payload) {
    if (!valid_event_name(event)) return;
    queue_->push([this, l = std::string(label), e = std::string(event), p = std::move(payload)] {
        deliver(e, p, l);
    });
}

// With only unset, the event goes to the listeners of every window; with a label, to those of that
// window. A label that matches no window delivers nothing, and a failing eval does not stop the
// remaining deliveries.
void App::deliver(const std::string& event, const nlohmann::ordered_json& payload,
                  const std::optional<std::string>& only) {
    // Copy the labels: a delivery may not change the window list, but be safe
    // against a backend that reports events re-entrantly.
    std::vector<std::string> labels;
    for (const auto& w : impl_->windows) {
        if (!only || *only == w.label) labels.push_back(w.label);
    }
    for (const auto& label : labels) {
        for (const auto& l : impl_->events.targets(label, event)) {
            (void)backend_.eval(label, delivery_script(l.handler, event, l.id, payload));
        }
    }
}

// ---------------------------------------------------------------------------
// Page calls

void App::page_message(std::string_view label, std::string_view page_uri, std::string_view text,
                       std::function<void(std::string)> reply) {
    Window* window = impl_->find(label);
    if (!window || !is_app_page(page_uri)) {
        reply(envelope(Answer::failure(kForeignCaller)));
        return;
    }
    if (is_piece_message(text)) {
        piece_message(*window, text, std::move(reply));
        return;
    }
    call_text(std::string(label), std::string(text), std::move(reply));
}

void App::call_text(std::string label, std::string text, std::function<void(std::string)> reply) {
    // An answer of a piece or more is kept and taken in pieces by the page.
    reply = [pieces = pieces_, label, reply = std::move(reply)](std::string answer) {
        if (answer.size() > kCallPieceChars) answer = pieces->keep(label, std::move(answer));
        reply(std::move(answer));
    };
    // A large call is read on the codec thread; while one is being read,
    // later calls queue behind it, so the handler still sees every call in
    // the order the pages made them.
    if (text.size() < kInlineCallTextBytes && reading_ == 0) {
        if (text_observer_) text_observer_("read", text.size());
        take_call(label, read_call(text), std::move(reply));
        return;
    }
    // Counted up and down on the main thread only, so it needs no lock.
    ++reading_;
    // On the codec thread the job uses only what it captured by value; this is merely handed on to
    // the closure that runs on the main thread.
    auto job = [this, queue = queue_, observer = text_observer_, l = std::move(label), t = std::move(text),
                reply = std::move(reply)]() mutable {
        if (observer) observer("read", t.size());
        // Held by shared pointer so that copying the closure does not copy the whole parsed call.
        auto call = std::make_shared<Result<ReadCall>>(read_call(t));
        // Lets the large text go here, on the codec thread, before the parsed call waits in the
        // queue.
        t = std::string();
        (void)queue->push([this, l = std::move(l), call, reply = std::move(reply)]() mutable {
            --reading_;
            take_call(l, std::move(*call), std::move(reply));
        });
    };
    // A refused job never reaches the count-down inside it, so the count is taken back here.
    if (!codec_->post(std::move(job))) --reading_;
}

// Handles the two piece messages: a take fetches part of a kept answer, a put brings part of a
// large call. Both compare the token before the store is touched, and the store is addressed by
// the window's own label, never by one from the message.
void App::piece_message(Window& window, std::string_view text, std::function<void(std::string)> reply) {
    auto message = parse_piece_message(text);
    if (!message) {
        reply(envelope(Answer::failure("invalid call")));
        return;
    }
    if (auto* take = std::get_if<PieceTake>(&*message)) {
        // A take is answered with bare text and not an envelope, so a refusal is marked by a
        // leading "!".
        reply(same_secret(take->token, window.token) ? pieces_->take(window.label, *take)
                                                     : std::string("!") + kForeignCaller);
        return;
    }
    const auto& put = std::get<PiecePut>(*message);
    if (!same_secret(put.token, window.token)) {
        reply(envelope(Answer::failure(kForeignCaller)));
        return;
    }
    auto result = pieces_->put(window.label, put);
    if (std::holds_alternative<CallPieces::Incomplete>(result)) {
        // Confirms a part that does not yet complete the call; the command's real answer goes to
        // the put that completes it.
        reply(envelope(Answer::success(nullptr)));
    } else if (auto* whole = std::get_if<std::string>(&result)) {
        // The whole call, as if it had come in one message.
        call_text(window.label, std::move(*whole), std::move(reply));
    } else {
        reply(envelope(Answer::failure(pieces_->error())));
    }
}

// Every call passes here on the main thread, however it was read. The window is looked up afresh
// by label, because it may have closed while the call was on the codec thread.
void App::take_call(const std::string& label, Result<ReadCall> parsed, std::function<void(std::string)> reply) {
    if (!parsed.ok()) {
        reply(envelope(Answer::failure(parsed.error())));
        return;
    }
    ReadCall call = std::move(parsed).value();
    Window* window = impl_->find(label);
    if (!window || !same_secret(call.token, window->token)) {
        reply(envelope(Answer::failure(kForeignCaller)));
        return;
    }
    auto once = std::make_shared<ReplyOnce>(std::move(reply), queue_, main_thread_, codec_, text_observer_);
    // Each copy of this function keeps the ReplyOnce alive, so a command may store it and answer
    // later from any thread. When the last copy goes unused, the destructor sends the failure.
    std::function<void(Answer)> answer = [once](Answer a) { ReplyOnce::send(once, std::move(a)); };

    if (is_framework_command(call.cmd)) {
        framework_call(label, call.cmd, std::move(call.framework_args), std::move(answer));
        return;
    }
    // The handler's call gets a copy of answer, so the failures below can still be sent. If the
    // handler answered before it threw or returned false, they are ignored by ReplyOnce.
    CommandCall cc{call.cmd, std::move(call.args), label, answer};
    bool handled = false;
    try {
        // With no handler set, handled stays false and the page gets "not found".
        handled = command_handler_ && command_handler_(*this, cc);
    } catch (const std::exception& e) {
        answer(Answer::failure(std::string("command failed: ") + e.what()));
        return;
    } catch (...) {
        answer(Answer::failure("command failed"));
        return;
    }
    if (!handled) answer(Answer::failure("Command " + call.cmd + " not found"));
}

namespace {

// Accepts only whole numbers without a sign: 7 passes, while -1, 7.0 and "7" are treated like a
// missing argument.
std::optional<std::uint64_t> uint_arg(const nlohmann::ordered_json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// Checks the name here so that the page gets an error; emit and emit_to would drop a bad name
// silently.
std::optional<std::string> event_arg(const nlohmann::ordered_json& args) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    auto name = it->get<std::string>();
    if (!valid_event_name(name)) return std::nullopt;
    return name;
}

// A missing value and one of another type both give an empty string.
std::string text_arg(const nlohmann::ordered_json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void App::framework_call(const std::string& label, const std::string& cmd, nlohmann::ordered_json args,
                         std::function<void(Answer)> answer) {
    // The grant is checked before the name is recognised, so an unknown command without a grant is
    // reported as not allowed, not as not found.
    if (!context_.grant.allows(label, cmd)) {
        answer(Answer::failure(cmd + " not allowed on window " + label));
        return;
    }
    if (!args.is_object()) {
        answer(Answer::failure("invalid args for command " + cmd));
        return;
    }
    if (cmd == kEventListen) {
        auto event = event_arg(args);
        auto handler = uint_arg(args, "handler");
        if (!event || !handler) {
            answer(Answer::failure("invalid args for command " + cmd));
            return;
        }
        // Listeners are added and removed under the calling window's label, so a page cannot touch
        // those of another window.
        answer(Answer::success(impl_->events.listen(label, *event, *handler)));
    } else if (cmd == kEventUnlisten) {
        auto event = event_arg(args);
        auto id = uint_arg(args, "eventId");
        if (!event || !id) {
            answer(Answer::failure("invalid args for command " + cmd));
            return;
        }
        impl_->events.unlisten(label, *event, *id);
        answer(Answer::success(nullptr));
    } else if (cmd == kEventEmit || cmd == kEventEmitTo) {
        auto event = event_arg(args);
        if (!event) {
            answer(Answer::failure("invalid args for command " + cmd));
            return;
        }
        // An event sent without a payload is delivered with null.
        nlohmann::ordered_json payload = nullptr;
        if (auto p = args.find("payload"); p != args.end()) payload = std::move(*p);
        if (cmd == kEventEmit) {
            emit(*event, std::move(payload));
        } else {
            auto t = args.find("target");
            // The target may be a plain label or an object: "main" and {"label": "main"} mean the
            // same. Anything else leaves it empty and is refused. A label with no window behind it
            // still succeeds, but nothing is delivered.
            std::string target;
            if (t != args.end() && t->is_string()) target = t->get<std::string>();
            if (t != args.end() && t->is_object()) target = text_arg(*t, "label");
            if (target.empty()) {
                answer(Answer::failure("invalid args for command " + cmd));
                return;
            }
            emit_to(target, *event, std::move(payload));
        }
        answer(Answer::success(nullptr));
    } else if (cmd.starts_with("plugin:dialog|") && dialogs_) {
        if (cmd == kDialogOpen) {
            dialogs_->open(label, to_sorted_json(args.value("options", nlohmann::ordered_json::object())),
                           std::move(answer));
        } else if (cmd == kDialogSave) {
            dialogs_->save(label, to_sorted_json(args.value("options", nlohmann::ordered_json::object())),
                           std::move(answer));
        } else if (cmd == kDialogMessage) {
            dialogs_->message(label, text_arg(args, "message"), std::move(answer));
        } else if (cmd == kDialogConfirm) {
            dialogs_->confirm(label, text_arg(args, "message"), std::move(answer));
        } else {
            answer(Answer::failure("Command " + cmd + " not found"));
        }
    } else {
        answer(Answer::failure("Command " + cmd + " not found"));
    }
}

// ---------------------------------------------------------------------------
// Backend events

void App::page_reset(std::string_view label) {
    impl_->events.drop_window(label);
    pieces_->drop_window(label);
}

// Runs the hook once, when each configured window has loaded a page. With windows "main" and
// "side", loading "main" twice counts as one and loading "side" then makes two, which fires it.
// Windows created outside the configuration are not counted.
void App::page_loaded(std::string_view label) {
    if (!windows_up_hook_) return;
    const auto& defs = context_.windows;
    const bool configured = std::any_of(defs.begin(), defs.end(), [&](const WindowDef& d) { return d.label == label; });
    if (!configured || std::find(loaded_.begin(), loaded_.end(), label) != loaded_.end()) return;
    loaded_.emplace_back(label);
    if (loaded_.size() < defs.size()) return;
    // Taken out and cleared before it runs, so a page load reported from inside the hook cannot
    // start it a second time. The explicit null is needed because a moved-from std::function has
    // no guaranteed state.
    auto hook = std::move(windows_up_hook_);
    windows_up_hook_ = nullptr;
    try {
        hook(*this);
    } catch (...) {
        // A report of life never ends the program.
    }
}

// A destroyed window is removed before the hook runs, so the hook no longer finds it.
void App::window_event(const WindowEvent& event) {
    if (event.kind == WindowEventKind::Destroyed) {
        std::erase_if(impl_->windows, [&](const Window& w) { return w.label == event.label; });
        impl_->events.drop_window(event.label);
        pieces_->drop_window(event.label);
    }
    if (window_event_hook_) {
        try {
            window_event_hook_(*this, event);
        } catch (...) {
            // The hook never fails the window's own close.
        }
    }
    // Tested after the hook, so a hook that opens another window when the last one closes keeps
    // the application running.
    if (event.kind == WindowEventKind::Destroyed && impl_->windows.empty()) backend_.quit();
}

void App::drain() { queue_->drain(); }

// ---------------------------------------------------------------------------
// Builder

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

// Like the other setters it only stores its argument, and a second call replaces the first. run
// moves the stored values out, so a builder is good for one run.
AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::on_command(CommandHandler handler) {
    command_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::dialogs(std::unique_ptr<DialogProvider> provider) {
    dialogs_ = std::move(provider);
    return *this;
}
AppBuilder& AppBuilder::on_ready(std::function<void(App&)> hook) {
    on_ready_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::on_windows_up(std::function<void(App&)> hook) {
    on_windows_up_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::on_shutdown(std::function<void(App&)> hook) {
    on_shutdown_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::observe_call_text(CallTextObserver observer) {
    text_observer_ = std::move(observer);
    return *this;
}
AppBuilder& AppBuilder::serve_assets(std::filesystem::path data_dir) {
    asset_dir_ = std::move(data_dir);
    return *this;
}

// __cxa_demangle allocates the name with malloc, so it must be released with free. On failure it
// returns null, the raw name is used instead, and free(nullptr) does nothing.
std::string AppBuilder::type_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : type.name();
    std::free(name);
    return out;
}

// Must be called on the thread that will run the loop, since the App is built here. The hooks are
// moved in before init, because from then on the backend holds the event interface. An early
// return destroys the App without calling on_shutdown.
Result<int> AppBuilder::run(Backend& backend, AppContext context) {
    App app(backend, std::move(context), std::move(states_));
    app.command_handler_ = std::move(command_);
    app.window_event_hook_ = std::move(window_event_);
    app.windows_up_hook_ = std::move(on_windows_up_);
    app.text_observer_ = std::move(text_observer_);
    BackendEvents& events = app;
    if (auto st = backend.init(app.context_, events); !st) {
        return Err{"error occurred while running the application: " + st.error()};
    }
    // A provider set on the builder wins over the backend's own dialogs.
    app.dialogs_ = dialogs_ ? std::move(dialogs_) : backend.default_dialogs();
    // Before the windows: their bridge scripts carry the server's address.
    if (asset_dir_) {
        auto server = LoopbackAssetServer::start(*asset_dir_);
        if (server.ok()) {
            app.asset_server_ = std::move(server).value();
        } else {
            // A server that fails to start does not end the run: the error is kept and the windows
            // get an empty address.
            app.asset_server_error_ = server.error();
        }
    }
    for (const auto& def : app.context_.windows) {
        // Calls the main thread version directly, as this already is the main thread. The first
        // window that fails ends the run.
        if (auto st = app.create_window_main(def); !st) return Err{"Failed to setup app: " + st.error()};
    }
    // Setup runs here, before the loop, so no page call can be handled before it ends.
    if (setup_) {
        if (auto st = setup_(app); !st) return Err{"Failed to setup app: " + st.error()};
    }
    if (on_ready_) on_ready_(app);
    backend.run_loop();
    // Nothing drains the queue from here on: refuse work instead of letting
    // a thread wait for an answer from the main thread forever.
    app.queue_->close();
    // The App is still whole here, but its queue is closed, so events emitted from this hook go
    // nowhere.
    if (on_shutdown_) on_shutdown_(app);
    return 0;
}

}  // namespace kelvara::host
