/*
 * Decides whether the process needs a D-Bus session address put into its environment, and sets one
 * if so. A probe first gathers the facts from the environment and the file system, then a separate
 * function turns them into an address or nothing, so the decision can be run on a hand-made probe.
 * The last function joins the two and is the only one that changes the environment.
 */
#include "host/gtk/session_bus.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kelvara::host::gtk {

namespace {

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // Without a colon left, `colon` is npos and substr takes the whole remainder as the last
        // entry.
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry is the current folder, as the shell reads it.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// A value in a D-Bus address: bytes other than these are written as %xx.
std::string escape_address_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : value) {
        // Where char is signed, a byte above 0x7F would be negative and the shift below would
        // index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            // High half first: ':' is 0x3A, so it becomes "%3a".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

SessionBusProbe probe_session_bus() {
    SessionBusProbe probe;
    probe.address_set = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        probe.runtime_dir = runtime;
        // With the error code, a folder that cannot be examined counts as having no socket instead
        // of throwing.
        std::error_code ec;
        probe.runtime_bus_exists = std::filesystem::exists(probe.runtime_dir / "bus", ec);
    }
    probe.autolaunch_available = on_path("dbus-launch");
    return probe;
}

std::optional<std::string> unreachable_session_bus_address(const SessionBusProbe& probe) {
    if (probe.address_set || probe.runtime_bus_exists || probe.autolaunch_available) return std::nullopt;
    // Where the bus of this user's session would be; without a runtime
    // folder, the usual one.
    const std::filesystem::path dir =
        probe.runtime_dir.empty() ? std::filesystem::path("/run/user") / std::to_string(::getuid()) : probe.runtime_dir;
    // For user id 1000 without a runtime folder this gives "unix:path=/run/user/1000/bus".
    return "unix:path=" + escape_address_value((dir / "bus").string());
}

void choose_session_bus() {
    if (auto address = unreachable_session_bus_address(probe_session_bus())) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 0);
    }
}

}  // namespace kelvara::host::gtk
