// The utility commands: open_url, open_log_folder and log_event.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/launcher.hpp"

namespace kelvara {

inline constexpr std::size_t kLogEventMaxCodePoints = 4000;

void register_utility_commands(CommandTable& table, std::shared_ptr<DesktopLauncher> launcher);

// The bodies.
// Opens http:// and https:// addresses (prefix compared exactly, lower case);
// ignores every other text and every failure.
void open_url(DesktopLauncher& launcher, std::string_view url);
// Creates the data folder's "logs" folder and shows it in the file browser.
Status open_log_folder(DesktopLauncher& launcher);
// Writes "[ui] {message}" (the first 4,000 code points) at ERROR for "error",
// WARN for "warn", INFO for any other level text.
void log_event(std::string_view level, std::string_view message);

// The longest prefix of `text` (UTF-8) holding at most `max` code points.
std::string_view first_code_points(std::string_view text, std::size_t max) noexcept;

}  // namespace kelvara
