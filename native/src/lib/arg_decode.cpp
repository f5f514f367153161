/*
 * Turns the arguments of a page's command call into typed C++ values, or into an error text that
 * says what was found and what was expected. decode_arg is the way in: it finds the key, settles
 * absent and null values, and hands the rest to convert, which picks the decoder for the kind.
 * Errors gain context on the way out: a decoder gives the reason, in_field puts the field in
 * front, and decode_arg adds key and command. Nothing is kept between calls, and the first failure
 * ends the decoding.
 */
#include "lib/arg_decode.hpp"

#include <initializer_list>
#include <limits>
#include <optional>

namespace kelvara {

using nlohmann::json;

namespace {

// What was found, in the words of the decoding errors ("integer `5`").
std::string describe(const json& v) {
    // The value is quoted for scalars, while arrays and objects give just their kind, which keeps
    // large arguments out of the message.
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // With `replace`, invalid UTF-8 becomes a replacement character; the default handler would
        // throw while an error is being reported. dump also adds the quotes and escapes.
        case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "value";
}

// For the wrong kind of JSON value: the string "5" given for a count reads: invalid type: string
// "5", expected u64.
Err wrong_type(const json& v, std::string_view expected) {
    return Err{"invalid type: " + describe(v) + ", expected " + std::string(expected)};
}

// For the right kind but outside the range: -1 given for a count reads: invalid value: integer
// `-1`, expected u64.
Err wrong_value(const json& v, std::string_view expected) {
    return Err{"invalid value: " + describe(v) + ", expected " + std::string(expected)};
}

// An integer token within 0..max; `expected` names the range ("u64").
Result<std::uint64_t> decode_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
    std::uint64_t n = 0;
    // Must come before the is_number_integer test, which is true for unsigned numbers too; reading
    // a value above the signed 64-bit maximum as int64 would turn it negative and refuse it.
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const auto s = v.get<std::int64_t>();
        if (s < 0) return wrong_value(v, expected);
        n = static_cast<std::uint64_t>(s);  // "-0"
    } else {
        // Floating-point numbers end here even when whole: 5.0 is refused as a wrong type and not
        // rounded.
        return wrong_type(v, expected);
    }
    // With the u32 limit, 4294967295 passes and 4294967296 is an invalid value. With the u64 limit
    // this cannot be true.
    if (n > max) return wrong_value(v, expected);
    return n;
}

// A field of a VerseHit or BibleRef: its reason names the field.
template <class T>
Result<T> in_field(Result<T> r, std::string_view field) {
    // A success passes through untouched. A failure reads like: field `label`: invalid type: null,
    // expected a string.
    if (r) return r;
    return Err{"field `" + std::string(field) + "`: " + r.error()};
}

Err repeated_field(std::string_view field) { return Err{"duplicate field `" + std::string(field) + "`"}; }

// The first of `fields` that the object gave twice (the parser keeps a marker
// in place of its value).
std::optional<std::string_view> first_repeated(const json& obj, std::initializer_list<std::string_view> fields) {
    // Searches in the order of `fields`, not of the object, so with two repeated names the one
    // listed first is reported. Repeated names outside the list are ignored.
    for (std::string_view f : fields) {
        auto it = obj.find(f);
        if (it != obj.end() && is_repeated_key_marker(*it)) return f;
    }
    return std::nullopt;
}

// An array form must have exactly as many elements as the record has fields.
Err wrong_length(std::size_t n, std::string_view record, std::size_t fields) {
    // Called when n differs from `fields`. For four fields, n = 3 gives "invalid length 3,
    // expected struct BibleRef with 4 elements", and n = 6 gives "invalid length 6, expected fewer
    // elements in array".
    if (n < fields) {
        return Err{"invalid length " + std::to_string(n) + ", expected " + std::string(record) + " with " +
                   std::to_string(fields) + " elements"};
    }
    return Err{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
}

// Null is a success holding an empty optional, distinct from an error. The error is wrapped again
// because the two Result types differ.
Result<std::optional<std::uint32_t>> optional_u32(const json& v, std::string_view path) {
    if (v.is_null()) return std::optional<std::uint32_t>();
    auto r = in_field(decode_count32(v), path);
    if (!r) return Err{r.error()};
    return std::optional<std::uint32_t>(r.value());
}

// Accepts two forms, an array by position or an object by name. `path` names such as
// reference.book are written out here, so callers add no field name of their own.
Result<tolvi::BibleRef> decode_bible_ref(const json& r) {
    tolvi::BibleRef ref;
    if (r.is_array()) {
        // book, chapter, verse, end_verse
        const std::size_t n = r.size();
        // Elements are decoded as far as they exist before the length is judged, so a bad element
        // is reported ahead of a wrong length: [1, "x"] fails on reference.chapter, while [1, 2]
        // fails on length 2.
        if (n >= 1) {
            auto book = in_field(decode_count32(r[0]), "reference.book");
            if (!book) return Err{book.error()};
            ref.book = book.value();
        }
        if (n >= 2) {
            auto chapter = in_field(decode_count32(r[1]), "reference.chapter");
            if (!chapter) return Err{chapter.error()};
            ref.chapter = chapter.value();
        }
        if (n >= 3) {
            auto verse = optional_u32(r[2], "reference.verse");
            if (!verse) return Err{verse.error()};
            ref.verse = verse.value();
        }
        if (n >= 4) {
            auto end = optional_u32(r[3], "reference.end_verse");
            if (!end) return Err{end.error()};
            ref.end_verse = end.value();
        }
        if (n != 4) return wrong_length(n, "struct BibleRef", 4);
        return ref;
    }
    if (!r.is_object()) return Err{"field `reference`: " + wrong_type(r, "struct BibleRef").text};
    // Comes before any field is read, since a repeated field holds a marker instead of its value
    // and would give a misleading type error.
    if (auto f = first_repeated(r, {"book", "chapter", "verse", "end_verse"})) return repeated_field(*f);
    auto book = r.find("book");
    // Absent is an error of its own; a null book goes on to decode_count32 and fails as a wrong
    // type. If chapter is missing as well, book is the one reported.
    if (book == r.end()) return Err{"missing field `book`"};
    auto b = in_field(decode_count32(*book), "reference.book");
    if (!b) return Err{b.error()};
    ref.book = b.value();
    auto chapter = r.find("chapter");
    if (chapter == r.end()) return Err{"missing field `chapter`"};
    auto c = in_field(decode_count32(*chapter), "reference.chapter");
    if (!c) return Err{c.error()};
    ref.chapter = c.value();
    // May be absent or null. Absent leaves the member as BibleRef initialises it; null stores an
    // empty optional.
    if (auto it = r.find("verse"); it != r.end()) {
        auto verse = optional_u32(*it, "reference.verse");
        if (!verse) return Err{verse.error()};
        ref.verse = verse.value();
    }
    if (auto it = r.find("end_verse"); it != r.end()) {
        auto end = optional_u32(*it, "reference.end_verse");
        if (!end) return Err{end.error()};
        ref.end_verse = end.value();
    }
    return ref;
}

Result<std::optional<tolvi::BibleRef>> optional_reference(const json& v) {
    if (v.is_null()) return std::optional<tolvi::BibleRef>();
    auto r = decode_bible_ref(v);
    if (!r) return Err{r.error()};
    return std::optional<tolvi::BibleRef>(std::move(r).value());
}

Result<std::string> required_text_field(const json& obj, const char* key) {
    // A key that is present with null is not missing: it fails in decode_text as a wrong type.
    auto it = obj.find(key);
    if (it == obj.end()) return Err{"missing field `" + std::string(key) + "`"};
    return in_field(decode_text(*it), key);
}

// The branches are chosen at compile time, as each returns a different type. Optional kinds decode
// the plain value and wrap it in T; null never gets this far for them, because decode_arg answers
// it first. App and State have no branch and stop the build at the static_assert.
template <ArgKind K>
Result<typename KindValue<K>::type> convert(const json& v) {
    using T = typename KindValue<K>::type;
    if constexpr (K == ArgKind::Text) {
        return decode_text(v);
    } else if constexpr (K == ArgKind::OptText) {
        auto r = decode_text(v);
        if (!r) return Err{r.error()};
        return T(std::move(r).value());
    } else if constexpr (K == ArgKind::Count) {
        return decode_count(v);
    } else if constexpr (K == ArgKind::OptCount32) {
        auto r = decode_count32(v);
        if (!r) return Err{r.error()};
        return T(r.value());
    } else if constexpr (K == ArgKind::Flag) {
        return decode_flag(v);
    } else if constexpr (K == ArgKind::OptFlag) {
        auto r = decode_flag(v);
        if (!r) return Err{r.error()};
        return T(r.value());
    } else if constexpr (K == ArgKind::TextList) {
        return decode_text_list(v);
    } else {
        static_assert(K == ArgKind::Hit);
        return decode_verse_hit(v);
    }
}

}  // namespace

// With no default branch, a compiler can warn when a new kind is left out. The "?" covers a number
// cast to ArgKind that is none of the kinds.
std::string_view arg_kind_name(ArgKind kind) noexcept {
    switch (kind) {
        case ArgKind::Text: return "text";
        case ArgKind::OptText: return "text?";
        case ArgKind::Count: return "count";
        case ArgKind::OptCount32: return "count32?";
        case ArgKind::Flag: return "flag";
        case ArgKind::OptFlag: return "flag?";
        case ArgKind::TextList: return "text[]";
        case ArgKind::Hit: return "VerseHit";
        case ArgKind::App: return "app";
        case ArgKind::State: return "state";
    }
    return "?";
}

// The run-time form of the question; decode_arg asks is_optional_kind_v while compiling.
bool is_optional_kind(ArgKind kind) noexcept {
    return kind == ArgKind::OptText || kind == ArgKind::OptCount32 || kind == ArgKind::OptFlag;
}

Result<std::string> decode_text(const json& v) {
    // Nothing is converted: 5 is refused, not turned into "5". An empty string is accepted.
    if (!v.is_string()) return wrong_type(v, "a string");
    return v.get<std::string>();
}

Result<std::uint64_t> decode_count(const json& v) {
    return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> decode_count32(const json& v) {
    // The range is checked in 64 bits first, so the cast below cannot cut off digits.
    auto r = decode_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!r) return Err{r.error()};
    return static_cast<std::uint32_t>(r.value());
}

Result<bool> decode_flag(const json& v) {
    // Takes true and false; 0, 1 and "true" are refused as wrong types.
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::vector<std::string>> decode_text_list(const json& v) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const json& e : v) {
        // One bad element fails the whole list, and the elements before it are dropped. The
        // message shows the element's value but not its position. An empty array gives an empty
        // list.
        if (!e.is_string()) return wrong_type(e, "a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Takes the same two forms as decode_bible_ref, with the same order of errors: elements before
// length, repeated names before missing ones.
Result<tolvi::VerseHit> decode_verse_hit(const json& v) {
    tolvi::VerseHit hit;
    if (v.is_array()) {
        // label, text, reference, translation
        const std::size_t n = v.size();
        if (n >= 1) {
            auto label = in_field(decode_text(v[0]), "label");
            if (!label) return Err{label.error()};
            hit.label = std::move(label).value();
        }
        if (n >= 2) {
            auto text = in_field(decode_text(v[1]), "text");
            if (!text) return Err{text.error()};
            hit.text = std::move(text).value();
        }
        if (n >= 3) {
            // No in_field here: the errors for values inside the reference already carry its name,
            // and wrapping them would give "field `reference`: field `reference.book`: ...".
            auto ref = optional_reference(v[2]);
            if (!ref) return Err{ref.error()};
            hit.reference = std::move(ref).value();
        }
        if (n >= 4) {
            auto translation = in_field(decode_text(v[3]), "translation");
            if (!translation) return Err{translation.error()};
            hit.translation = std::move(translation).value();
        }
        // Reached when the elements present were good. An empty array comes straight here and
        // reports length 0.
        if (n != 4) return wrong_length(n, "struct VerseHit", 4);
        return hit;
    }
    if (!v.is_object()) return wrong_type(v, "struct VerseHit");
    if (auto f = first_repeated(v, {"label", "text", "reference", "translation"})) return repeated_field(*f);
    auto label = required_text_field(v, "label");
    if (!label) return Err{label.error()};
    hit.label = std::move(label).value();
    auto text = required_text_field(v, "text");
    if (!text) return Err{text.error()};
    hit.text = std::move(text).value();
    // The one field that may be left out or null; a hit without a reference is valid. Any other
    // value must decode fully, and a bad reference fails the whole hit.
    if (auto it = v.find("reference"); it != v.end()) {
        auto ref = optional_reference(*it);
        if (!ref) return Err{ref.error()};
        hit.reference = std::move(ref).value();
    }
    auto translation = required_text_field(v, "translation");
    if (!translation) return Err{translation.error()};
    hit.translation = std::move(translation).value();
    return hit;
}

// Key `a`, command `b` and reason `r` give: invalid args `a` for command `b`: r.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key);
    out.append("` for command `");
    out.append(command);
    out.append("`: ");
    out.append(reason);
    return out;
}

template <ArgKind K>
Result<typename KindValue<K>::type> decode_arg(const CallArgs& args, std::string_view command,
                                               std::string_view key) {
    using T = typename KindValue<K>::type;
    constexpr bool optional = is_optional_kind_v<K>;
    // get_if gives null when the call carried bytes instead of JSON. That is an error for optional
    // kinds too, since no key can be looked up.
    const json* obj = std::get_if<json>(&args);
    if (obj == nullptr) {
        return Err{invalid_args_text(key, command,
                                     "command " + std::string(command) + " expected a value for key " +
                                         std::string(key) + " but the IPC call used a bytes payload")};
    }
    // Stays null when the key is absent and also when the arguments are JSON but not an object, so
    // a call with null or an array counts as having no keys.
    const json* value = nullptr;
    if (obj->is_object()) {
        auto it = obj->find(key);
        if (it != obj->end()) value = &*it;
    }
    if (value == nullptr) {
        if constexpr (optional) {
            // An empty optional: a missing optional argument is a success.
            return T();
        } else {
            return Err{invalid_args_text(
                key, command, "command " + std::string(command) + " missing required key " + std::string(key))};
        }
    }
    if constexpr (optional) {
        // Null means the same as absent for an optional kind. A required kind skips this and fails
        // in convert with "invalid type: null, expected ...".
        if (value->is_null()) return T();
    }
    auto r = convert<K>(*value);
    // The single place where a decoder's reason gets its key and command, so decoders need to know
    // neither.
    if (!r) return Err{invalid_args_text(key, command, r.error())};
    return r;
}

// The template's body is in this source file, so other files can link just the kinds instantiated
// here. A new kind needs its branch in convert and its line below; App and State have none because
// they are not decoded from the arguments.
template Result<std::string> decode_arg<ArgKind::Text>(const CallArgs&, std::string_view, std::string_view);
template Result<std::optional<std::string>> decode_arg<ArgKind::OptText>(const CallArgs&, std::string_view,
                                                                         std::string_view);
template Result<std::uint64_t> decode_arg<ArgKind::Count>(const CallArgs&, std::string_view, std::string_view);
template Result<std::optional<std::uint32_t>> decode_arg<ArgKind::OptCount32>(const CallArgs&, std::string_view,
                                                                              std::string_view);
template Result<bool> decode_arg<ArgKind::Flag>(const CallArgs&, std::string_view, std::string_view);
template Result<std::optional<bool>> decode_arg<ArgKind::OptFlag>(const CallArgs&, std::string_view,
                                                                  std::string_view);
template Result<std::vector<std::string>> decode_arg<ArgKind::TextList>(const CallArgs&, std::string_view,
                                                                        std::string_view);
template Result<tolvi::VerseHit> decode_arg<ArgKind::Hit>(const CallArgs&, std::string_view, std::string_view);

}  // namespace kelvara
