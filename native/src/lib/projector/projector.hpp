// The projector window: its fixed definition, the process-wide full-screen
// flag, the window commands, the handler for its window events, and the
// delivery of slides to every page (with the running session's slide log).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "lib/commands.hpp"
#include "lib/ipc.hpp"
#include "lib/result.hpp"

namespace kelvara::projector {

inline constexpr std::string_view kProjectorLabel = "output";
inline constexpr std::string_view kIdentifyPrefix = "identify-";
inline constexpr std::string_view kReloadScript = "location.reload()";
inline constexpr std::string_view kPlayScript = "window.dispatchEvent(new Event('kvr-play'))";
inline constexpr std::string_view kNoProjector = "no projector";
// The backgrounds of the projector page and of the identification page,
// shown by their windows from the first frame on.
inline constexpr host::Rgb kProjectorBackground{0, 0, 0};
inline constexpr host::Rgb kIdentifyBackground{0x11, 0x18, 0x27};

// What the projector shows; the pages give each kind its meaning.
struct Slide {
    std::string kind;
    std::string title;
    std::string body;
    std::string sub;
    bool operator==(const Slide&) const = default;
};
// Keys in the fixed order kind, title, body, sub.
void to_json(nlohmann::ordered_json& j, const Slide& s);

// Where a delivered slide is logged; the session recorder in the application.
using SlideRecorder = std::function<void(const Slide&)>;
SlideRecorder session_slide_recorder();

// Sends "slide" to every window, then records it; answers the same slide.
Slide deliver_slide(HostServices& host, Slide slide, const SlideRecorder& record);

// Whether this application has put the projector into full-screen mode.
std::atomic<bool>& projector_filled();

// The definition the projector window is (re)created from.
host::WindowDef projector_window_def();

// Finds the projector window, creating it when there is none.
Status open_projector_window(host::App& app);
// Unminimise, show, focus; failures are ignored.
void bring_to_front(host::App& app, std::string_view label);

Status projector_show(host::App& app);
Status projector_reopen(host::App& app);
Status projector_play(host::App& app);
void projector_close(host::App& app);
// Closes every identification window.
void identify_close(host::App& app);

// The framework's hook for the events of every window; acts on the projector only.
void window_event_handler(host::App& app, const host::WindowEvent& event);

// The rows of the projector and slide commands. `record` defaults to the
// session recorder.
void register_projector_commands(CommandTable& table, SlideRecorder record = {});

}  // namespace kelvara::projector
