// The application log ("logs/kelvara.log" in the data folder).
//
// Each entry is "{time} {level:5} {message}\n" with a UTC time stamp
// "YYYY-MM-DD hh:mm:ss"; every line feed inside the message is followed by
// four spaces. The file is opened, appended to and closed for every entry,
// under one process-wide lock, and moved to "kelvara.old.log" first when it
// has grown beyond 2 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

enum class LogLevel { Info, Warn, Error, Panic };

inline constexpr std::uintmax_t kLogRotateBytes = 2'097'152;  // rotate when larger

// "INFO", "WARN", "ERROR", "PANIC".
std::string_view log_level_name(LogLevel level) noexcept;

// Appends one entry. Callable from any thread; never fails, never throws.
// Entries are dropped until logging has been started.
void write_log(LogLevel level, std::string_view message) noexcept;

// Starts logging: creates the "logs" folder, records the log path, installs
// the fatal-error hooks (once per process) and writes the start line. Does
// nothing when the data folder cannot be determined. Never fails.
void init_logging() noexcept;

// The start line, "Kelvara {version} started on {os} {arch} (Nemotron included)".
std::string start_line();

// The current log file, or nothing before logging has started.
std::optional<std::filesystem::path> current_log_path();

// One formatted entry for `unix_seconds` (negative values count as 0).
std::string format_log_entry(std::int64_t unix_seconds, LogLevel level, std::string_view message);

// Hooks for tests: point the log elsewhere (nothing stops logging again) and
// replace the clock (seconds since 1970; an empty function restores the system clock).
namespace log_testing {
void set_log_path(std::optional<std::filesystem::path> path);
void set_clock(std::function<std::int64_t()> clock);
}  // namespace log_testing

namespace log_detail {
// Civil UTC date and time of a count of seconds since 1970 (clamped at 0).
// Arithmetic only, so it may run inside a signal handler.
struct CivilTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};
CivilTime civil_utc(std::int64_t unix_seconds) noexcept;
// Writes "YYYY-MM-DD hh:mm:ss" (19 bytes, no terminator) into out.
void format_timestamp(std::int64_t unix_seconds, char out[19]) noexcept;
}  // namespace log_detail

}  // namespace kelvara
