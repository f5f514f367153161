// The page bridge protocol, without any platform: what a page posts, what it
// gets back, the script that installs the bridge in a page, the scripts that
// deliver events, and the registry of the pages' event listeners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/ipc.hpp"
#include "lib/result.hpp"

namespace kelvara::host {

// The framework's own operations.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kEventEmit = "plugin:event|emit";
inline constexpr std::string_view kEventEmitTo = "plugin:event|emit_to";
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";
inline constexpr std::string_view kDialogMessage = "plugin:dialog|message";
inline constexpr std::string_view kDialogConfirm = "plugin:dialog|confirm";

// A framework operation rather than an application command.
bool is_framework_command(std::string_view cmd);

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "kvr";

// One page call as the bridge script posts it:
// {"token": "…", "cmd": "…", "args": {…}}.
struct PageCall {
    std::string token;
    std::string cmd;
    nlohmann::ordered_json args;  // as the page wrote it; an omitted one is {}
};
Result<PageCall> parse_page_call(std::string_view text);

// The same value with sorted object keys, taking the strings over rather
// than copying them (the command layer reads `nlohmann::json`).
nlohmann::json to_sorted_json(nlohmann::ordered_json&& value);

// The reply envelope the bridge script unpacks: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}. Invalid UTF-8 in values is replaced, never thrown on.
std::string envelope(const Answer& answer);

// True for an address of our own app scheme and host ("kelvara://localhost/…").
bool is_app_page(std::string_view uri);

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

// The document-start script for a window's top frame (page_bridge.js, the
// same file the page test rings inject): installs
// window.__KVR_IPC__ (invoke, transformCallback, unregisterCallback,
// runCallback, convertFileSrc, label) and the native alert/confirm.
// `asset_base` is the loopback asset server's "http://127.0.0.1:PORT/SECRET/"
// that convertFileSrc puts before an encoded path; empty when none runs.
std::string bridge_script(std::string_view label, std::string_view token, std::string_view asset_base = {});

// The script that hands one event to one page listener: the record
// {event, id, payload} is serialised by the JSON library, never pasted as text.
std::string delivery_script(std::uint64_t handler, std::string_view event, std::uint64_t listener_id,
                            const nlohmann::ordered_json& payload);

// A fresh random secret, 32 hex digits.
std::string random_token();

// The pages' listeners, per window, in the order they were registered.
class EventRegistry {
public:
    struct Listener {
        std::string window;
        std::string event;
        std::uint64_t id;       // the number `listen` answered
        std::uint64_t handler;  // the page's callback number
    };
    std::uint64_t listen(std::string_view window, std::string_view event, std::uint64_t handler);
    // True when that listener was there.
    bool unlisten(std::string_view window, std::string_view event, std::uint64_t id);
    void drop_window(std::string_view window);
    // The listeners of `event` in `window`, in registration order.
    std::vector<Listener> targets(std::string_view window, std::string_view event) const;
    std::size_t size() const noexcept { return listeners_.size(); }

private:
    std::uint64_t next_id_ = 1;
    std::vector<Listener> listeners_;
};

}  // namespace kelvara::host
