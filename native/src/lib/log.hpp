// The application log ("logs/kelvara.log" in the data folder).
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvara {

enum class LogLevel { Info, Warn, Error, Panic };

// Appends one entry. Callable from any thread; never fails, never throws.
// Entries are dropped until logging has been started.
void write_log(LogLevel level, std::string_view message) noexcept;

}  // namespace kelvara
