// Fatal internal errors: logged at "PANIC" before the default handling runs.
//
//   - panic(msg): a fatal error of our own; logs "panicked at {file}:{line}:{col}:"
//     with the message on the indented lines after it, reports it on the
//     error stream and aborts.
//   - std::terminate (an exception nobody caught): the terminate handler logs
//     the exception at "PANIC", then the previous handler runs.
//   - fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): a best-effort
//     line written with async-signal-safe calls only, then the previous
//     disposition runs.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace kelvara {

// "panicked at {file}:{line}:{col}" and, when `message` is not empty, ":\n{message}".
std::string panic_text(std::string_view file, unsigned line, unsigned column, std::string_view message);

// Logs a fatal error's description at "PANIC" (see panic_text). Safe to call
// on a thread that is already writing a log entry: the entry is then dropped.
void log_panic(std::string_view message, std::source_location where = std::source_location::current()) noexcept;

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

// Installs the terminate handler and the fatal-signal handlers, once per
// process; the log path for the signal line is taken from `log_file`.
void install_panic_hooks() noexcept;
// Records the path the signal handler appends to (called when logging starts).
void set_signal_log_path(std::string_view path) noexcept;

}  // namespace kelvara
