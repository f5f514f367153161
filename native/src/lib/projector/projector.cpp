/*
 * Creates, shows, reloads and closes the one projector window, and sends slides to the pages. The
 * window is found by its fixed label, so the commands keep no handle to it and ask the host each
 * time. Opening and reopening do their lookup and creation on the main thread, then bring the
 * window forward. The projector_filled flag is shared with the display placement code, and the
 * closing paths clear it. Slides take a separate path: they are emitted to the host, passed to a
 * recorder, and returned to the caller.
 */
#include "lib/projector/projector.hpp"

#include <utility>
#include <vector>

#include "generated/events.hpp"
#include "lib/projector/displays.hpp"
#include "lib/session/recorder.hpp"

namespace kelvara::projector {

void to_json(nlohmann::ordered_json& j, const Slide& s) {
    j = nlohmann::ordered_json::object();
    j["kind"] = s.kind;
    j["title"] = s.title;
    j["body"] = s.body;
    j["sub"] = s.sub;
}

SlideRecorder session_slide_recorder() {
    return [](const Slide& s) { session::record_slide(s.kind, s.title, s.body, s.sub); };
}

Slide deliver_slide(HostServices& host, Slide slide, const SlideRecorder& record) {
    // The page may draw the slide before the caller hears back: event first,
    // then the log, then the answer.
    host.emit(event::kSlide, nlohmann::ordered_json(slide));
    // An empty recorder is allowed; the slide is then emitted and returned but not logged.
    if (record) record(slide);
    return slide;
}

// Atomic because commands that run as tasks and those on the main thread both use it. It starts
// false and holds what was asked for, not a state read from the window.
std::atomic<bool>& projector_filled() {
    static std::atomic<bool> filled{false};
    return filled;
}

host::WindowDef projector_window_def() {
    host::WindowDef d;
    d.label = std::string(kProjectorLabel);
    d.url = "output.html";
    d.title = "Kelvara \xc2\xb7 Output";
    d.width = 1280;
    d.height = 720;
    d.min_width = 640;
    d.min_height = 360;
    d.background = kProjectorBackground;
    return d;
}

Status open_projector_window(host::App& app) {
    // Looked up and created in one step on the main thread, so two requests
    // arriving together make one window.
    return app.on_main(
        [&app]() -> Status {
            // An existing window is left as it is, with its page, place and size; callers that
            // want it in front call bring_to_front afterwards.
            if (app.has_window(kProjectorLabel)) return ok_status();
            return app.create_window(projector_window_def());
        },
        Status(Err{"the application has ended"}));
}

void bring_to_front(host::App& app, std::string_view label) {
    // Unminimises, shows and focuses; a window that cannot is left as it is.
    (void)app.present(label);
}

Status projector_show(host::App& app) {
    if (auto st = open_projector_window(app); !st) return st;
    bring_to_front(app, kProjectorLabel);
    return ok_status();
}

Status projector_reopen(host::App& app) {
    // An existing window is reloaded; a new one loads its page anyway.
    enum class Outcome { Reloaded, Created };
    auto outcome = app.on_main(
        [&app]() -> Result<Outcome> {
            if (app.has_window(kProjectorLabel)) {
                (void)app.eval(kProjectorLabel, std::string(kReloadScript));
                // The answer of the reload script is dropped, so an existing window counts as
                // reloaded whatever eval reports.
                return Outcome::Reloaded;
            }
            if (auto st = app.create_window(projector_window_def()); !st) return Err{st.error()};
            return Outcome::Created;
        },
        Result<Outcome>(Err{"the application has ended"}));
    // Only failure matters here; a reloaded and a created window are both brought to the front
    // below.
    if (!outcome.ok()) return Err{outcome.error()};
    bring_to_front(app, kProjectorLabel);
    return ok_status();
}

Status projector_play(host::App& app) {
    // Unlike projector_show, this opens nothing: a freshly created window might not have loaded
    // the page that listens for the event.
    if (!app.has_window(kProjectorLabel)) return Err{std::string(kNoProjector)};
    return app.eval(kProjectorLabel, std::string(kPlayScript));
}

void projector_close(host::App& app) {
    if (!app.has_window(kProjectorLabel)) return;
    // The swap clears the flag and tells whether it was set, so full screen is left at most once,
    // and before the window is closed. If closing then raises CloseRequested, the handler finds
    // the flag false and skips that step.
    if (projector_filled().exchange(false)) (void)app.set_fullscreen(kProjectorLabel, false);
    (void)app.close_window(kProjectorLabel);
}

void identify_close(host::App& app) {
    for (const auto& label : app.window_labels()) {
        // Matching the prefix alone takes in the windows of every generation. Their timers later
        // find the labels missing and do nothing.
        if (label.starts_with(kIdentifyPrefix)) (void)app.close_window(label);
    }
}

void window_event_handler(host::App& app, const host::WindowEvent& event) {
    if (event.label != kProjectorLabel) return;
    switch (event.kind) {
        case host::WindowEventKind::CloseRequested:
            // The swap lets only the first clearing path leave full screen.
            if (projector_filled().exchange(false)) (void)app.set_fullscreen(kProjectorLabel, false);
            break;
        case host::WindowEventKind::Destroyed:
            // The window no longer exists, so there is no full screen to leave; only the flag is
            // reset. Left true, it would make the next toggle put a new window in a plain frame
            // instead of filling the display.
            projector_filled().exchange(false);
            app.emit(event::kProjectorClosed, nullptr);
            break;
    }
}

void register_projector_commands(CommandTable& table, SlideRecorder record) {
    using namespace kelvara::args;
    // Settled before the lambdas below copy it, so both slide commands use the same recorder.
    if (!record) record = session_slide_recorder();

    table.add({"show_slide", RunMode::Main, "Slide", kNeverFails},
              params(app(), text("kind"), text("title"), text("body"), text("sub")),
              [record](CommandContext& ctx, std::string kind, std::string title, std::string body,
                       std::string sub) {
                  return deliver_slide(ctx.host(), Slide{std::move(kind), std::move(title), std::move(body), std::move(sub)},
                                       record);
              });
    // A verse becomes a slide of kind "verse": its label is the title, its text the body and its
    // translation the sub line.
    table.add({"show_verse", RunMode::Main, "Slide", kNeverFails}, params(app(), verse_hit("hit")),
              [record](CommandContext& ctx, tolvi::VerseHit hit) {
                  return deliver_slide(ctx.host(),
                                       Slide{"verse", std::move(hit.label), std::move(hit.text), std::move(hit.translation)},
                                       record);
              });

    // Without a window host (tests of the command layer alone) there is no projector.
    table.add({"projector_show", RunMode::Task, "null", kMayFail}, params(app()), [](CommandContext& ctx) -> Status {
        if (!ctx.app()) return Err{std::string(kNoProjector)};
        return projector_show(*ctx.app());
    });
    table.add({"projector_reopen", RunMode::Task, "null", kMayFail}, params(app()), [](CommandContext& ctx) -> Status {
        if (!ctx.app()) return Err{std::string(kNoProjector)};
        return projector_reopen(*ctx.app());
    });
    table.add({"projector_play", RunMode::Main, "null", kMayFail}, params(app()), [](CommandContext& ctx) -> Status {
        if (!ctx.app()) return Err{std::string(kNoProjector)};
        return projector_play(*ctx.app());
    });
    // With no window host, closing has nothing to do and still succeeds, whereas showing,
    // reopening and playing answer kNoProjector.
    table.add({"projector_close", RunMode::Main, "null", kNeverFails}, params(app()), [](CommandContext& ctx) {
        if (ctx.app()) projector_close(*ctx.app());
    });
    table.add({"identify_close", RunMode::Main, "null", kNeverFails}, params(app()), [](CommandContext& ctx) {
        if (ctx.app()) identify_close(*ctx.app());
    });
    // The display commands are added here too, so one call registers both sets.
    register_display_commands(table);
}

}  // namespace kelvara::projector
