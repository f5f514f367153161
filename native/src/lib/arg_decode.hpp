// The argument kinds of page commands and their decoders, shared by every row
// of the command table (see lib/commands.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tolvi/bible.hpp>

#include "lib/ipc.hpp"
#include "lib/result.hpp"

namespace kelvara {

// The arguments of one call, as the host hands them over: a JSON value
// (normally an object) or a raw byte body.
using CallArgs = std::variant<nlohmann::json, RawBody>;
static_assert(std::is_same_v<CallArgs, decltype(CommandCall::args)>);

enum class ArgKind : std::uint8_t {
    Text,        // a string, "" included
    OptText,     // a string; absent or null: none
    Count,       // an integer token 0 .. 2^64-1
    OptCount32,  // an integer token 0 .. 2^32-1; absent or null: none
    Flag,        // true or false
    OptFlag,     // true or false; absent or null: none
    TextList,    // an array of strings
    Hit,         // a VerseHit, as an object or a four-element array
    App,         // supplied: the application handle
    State,       // supplied: a registered shared state
};

// The kind's name in native/commands.json ("text", "text?", "count", ...).
std::string_view arg_kind_name(ArgKind kind) noexcept;
bool is_optional_kind(ArgKind kind) noexcept;
template <ArgKind K>
inline constexpr bool is_optional_kind_v = K == ArgKind::OptText || K == ArgKind::OptCount32 || K == ArgKind::OptFlag;

template <ArgKind K> struct KindValue;
template <> struct KindValue<ArgKind::Text> { using type = std::string; };
template <> struct KindValue<ArgKind::OptText> { using type = std::optional<std::string>; };
template <> struct KindValue<ArgKind::Count> { using type = std::uint64_t; };
template <> struct KindValue<ArgKind::OptCount32> { using type = std::optional<std::uint32_t>; };
template <> struct KindValue<ArgKind::Flag> { using type = bool; };
template <> struct KindValue<ArgKind::OptFlag> { using type = std::optional<bool>; };
template <> struct KindValue<ArgKind::TextList> { using type = std::vector<std::string>; };
template <> struct KindValue<ArgKind::Hit> { using type = tolvi::VerseHit; };

// Converts one present value by its kind's rules. The error is the reason
// alone ("invalid type: floating point `1.5`, expected u64").
Result<std::string> decode_text(const nlohmann::json& v);
Result<std::uint64_t> decode_count(const nlohmann::json& v);
Result<std::uint32_t> decode_count32(const nlohmann::json& v);
Result<bool> decode_flag(const nlohmann::json& v);
Result<std::vector<std::string>> decode_text_list(const nlohmann::json& v);
Result<tolvi::VerseHit> decode_verse_hit(const nlohmann::json& v);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Reads one keyed parameter from the call's arguments. The error is the whole
// answer text, "invalid args `{key}` for command `{command}`: {reason}".
template <ArgKind K>
Result<typename KindValue<K>::type> decode_arg(const CallArgs& args, std::string_view command,
                                               std::string_view key);

}  // namespace kelvara
