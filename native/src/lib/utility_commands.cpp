/*
 * Carries out three small commands of the user interface: opening a web link, opening the log
 * folder and writing a log message. register_utility_commands puts them into the command table,
 * and its handlers pass their arguments on to the plain functions above it.
 */
#include "lib/utility_commands.hpp"

#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/log.hpp"

namespace kelvara {

// The result is a view into text and does not cut a valid UTF-8 character in two. For "aéb" and
// max 2, the byte at index 3 would start a third code point, so the first 3 bytes are returned.
std::string_view first_code_points(std::string_view text, std::size_t max) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == max) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

void open_url(DesktopLauncher& launcher, std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return;
    (void)launcher.open_uri(std::string(url));  // a browser that does not start is not reported
}

Status open_log_folder(DesktopLauncher& launcher) {
    auto dir = log_dir();
    if (!dir) return Err{dir.error()};
    std::error_code ec;
    std::filesystem::create_directories(dir.value(), ec);  // the browser then reports a missing folder itself
    return launcher.open_folder(dir.value());
}

void log_event(std::string_view level, std::string_view message) {
    // A level other than "error" or "warn" is logged as Info.
    LogLevel lv = LogLevel::Info;
    if (level == "error") {
        lv = LogLevel::Error;
    } else if (level == "warn") {
        lv = LogLevel::Warn;
    }
    std::string text = "[ui] ";
    text.append(first_code_points(message, kLogEventMaxCodePoints));
    write_log(lv, text);
}

void register_utility_commands(CommandTable& table, std::shared_ptr<DesktopLauncher> launcher) {
    using namespace args;
    // The handler holds its own shared_ptr copy, which keeps the launcher alive as long as the
    // handler exists.
    table.add({"open_url", RunMode::Main, "null", kNeverFails}, params(text("url")),
              [launcher](const std::string& url) { open_url(*launcher, url); });
    table.add({"open_log_folder", RunMode::Main, "null", kMayFail}, params(app()),
              [launcher](CommandContext&) { return open_log_folder(*launcher); });
    table.add({"log_event", RunMode::Main, "null", kNeverFails}, params(text("level"), text("message")),
              [](const std::string& level, const std::string& message) { log_event(level, message); });
}

}  // namespace kelvara
