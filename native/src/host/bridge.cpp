#include "host/bridge.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <unordered_map>
#include <vector>

#include "host/call_pieces.hpp"
#include "host/secret.hpp"

extern "C" const char kvr_embed_page_bridge_begin[];
extern "C" const char kvr_embed_page_bridge_end[];

namespace kelvara::host {

namespace {

constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

// The page bridge script (page_bridge.js), embedded at build time; the names
// between at signs are filled in per window.
std::string_view bridge_template() {
    return {kvr_embed_page_bridge_begin,
            static_cast<std::size_t>(kvr_embed_page_bridge_end - kvr_embed_page_bridge_begin)};
}

// Where our own pages are served from: the script installs the bridge there only.
constexpr std::string_view kAppOrigin = "kelvara://localhost";

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
        s.replace(pos, what.size(), with);
    }
}

}  // namespace

bool is_framework_command(std::string_view cmd) { return cmd.starts_with("plugin:"); }

namespace {

// Builds a page call's value tree from the reader's events, keeping the
// page's key order. Each open object finds its keys through a hash once it
// has more than a few (the library's own tree builder searches the ordered
// object on every key, which is quadratic in the number of keys).
//
// With `mark_nested` set, a key given twice in an object two or more levels
// down (inside an argument's value) keeps a marker in place of its value, so
// the argument's decoder can refuse it ("duplicate field"); elsewhere, and
// always without `mark_nested`, the later value replaces the earlier one in
// the earlier one's place.
class CallTreeBuilder final : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    using J = nlohmann::ordered_json;

    explicit CallTreeBuilder(bool mark_nested) : mark_nested_(mark_nested) {}

    J& root() { return root_; }
    bool marked() const { return marked_; }

    bool null() override { return put(J(nullptr)); }
    bool boolean(bool v) override { return put(J(v)); }
    bool number_integer(number_integer_t v) override { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
    bool string(string_t& v) override { return put(J(std::move(v))); }
    bool binary(binary_t& v) override { return put(J::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        J* object = place(J::object());
        open_.push_back(Open{object, {}, {}});
        return true;
    }

    bool key(string_t& k) override {
        Open& o = open_.back();
        auto& members = list(*o.value);
        std::size_t at = find(o, members, k);
        if (at == kMissing) {
            at = members.size();
            if (!o.index.empty() || at + 1 >= kHashFrom) {
                if (o.index.empty()) {
                    for (std::size_t i = 0; i < members.size(); ++i) o.index.emplace(members[i].first, i);
                }
                o.index.emplace(k, at);
            }
            members.emplace_back(std::move(k), nullptr);
        } else {
            o.repeated.push_back(at);
        }
        pending_ = &members[at].second;
        return true;
    }

    bool end_object() override {
        Open& o = open_.back();
        // The depth of this object: 0 for the call itself, 1 for its "args".
        const std::size_t depth = containers_ - 1;
        if (mark_nested_ && depth >= 2 && !o.repeated.empty()) {
            auto& members = list(*o.value);
            for (std::size_t at : o.repeated) members[at].second = repeated_key_marker<J>();
            marked_ = true;
        }
        open_.pop_back();
        stack_.pop_back();
        --containers_;
        return true;
    }

    bool start_array(std::size_t) override {
        place(J::array());
        return true;
    }

    bool end_array() override {
        stack_.pop_back();
        --containers_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
    // Objects of fewer keys are searched; larger ones keep a hash.
    static constexpr std::size_t kHashFrom = 16;

    struct Open {
        J* value;
        std::unordered_map<std::string, std::size_t> index;  // key -> member, once there are many
        std::vector<std::size_t> repeated;                     // members whose key came again
    };

    using Members = J::object_t::Container;

    // The members of an object as the list they are (the object's own
    // operator[] takes keys).
    static Members& list(J& object) { return static_cast<Members&>(object.get_ref<J::object_t&>()); }

    static std::size_t find(const Open& o, const Members& members, const std::string& k) {
        if (!o.index.empty()) {
            auto it = o.index.find(k);
            return it == o.index.end() ? kMissing : it->second;
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == k) return i;
        }
        return kMissing;
    }

    // Puts a value where the reader is (the root, the next element of an
    // array, or the value of the last key) and returns where it went.
    J* settle(J&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J* top = stack_.back();
        if (top->is_array()) {
            auto& items = top->get_ref<J::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *pending_ = std::move(v);
        return pending_;
    }
    bool put(J&& v) {
        settle(std::move(v));
        return true;
    }
    // A container: settled, then the place where its own values go.
    J* place(J&& v) {
        J* at = settle(std::move(v));
        stack_.push_back(at);
        ++containers_;
        return at;
    }

    bool mark_nested_;
    bool marked_ = false;
    J root_;
    J* pending_ = nullptr;
    std::vector<J*> stack_;
    std::vector<Open> open_;
    std::size_t containers_ = 0;
};

// Nothing when the text is not one JSON value.
std::optional<nlohmann::ordered_json> read_call_tree(std::string_view text, bool mark_nested, bool& marked) {
    CallTreeBuilder builder(mark_nested);
    if (!nlohmann::ordered_json::sax_parse(text, &builder)) return std::nullopt;
    marked = builder.marked();
    return std::move(builder.root());
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view text) {
    // Parsed once, keeping the page's key order (event payloads go on as
    // written); see CallTreeBuilder for keys given twice.
    bool marked = false;
    auto doc = read_call_tree(text, true, marked);
    if (!doc || !doc->is_object()) return Err{"invalid call"};
    auto token = doc->find("token");
    auto cmd = doc->find("cmd");
    if (token == doc->end() || !token->is_string() || cmd == doc->end() || !cmd->is_string()) {
        return Err{"invalid call"};
    }
    if (marked && is_framework_command(cmd->get<std::string>())) {
        // Framework operations pass values on (event payloads, dialog
        // options) rather than decode them: read as a page's own parser
        // would, the last of a repeated key wins.
        doc = read_call_tree(text, false, marked);
        if (!doc || !doc->is_object()) return Err{"invalid call"};
        token = doc->find("token");
        cmd = doc->find("cmd");
    }
    PageCall call;
    call.token = token->get<std::string>();
    call.cmd = cmd->get<std::string>();
    auto args = doc->find("args");
    call.args = (args == doc->end() || args->is_null()) ? nlohmann::ordered_json::object() : std::move(*args);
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
    std::string s(bridge_template());
    replace_all(s, "@ORIGIN@", nlohmann::json(std::string(kAppOrigin)).dump());
    replace_all(s, "@ASSETS@", nlohmann::json(std::string(asset_base)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    replace_all(s, "@TOKEN@", nlohmann::json(std::string(token)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    replace_all(s, "@PIECE@", std::to_string(kCallPieceChars));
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
