// The seam between the window host and the command layer: one page call, its
// single answer, and the two services the host gives back (running work on the
// main thread, and broadcasting events to every window).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvara {

// One answer to a page call: a JSON value, or an error text that the page's
// pending call rejects with as a bare string.
struct Answer {
    bool ok = true;
    nlohmann::ordered_json value;  // the value when ok
    std::string error;             // the error text when not ok

    static Answer success(nlohmann::ordered_json v) { return Answer{true, std::move(v), {}}; }
    static Answer failure(std::string text) { return Answer{false, nullptr, std::move(text)}; }
};

using RawBody = std::vector<std::uint8_t>;

// The JSON parser keeps one value of a key that an object gives twice. Inside
// an argument's value the host puts this marker in place of that value (a
// byte array: no JSON text can produce one), so that the decoder of the
// argument can refuse the repeated field by name.
inline constexpr std::uint8_t kRepeatedKeySubtype = 0xD5;
template <class Json>
Json repeated_key_marker() {
    return Json::binary({}, kRepeatedKeySubtype);
}
template <class Json>
bool is_repeated_key_marker(const Json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRepeatedKeySubtype;
}

// What the host hands the command handler for one page call.
struct CommandCall {
    std::string name;                                 // compared byte for byte
    std::variant<nlohmann::json, RawBody> args;       // normally a JSON object
    std::string window;                               // label of the calling window
    std::function<void(Answer)> respond;              // called exactly once, on any thread
};

// Services the host provides to the layers above it.
class HostServices {
public:
    virtual ~HostServices() = default;
    // Runs `fn` on the main (UI) thread, in the order posted. Callable from any thread.
    virtual void post_to_main(std::function<void()> fn) = 0;
    // Broadcasts an event to every window. Callable from any thread; delivery
    // keeps the order of emission.
    virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

}  // namespace kelvara
