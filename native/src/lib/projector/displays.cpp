/*
 * Finds the connected displays, puts the projector window on one of them, and shows numbered
 * windows that tell the displays apart. Each operation asks the host for the monitor list anew, so
 * an index counts only against the list it was read from. Listing, placing and identifying all
 * take their names from display_names, so a name shown in one matches in the others. Placement
 * opens the projector window before it moves it, and records in the process-wide projector_filled
 * flag whether it fills the display; toggling inverts that flag and identification reads it. Each
 * identification call takes a generation number that goes into its window labels, so its timer
 * closes its own windows and not a later call's.
 */
#include "lib/projector/displays.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <thread>

#include "lib/log.hpp"
#include "lib/projector/projector.hpp"
#include "lib/task_runtime.hpp"

namespace kelvara::projector {

namespace {

std::atomic<std::uint64_t>& generation_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

// "Monitor #" and a decimal that fits 32 bits (a leading "+" allowed): a
// placeholder the platform made up, not a name worth showing.
bool is_placeholder_name(std::string_view name) {
    constexpr std::string_view head = "Monitor #";
    if (!name.starts_with(head)) return false;
    std::string_view digits = name.substr(head.size());
    // from_chars takes no leading plus, so one is dropped here. "Monitor #+7" is a placeholder,
    // while "Monitor #++7" keeps its second plus and fails the digit check below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // The 32-bit target sets the limit: "Monitor #4294967295" parses and is a placeholder, but
    // "Monitor #4294967296" is out of range and is kept as a real name.
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc{} && end == digits.data() + digits.size();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DisplayInfo& d) {
    j = nlohmann::ordered_json::object();
    j["index"] = d.index;
    j["name"] = d.name;
    j["width"] = d.width;
    j["height"] = d.height;
    j["primary"] = d.primary;
    j["projector"] = d.projector;
}

// Matches monitors that come from separate host queries by their geometry. Two displays with the
// same origin and size, as when mirrored, count as one, so both can be marked primary or projector
// in the list.
bool same_display(const host::Monitor& a, const host::Monitor& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::vector<std::string> display_names(const std::vector<host::Monitor>& monitors) {
    std::vector<std::string> out;
    out.reserve(monitors.size());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& name = monitors[i].name;
        // A missing, empty or made-up name is replaced by the position counted from one, so index
        // 0 becomes "Display 1", the same number its identification window shows. Names are not
        // made unique; place_projector therefore tries the index before it searches by name.
        if (!name || name->empty() || is_placeholder_name(*name)) {
            out.push_back("Display " + std::to_string(i + 1));
        } else {
            out.push_back(*name);
        }
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The bytes are read as unsigned so that those above 0x7F shift to a table index from 0 to 15
    // instead of a negative one. A space becomes %20, and a two-byte UTF-8 letter C3 A9 becomes
    // %C3%A9.
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// Two thirds of the display, at least 640 by 360, centred on it. A 1920 by 1080 display at (1920,
// 0) gives 1280 by 720 at (2240, 180).
Frame windowed_frame(const host::Monitor& m) {
    Frame f;
    // The product is formed in 64 bits, so doubling a large 32-bit width cannot wrap before the
    // division.
    f.width = std::max<std::uint32_t>(static_cast<std::uint32_t>(2ull * m.width / 3), 640);
    f.height = std::max<std::uint32_t>(static_cast<std::uint32_t>(2ull * m.height / 3), 360);
    // The widths are unsigned, so the difference would wrap when the minimum exceeds the display.
    // A 600 wide display gets a 640 wide frame, which then starts at the display's left edge
    // instead of being centred.
    f.x = f.width > m.width ? m.x : m.x + static_cast<std::int64_t>((m.width - f.width) / 2);
    f.y = f.height > m.height ? m.y : m.y + static_cast<std::int64_t>((m.height - f.height) / 2);
    return f;
}

host::WindowDef identify_window_def(std::uint64_t generation, std::size_t index, const std::string& name,
                                    const host::Monitor& m) {
    host::WindowDef d;
    // Generation 3 and index 0 give "identify-3-0". The prefix is what identify_close looks for;
    // the generation keeps labels of different calls apart.
    d.label = std::string(kIdentifyPrefix) + std::to_string(generation) + "-" + std::to_string(index);
    // The name is encoded because a space or an ampersand in it would otherwise break the query
    // string.
    d.url = "output.html?identify=" + std::to_string(index + 1) + "&name=" + percent_encode(name);
    d.title = "Display";
    d.width = 420;
    d.height = 300;
    // Monitor geometry is divided by the scale before the 420 by 300 window is centred in it; a
    // scale of zero or less counts as 1. A 3840 by 2160 display at (3840, 0) with scale 2 gives x
    // = 1920 + (1920 - 420) / 2 = 2670 and y = (1080 - 300) / 2 = 390.
    const double s = m.scale > 0 ? m.scale : 1.0;
    d.x = m.x / s + (m.width / s - 420) * 0.5;
    d.y = m.y / s + (m.height / s - 300) * 0.5;
    d.resizable = false;
    d.decorated = false;
    d.focused = false;
    d.always_on_top = true;
    d.background = kIdentifyBackground;
    // The number is on screen from the window's first frame, not only once
    // the page has loaded (seconds on a slow machine, out of its four): the
    // platform draws what the identification page draws, in its look.
    host::Placard p;
    p.headline = std::to_string(index + 1);
    p.caption = name;
    p.hint = "Click to close";
    p.accent = {0xfb, 0xbf, 0x24};
    p.caption_colour = {0xe5, 0xe7, 0xeb};
    p.hint_colour = {0x9c, 0xa3, 0xaf};
    p.frame = 6;
    p.headline_px = 160;
    p.caption_px = 20;
    p.hint_px = 13;
    p.drawn_selector = ".identify-n";
    d.placard = std::move(p);
    return d;
}

Result<std::vector<DisplayInfo>> list_displays(host::App& app) {
    std::optional<host::Monitor> primary;
    // A failed query for the primary or the projector's monitor only leaves that flag false on
    // every row; just a failed monitor list makes the whole call fail.
    if (auto p = app.primary_monitor(); p.ok()) primary = p.value();
    std::optional<host::Monitor> projector;
    if (app.has_window(kProjectorLabel)) {
        if (auto w = app.window_monitor(kProjectorLabel); w.ok()) projector = w.value();
    }
    auto monitors = app.monitors();
    if (!monitors.ok()) return Err{monitors.error()};
    const auto& list = monitors.value();
    const auto names = display_names(list);
    std::vector<DisplayInfo> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        out.push_back({i, names[i], list[i].width, list[i].height, primary && same_display(*primary, list[i]),
                       projector && same_display(*projector, list[i])});
    }
    return out;
}

Status place_projector(host::App& app, std::uint64_t index, const std::optional<std::string>& name, bool fill) {
    auto monitors = app.monitors();
    if (!monitors.ok()) return Err{monitors.error()};
    const auto& list = monitors.value();
    const auto names = display_names(list);
    // The index wins when no name is given or when the name at that index still matches. Otherwise
    // the first display with the name is taken, which follows a display whose position has
    // changed: index 1 with the name of a display that has since become the only one finds it at
    // 0. When nothing matches, the call ends before the projector window is touched.
    std::optional<std::size_t> chosen;
    if (!name) {
        if (index < list.size()) chosen = static_cast<std::size_t>(index);
    } else if (index < list.size() && names[index] == *name) {
        chosen = static_cast<std::size_t>(index);
    } else {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == *name) {
                chosen = i;
                break;
            }
        }
    }
    if (!chosen) return Err{std::string(kDisplayGone)};
    const host::Monitor m = list[*chosen];

    if (auto st = open_projector_window(app); !st) return st;
    (void)app.set_fullscreen(kProjectorLabel, false);
    // Stored before the window is moved, since projector_close and the window event handler swap
    // this same flag to decide whether full screen must be left.
    projector_filled().store(fill);
    if (fill) {
        (void)app.move_window(kProjectorLabel, m.x, m.y);
        (void)app.resize_window(kProjectorLabel, m.width, m.height);
        bring_to_front(app, kProjectorLabel);
        // Lets the window manager settle the move before full screen; only
        // this task waits, never the main loop.
        if (!app.on_main_thread()) std::this_thread::sleep_for(kFillDelay);
        // Of the host calls made once the window is open, this is the one whose failure reaches
        // the caller; the others are best effort.
        if (auto st = app.set_fullscreen(kProjectorLabel, true); !st) return st;
        // Comes last because bring_to_front has just given the projector the focus; this hands it
        // back to the console.
        if (app.has_window("console")) (void)app.present("console");
    } else {
        const Frame f = windowed_frame(m);
        (void)app.resize_window(kProjectorLabel, f.width, f.height);
        (void)app.move_window(kProjectorLabel, static_cast<std::int32_t>(f.x), static_cast<std::int32_t>(f.y));
        bring_to_front(app, kProjectorLabel);
    }
    return ok_status();
}

Status projector_toggle_fill(host::App& app) {
    if (auto st = open_projector_window(app); !st) return st;
    auto on = app.window_monitor(kProjectorLabel);
    if (!on.ok() || !on.value()) return Err{std::string(kNotOnDisplay)};
    auto monitors = app.monitors();
    if (!monitors.ok()) return Err{monitors.error()};
    // The current display is found by geometry in a fresh list. If none matches, the index stays 0
    // and the first display is used.
    std::size_t index = 0;
    for (std::size_t i = 0; i < monitors.value().size(); ++i) {
        if (same_display(monitors.value()[i], *on.value())) {
            index = i;
            break;
        }
    }
    // No name is passed, so place_projector goes by the index alone.
    return place_projector(app, index, std::nullopt, !projector_filled().load());
}

void register_display_commands(CommandTable& table) {
    using namespace kelvara::args;
    // Without a window host (the command layer alone) there are no displays.
    const std::string none = "no window host";
    table.add({"list_displays", RunMode::Task, "DisplayInfo[]", kMayFail}, params(app()),
              [none](CommandContext& ctx) -> Result<std::vector<DisplayInfo>> {
                  if (!ctx.app()) return Err{none};
                  return list_displays(*ctx.app());
              });
    // Runs as a task because filling sleeps for kFillDelay off the main thread.
    table.add({"projector_to_display", RunMode::Task, "null", kMayFail},
              params(app(), count("index"), opt_text("name"), flag("fill")),
              [none](CommandContext& ctx, std::uint64_t index, std::optional<std::string> name, bool fill) -> Status {
                  if (!ctx.app()) return Err{none};
                  return place_projector(*ctx.app(), index, name, fill);
              });
    table.add({"projector_toggle_fill", RunMode::Task, "null", kMayFail}, params(app()),
              [none](CommandContext& ctx) -> Status {
                  if (!ctx.app()) return Err{none};
                  return projector_toggle_fill(*ctx.app());
              });
    table.add({"identify_displays", RunMode::Task, "null", kMayFail}, params(app()),
              [none](CommandContext& ctx) -> Status {
                  if (!ctx.app()) return Err{none};
                  return identify_displays(*ctx.app());
              });
}

std::uint64_t identify_generation() { return generation_counter().load(); }

namespace {
ThreadSet& identify_timers() {
    static auto* set = new ThreadSet();  // owned; the process may end while one sleeps
    return *set;
}
}  // namespace

bool wait_for_identify_timers(std::chrono::milliseconds timeout) { return identify_timers().join_all(timeout); }

Status identify_displays(host::App& app, std::chrono::milliseconds lifetime) {
    auto monitors = app.monitors();
    if (!monitors.ok()) return Err{monitors.error()};
    const auto& list = monitors.value();
    const auto names = display_names(list);
    // fetch_add answers the old value, so adding one gives this call's own generation; two
    // overlapping calls never share one.
    const std::uint64_t generation = generation_counter().fetch_add(1) + 1;
    identify_close(app);
    // No number is drawn over a filled projector.
    std::optional<host::Monitor> covered;
    if (projector_filled().load() && app.has_window(kProjectorLabel)) {
        if (auto w = app.window_monitor(kProjectorLabel); w.ok()) covered = w.value();
    }
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Skipping a display does not renumber the rest: with the first one covered, the second
        // still shows 2, in step with list_displays.
        if (covered && same_display(*covered, list[i])) continue;
        auto def = identify_window_def(generation, i, names[i], list[i]);
        // Only windows that were really created are handed to the timer; one that fails is left
        // out and the call still succeeds.
        if (app.create_window(def).ok()) labels.push_back(def.label);
    }
    try {
        // Closes only this call's windows: a later call's carry a newer
        // generation. The closing runs on the main thread and only while the
        // loop still runs, so a timer that outlives the application does nothing.
        identify_timers().start([post = app.main_poster(), &app, labels = std::move(labels), lifetime]() mutable {
            // The sleep is on the timer's own thread, so identify_displays returns at once while
            // its windows stay up.
            std::this_thread::sleep_for(lifetime);
            (void)post([&app, labels = std::move(labels)] {
                // A window may already be gone, clicked away or closed by a later call, so each
                // label is looked up first.
                for (const auto& label : labels) {
                    if (app.has_window(label)) (void)app.close_window(label);
                }
            });
        });
    } catch (const std::system_error& e) {
        // The windows then stay until clicked, closed or replaced.
        write_log(LogLevel::Warn, std::string("identification timer not started: ") + e.what());
    }
    return ok_status();
}

}  // namespace kelvara::projector
