// The D-Bus session bus on a machine that has none. GTK (its accessibility
// bridge, its portal proxies) and WebKit look for the session bus while the
// windows are made. Without an address in the environment they fall back to
// "autolaunch", which forks the whole process to run dbus-launch; where that
// program is not installed each attempt only fails, after the fork, on the
// window thread and in every web process. Telling them where the session
// bus would be lets every such attempt fail at once instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvara::host::gtk {

struct SessionBusProbe {
    bool address_set = false;            // DBUS_SESSION_BUS_ADDRESS is set (even empty)
    std::filesystem::path runtime_dir;   // XDG_RUNTIME_DIR, or empty when unset
    bool runtime_bus_exists = false;     // "<runtime dir>/bus" exists
    bool autolaunch_available = false;   // dbus-launch is on PATH
};

// Reads the environment and the file system; starts nothing.
SessionBusProbe probe_session_bus();

// The address to set when no session bus can be reached or started: the
// standard socket of the runtime folder (which does not exist). Nothing when
// an address is set, the socket exists (GLib and libdbus find it), or
// dbus-launch could start a bus.
std::optional<std::string> unreachable_session_bus_address(const SessionBusProbe& probe);

// Sets DBUS_SESSION_BUS_ADDRESS when unreachable_session_bus_address says
// so. Call before GTK starts and before any thread reads the environment.
void choose_session_bus();

}  // namespace kelvara::host::gtk
