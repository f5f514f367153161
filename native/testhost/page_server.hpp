// The test host's page transport: pages in a browser play the parts of the
// fake backend's windows over a WebSocket on 127.0.0.1.
//
// A page connects to ws://127.0.0.1:PORT/?token=SECRET&label=LABEL. A wrong
// or missing secret is refused with 403 before the upgrade, a label that
// names no window with 404. One connection is one window's page: a second
// connection for the same label replaces the first, as a new document
// replaces the old one (the window's listeners are dropped).
//
// Frames, all text:
//   page → host  "ID:" + the call the bridge script would post, without its
//                token: {"cmd":…,"args":…}. ID is the page's call number.
//   host → page  {"reply":ID,"envelope":{"ok":true,"value":…}}
//                {"callback":N,"data":{"event":…,"id":…,"payload":…}}
//                {"script":"…"} for any other script the core runs in the page.
// The call goes through the same page_message path as the desktop bridge,
// with the window's own bridge secret put in by the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/fake/fake_backend.hpp"
#include "host/host.hpp"
#include "lib/result.hpp"

namespace kelvara::testhost {

// The frame that stands for a script the core runs in a page: an event
// delivery becomes {"callback":N,"data":RECORD}, anything else {"script":…}.
std::string frame_for_script(std::string_view script);

// The text the bridge script would post for a page frame's body, with
// `bridge_token` put in; none when the body is not a JSON object or carries
// a token of its own.
std::optional<std::string> page_call_text(std::string_view body, std::string_view bridge_token);

// Splits "ID:BODY"; none when ID is not 1-15 decimal digits.
std::optional<std::pair<std::string, std::string_view>> split_page_frame(std::string_view frame);

class PageServer {
public:
    // Listens on 127.0.0.1 (a port the system picks) on a thread of its own
    // and hooks itself into `backend`'s script runs. Main thread, once the
    // application runs. The error is the system's text.
    static Result<std::unique_ptr<PageServer>> start(host::App& app, host::fake::FakeBackend& backend);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t port() const noexcept;
    const std::string& token() const noexcept;

    struct Impl;

private:
    explicit PageServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvara::testhost
