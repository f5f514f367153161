// A test run of the real application: once both windows are up, it checks
// the bridge from inside the pages (command round trip, events across
// windows, refusal of forged calls and of navigation, the content policy),
// takes a few measurements, and prints one report line:
//   KELVARA-SELF-CHECK {"ok":…,"checks":[…],"bench":{…}}
// Started only by the command-line flag "--self-check" (which then closes
// the console, checks that the projector stays, and closes it, ending the
// process) or "--self-check=keep" (which leaves both windows open).
#pragma once

#include <chrono>

#include "host/host.hpp"

namespace kelvara::app {

struct SelfCheckOptions {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point started_wall = std::chrono::system_clock::now();
    bool keep_running = false;
};

// Main thread; the checks run on a thread of their own.
void start_self_check(host::App& app, SelfCheckOptions options);

}  // namespace kelvara::app
