#include "host/bridge.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <set>

#include "host/secret.hpp"

namespace kelvara::host {

namespace {

constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

// Installed before any page script runs, in the top frame of our own pages
// only. The secret stays inside this closure: a frame of another origin can
// reach the raw message handler but cannot make a call the host accepts.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window || location.protocol !== "kelvara:" || location.host !== "localhost") return;
  if (window.__KVR_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.kvr;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var token = @TOKEN@;
  var label = @LABEL@;
  var callbacks = new Map();
  var next = 1;
  function transformCallback(fn, once) {
    var id = next++;
    callbacks.set(id, once ? function (data) { callbacks.delete(id); return fn(data); } : fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    var fn = callbacks.get(id);
    if (fn) fn(data);
  }
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ token: token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then(function (reply) {
      var envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
      if (envelope && envelope.ok === true) return envelope.value;
      throw envelope && typeof envelope.error === "string" ? envelope.error : "invalid reply";
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }
  // Files of the data folder come from the loopback asset server; without
  // one (it could not start) the address names a scheme nothing serves.
  var assetBase = @ASSETS@;
  function convertFileSrc(path, protocol) {
    var scheme = protocol || "asset";
    if (scheme === "asset" && assetBase) return assetBase + encodeURIComponent(path);
    return scheme + "://localhost/" + encodeURIComponent(path);
  }
  var ipc = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    convertFileSrc: convertFileSrc,
    label: label
  });
  Object.defineProperty(window, "__KVR_IPC__", { value: ipc, writable: false, configurable: false });
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) })
      .catch(function () {});
  };
  window.confirm = function (message) {
    return invoke("plugin:dialog|confirm", { message: String(message === undefined ? "" : message) })
      .then(function (v) { return v === true; }, function () { return false; });
  };
})();
)JS";

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
        s.replace(pos, what.size(), with);
    }
}

}  // namespace

bool is_framework_command(std::string_view cmd) { return cmd.starts_with("plugin:"); }

Result<PageCall> parse_page_call(std::string_view text) {
    // Parsed once, keeping the page's key order (event payloads go on as
    // written). A key given twice in an object inside an argument's value
    // keeps a marker in place of its value, so the argument's decoder can
    // refuse it ("duplicate field"); the argument object itself keeps its
    // last value.
    std::vector<std::pair<std::set<std::string>, std::vector<std::string>>> open_objects;
    bool marked = false;
    auto note_repeats = [&open_objects, &marked](int depth, nlohmann::ordered_json::parse_event_t event,
                                                 nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::key && !open_objects.empty() && parsed.is_string()) {
            auto& [seen, repeated] = open_objects.back();
            if (!seen.insert(parsed.get<std::string>()).second) repeated.push_back(parsed.get<std::string>());
        } else if (event == Event::object_end && !open_objects.empty()) {
            if (depth >= 2 && parsed.is_object()) {
                for (const auto& key : open_objects.back().second) {
                    parsed[key] = repeated_key_marker<nlohmann::ordered_json>();
                    marked = true;
                }
            }
            open_objects.pop_back();
        }
        return true;
    };
    auto doc = nlohmann::ordered_json::parse(text, note_repeats, false);
    if (doc.is_discarded() || !doc.is_object()) return Err{"invalid call"};
    auto token = doc.find("token");
    auto cmd = doc.find("cmd");
    if (token == doc.end() || !token->is_string() || cmd == doc.end() || !cmd->is_string()) {
        return Err{"invalid call"};
    }
    if (marked && is_framework_command(cmd->get<std::string>())) {
        // Framework operations pass values on (event payloads, dialog
        // options) rather than decode them: read as a page's own parser
        // would, the last of a repeated key wins.
        doc = nlohmann::ordered_json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return Err{"invalid call"};
        token = doc.find("token");
        cmd = doc.find("cmd");
    }
    PageCall call;
    call.token = token->get<std::string>();
    call.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    call.args = (args == doc.end() || args->is_null()) ? nlohmann::ordered_json::object() : std::move(*args);
    return call;
}

nlohmann::json to_sorted_json(nlohmann::ordered_json&& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            for (auto& [key, item] : value.items()) out[key] = to_sorted_json(std::move(item));
            return out;
        }
        case nlohmann::ordered_json::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            auto& items = value.get_ref<nlohmann::ordered_json::array_t&>();
            out.get_ref<nlohmann::json::array_t&>().reserve(items.size());
            for (auto& item : items) out.push_back(to_sorted_json(std::move(item)));
            return out;
        }
        case nlohmann::ordered_json::value_t::string:
            return nlohmann::json(std::move(value.get_ref<std::string&>()));
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return value.get<std::int64_t>();
        case nlohmann::ordered_json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>();
        case nlohmann::ordered_json::value_t::binary: {
            // The subtype tells a repeated key's marker from other bytes.
            const auto& bytes = value.get_binary();
            return bytes.has_subtype() ? nlohmann::json::binary(bytes, bytes.subtype()) : nlohmann::json::binary(bytes);
        }
        default:
            return nullptr;
    }
}

std::string envelope(const Answer& answer) {
    nlohmann::ordered_json e;
    e["ok"] = answer.ok;
    if (answer.ok) {
        e["value"] = answer.value;
    } else {
        e["error"] = answer.error;
    }
    return e.dump(-1, ' ', false, kReplace);
}

bool is_app_page(std::string_view uri) { return uri.starts_with("kelvara://localhost/"); }

bool valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

std::string bridge_script(std::string_view label, std::string_view token, std::string_view asset_base) {
    std::string s(kBridgeTemplate);
    replace_all(s, "@ASSETS@", nlohmann::json(std::string(asset_base)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    replace_all(s, "@TOKEN@", nlohmann::json(std::string(token)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    replace_all(s, "@LABEL@", nlohmann::json(std::string(label)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    return s;
}

std::string delivery_script(std::uint64_t handler, std::string_view event, std::uint64_t listener_id,
                            const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json record;
    record["event"] = std::string(event);
    record["id"] = listener_id;
    record["payload"] = payload;
    return "window.__KVR_IPC__&&window.__KVR_IPC__.runCallback(" + std::to_string(handler) + "," +
           record.dump(-1, ' ', false, kReplace) + ")";
}

std::string random_token() {
    if (auto secret = random_secret(16)) return std::move(secret).value();
    // The kernel's source failed (it practically never does): the library's.
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 4; ++i) {
        auto v = rd();
        for (int j = 0; j < 8; ++j) {
            out.push_back(kHex[v & 0xF]);
            v >>= 4;
        }
    }
    return out;
}

std::uint64_t EventRegistry::listen(std::string_view window, std::string_view event, std::uint64_t handler) {
    auto id = next_id_++;
    listeners_.push_back({std::string(window), std::string(event), id, handler});
    return id;
}

bool EventRegistry::unlisten(std::string_view window, std::string_view event, std::uint64_t id) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.id == id && l.window == window && l.event == event;
    });
    if (it == listeners_.end()) return false;
    listeners_.erase(it);
    return true;
}

void EventRegistry::drop_window(std::string_view window) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::vector<EventRegistry::Listener> EventRegistry::targets(std::string_view window,
                                                            std::string_view event) const {
    std::vector<Listener> out;
    for (const auto& l : listeners_) {
        if (l.window == window && l.event == event) out.push_back(l);
    }
    return out;
}

}  // namespace kelvara::host
