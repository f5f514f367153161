// When the program tells GTK and WebKit that the session bus cannot be
// reached (so they do not fork to autolaunch one), and the address it gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "host/gtk/session_bus.hpp"

namespace kelvara::host::gtk {
namespace {

TEST(SessionBus, AnAddressIsGivenOnlyWhenNoBusCanBeReachedOrStarted) {
    struct Case {
        const char* name;
        SessionBusProbe probe;
        bool given;
    };
    const Case cases[] = {
        {"nothing at all", {false, "/run/user/1000", false, false}, true},
        {"address already set", {true, "/run/user/1000", false, false}, false},
        {"socket in the runtime folder", {false, "/run/user/1000", true, false}, false},
        {"dbus-launch can start one", {false, "/run/user/1000", false, true}, false},
        {"no runtime folder", {false, "", false, false}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unreachable_session_bus_address(c.probe).has_value(), c.given) << c.name;
    }
}

TEST(SessionBus, TheAddressIsTheRuntimeFoldersSocketEscaped) {
    EXPECT_EQ(unreachable_session_bus_address({false, "/run/user/1000", false, false}),
              std::optional<std::string>("unix:path=/run/user/1000/bus"));
    // Bytes outside D-Bus's plain set are escaped, or the address would not parse.
    EXPECT_EQ(unreachable_session_bus_address({false, "/tmp/my run,dir=x", false, false}),
              std::optional<std::string>("unix:path=/tmp/my%20run%2cdir%3dx/bus"));
    EXPECT_EQ(unreachable_session_bus_address({false, "", false, false}),
              std::optional<std::string>("unix:path=/run/user/" + std::to_string(::getuid()) + "/bus"));
}

}  // namespace
}  // namespace kelvara::host::gtk
