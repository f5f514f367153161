// The displays: listing them, putting the projector on one (filled or as a
// centred window), toggling the fill, and numbered identification windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "lib/commands.hpp"
#include "lib/result.hpp"

namespace kelvara::projector {

inline constexpr std::string_view kDisplayGone = "That display is no longer connected.";
inline constexpr std::string_view kNotOnDisplay = "The projector is not on a display.";
inline constexpr std::chrono::milliseconds kFillDelay{150};
inline constexpr std::chrono::seconds kIdentifyLifetime{4};

struct DisplayInfo {
    std::uint64_t index = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool projector = false;
    bool operator==(const DisplayInfo&) const = default;
};
// Keys in the order index, name, width, height, primary, projector.
void to_json(nlohmann::ordered_json& j, const DisplayInfo& d);

// Same position and size; names and scales are not compared.
bool same_display(const host::Monitor& a, const host::Monitor& b);
// The names shown for the monitors, in their order.
std::vector<std::string> display_names(const std::vector<host::Monitor>& monitors);
// Keeps A-Z a-z 0-9 - . _ and writes every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The projector as a window on a display: physical pixels.
struct Frame {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Frame&) const = default;
};
Frame windowed_frame(const host::Monitor& m);

// The identification window for display `index` of call `generation`.
host::WindowDef identify_window_def(std::uint64_t generation, std::size_t index, const std::string& name,
                                    const host::Monitor& m);

Result<std::vector<DisplayInfo>> list_displays(host::App& app);
// Off the main thread: waits the fill delay on the calling thread.
Status place_projector(host::App& app, std::uint64_t index, const std::optional<std::string>& name, bool fill);
Status projector_toggle_fill(host::App& app);
// Opens one numbered window per display (not over a filled projector) and a
// timer thread that closes them after `lifetime` (nothing once the
// application has ended).
Status identify_displays(host::App& app, std::chrono::milliseconds lifetime = kIdentifyLifetime);
// The generation the next identify_displays call takes minus one (for tests).
std::uint64_t identify_generation();
// Waits until every timer identify_displays started has ended and joins it;
// false when one still sleeps after `timeout`.
bool wait_for_identify_timers(std::chrono::milliseconds timeout);

void register_display_commands(CommandTable& table);

}  // namespace kelvara::projector
