// What a person who started the program from a terminal sees there: our own
// few lines (where the log is, when the windows are up, a missing microphone,
// a fatal error), and not the chatter of the sound, desktop and media
// libraries, nor that of the web processes, which all write to standard
// error. When standard error is a terminal, `route_library_output_to_log`
// points it at a pipe whose lines go to the log; our lines go through
// `terminal_line` to the terminal itself. When it is not a terminal (tests,
// a service manager collecting output) nothing changes.
#pragma once

#include <string_view>

namespace kelvara {

// Call once, first thing in main, before any library or child process starts.
// Does nothing when standard error is not a terminal or when called again.
void route_library_output_to_log() noexcept;

// Lines read before the log started are held (up to a bound) and written
// once it has. Ends the routing: standard error is the terminal again, and
// what was still in the pipe is written to the log (waiting at most a moment
// for processes that still hold the pipe).
void stop_library_output_routing() noexcept;

// One line of ours for the person at the terminal (a line feed is added).
void terminal_line(std::string_view text) noexcept;

// True while standard error goes to the log.
bool library_output_routed() noexcept;

}  // namespace kelvara
