/*
 * Checks how command arguments are decoded from JSON, with exact values and error texts. Most of
 * the work is one table: each row goes through run, which turns its kind into a template argument,
 * and check, which decodes the value under the key "k" and compares the outcome. Decoded values
 * are first turned into text by show, so rows of different types can share one table. The
 * remaining tests cover what a row cannot express: repeated fields, raw byte payloads, arguments
 * that are not an object, and the exact spelling of keys.
 */
#include "lib/arg_decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvara {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// How one kind treats one value (or an absent key).
enum class Expect { Ok, None, MissingKey, WrongValue };

// One row of the table. A value of nullptr leaves the key out, while the text "null" puts the key
// there with a JSON null; required kinds answer these two with different errors.
struct MatrixCase {
    ArgKind kind;
    const char* value;  // JSON text; nullptr: the key is absent
    Expect expect;
    // Rows that expect None or MissingKey do not read this. In a WrongValue row it should not be
    // left empty, because an empty part is found in any message and would check nothing.
    const char* shown = "";  // for Ok: the decoded value, as the test prints it; else a part of the reason
};

// Each branch is chosen at compile time, so only the code that fits T is compiled. A type without
// a branch of its own falls through to std::to_string, which serves both widths of count.
template <class T>
std::string show(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        // The added quotes keep an empty text visible: it is shown as two quotes and not as
        // nothing. Quotes inside the text are not escaped.
        std::string s = "\"";
        s += v;
        s += '"';
        return s;
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string s = "[";
        for (auto& e : v) {
            // A size above 1 means that something already follows the opening bracket. This holds
            // even after an empty element, since that one adds its two quotes, so ["",""] still
            // gets its comma.
            if (s.size() > 1) s += ',';
            s += show(e);
        }
        return s + "]";
    } else if constexpr (std::is_same_v<T, tolvi::VerseHit>) {
        // The reference is appended only when there is one, so "L|T|X" also says that none was
        // decoded.
        std::string s = v.label + "|" + v.text + "|" + v.translation;
        if (v.reference) {
            s += '|';
            s += std::to_string(v.reference->book);
            s += ':';
            s += std::to_string(v.reference->chapter);
            s += ':';
            // A dash stands for a missing verse, and another dash comes before the end verse. Book
            // 0, chapter 1, no verse and end verse 4 therefore give "0:1:--4".
            s += v.reference->verse ? std::to_string(*v.reference->verse) : "-";
            if (v.reference->end_verse) {
                s += '-';
                s += std::to_string(*v.reference->end_verse);
            }
        }
        return s;
    } else {
        return std::to_string(v);
    }
}

// The kind is a template parameter because the type of the decoded value depends on it. The
// function returns void, as the ASSERT macros need: a failed one leaves only this row and the
// table goes on.
template <ArgKind K>
void check(const MatrixCase& c) {
    // Starting from an empty object means that a row without a value still passes an object, just
    // one that lacks the key.
    json args = json::object();
    if (c.value != nullptr) args["k"] = json::parse(c.value);
    const auto r = decode_arg<K>(CallArgs(args), "cmd", "k");
    const std::string where = std::string(arg_kind_name(K)) + " with " + (c.value ? c.value : "<absent>");
    switch (c.expect) {
        case Expect::Ok: {
            // Stops the row here on an error, so that value() below is not called on a result that
            // holds none.
            ASSERT_TRUE(r.ok()) << where << ": " << r.error();
            // Optional kinds have two layers: the result says whether decoding worked, and the
            // optional inside says whether there was a value. Required kinds have only the first.
            if constexpr (is_optional_kind_v<K>) {
                ASSERT_TRUE(r.value().has_value()) << where;
                EXPECT_EQ(show(*r.value()), c.shown) << where;
            } else {
                EXPECT_EQ(show(r.value()), c.shown) << where;
            }
            break;
        }
        case Expect::None:
            ASSERT_TRUE(r.ok()) << where << ": " << r.error();
            if constexpr (is_optional_kind_v<K>) {
                EXPECT_FALSE(r.value().has_value()) << where;
            } else {
                // A required kind has no optional to ask, so has_value() would not compile here. A
                // row that expects None from such a kind is a mistake in the table and is reported
                // as one.
                ADD_FAILURE() << "only optional kinds yield none: " << where;
            }
            break;
        case Expect::MissingKey:
            ASSERT_FALSE(r.ok()) << where;
            // The whole message is compared, since it depends only on the command and the key.
            EXPECT_EQ(r.error(), "invalid args `k` for command `cmd`: command cmd missing required key k") << where;
            break;
        case Expect::WrongValue:
            ASSERT_FALSE(r.ok()) << where;
            // The fixed start and the row's part are checked separately, so a row needs to name
            // only the piece of the reason it is about.
            EXPECT_THAT(r.error(), ::testing::StartsWith("invalid args `k` for command `cmd`: ")) << where;
            EXPECT_THAT(r.error(), HasSubstr(c.shown)) << where;
            break;
    }
}

// Bridges a kind known at run time to the template, which needs it at compile time. A new keyed
// kind needs a case here, otherwise its rows end in the failure at the bottom.
void run(const MatrixCase& c) {
    switch (c.kind) {
        case ArgKind::Text: return check<ArgKind::Text>(c);
        case ArgKind::OptText: return check<ArgKind::OptText>(c);
        case ArgKind::Count: return check<ArgKind::Count>(c);
        case ArgKind::OptCount32: return check<ArgKind::OptCount32>(c);
        case ArgKind::Flag: return check<ArgKind::Flag>(c);
        case ArgKind::OptFlag: return check<ArgKind::OptFlag>(c);
        case ArgKind::TextList: return check<ArgKind::TextList>(c);
        case ArgKind::Hit: return check<ArgKind::Hit>(c);
        default: FAIL() << "not a keyed kind";
    }
}

using K = ArgKind;
using E = Expect;

TEST(ArgDecode, KindByValueMatrix) {
    // The edges come in pairs. 18446744073709551615 is 2^64 - 1 and fits a count, while one more
    // is refused; 4294967295 is 2^32 - 1 and does the same for the 32-bit kind. Numbers with a
    // fraction or an exponent are refused even when whole, such as 3.0 and 1e3. In the array form
    // of a hit, ["L","T",null] fails on its length, because null is a valid reference, but
    // ["L","T","X"] fails earlier, because "X" is read as the reference.
    const std::vector<MatrixCase> cases = {
        // text
        {K::Text, R"("abc")", E::Ok, R"("abc")"},
        {K::Text, R"("")", E::Ok, R"("")"},
        {K::Text, R"("€ and 😀")", E::Ok, R"("€ and 😀")"},
        {K::Text, nullptr, E::MissingKey},
        {K::Text, "null", E::WrongValue, "invalid type: null, expected a string"},
        {K::Text, "5", E::WrongValue, "invalid type: integer `5`, expected a string"},
        {K::Text, "true", E::WrongValue, "boolean `true`"},
        {K::Text, R"(["a"])", E::WrongValue, "sequence"},
        {K::Text, R"({"a":1})", E::WrongValue, "map"},
        // optional text
        {K::OptText, R"("x")", E::Ok, R"("x")"},
        {K::OptText, R"("")", E::Ok, R"("")"},  // the empty text is a value, not an absence
        {K::OptText, nullptr, E::None},
        {K::OptText, "null", E::None},
        {K::OptText, "1", E::WrongValue, "expected a string"},
        // count
        {K::Count, "0", E::Ok, "0"},
        {K::Count, "-0", E::Ok, "0"},
        {K::Count, "42", E::Ok, "42"},
        {K::Count, "18446744073709551615", E::Ok, "18446744073709551615"},
        {K::Count, "18446744073709551616", E::WrongValue, "expected u64"},
        {K::Count, "-1", E::WrongValue, "invalid value: integer `-1`, expected u64"},
        {K::Count, "1.5", E::WrongValue, "invalid type: floating point `1.5`, expected u64"},
        {K::Count, "3.0", E::WrongValue, "floating point `3.0`"},
        {K::Count, "1e3", E::WrongValue, "floating point"},
        {K::Count, R"("5")", E::WrongValue, "invalid type: string \"5\", expected u64"},
        {K::Count, "null", E::WrongValue, "invalid type: null, expected u64"},
        {K::Count, "true", E::WrongValue, "expected u64"},
        {K::Count, nullptr, E::MissingKey},
        // optional 32-bit count
        {K::OptCount32, "4294967295", E::Ok, "4294967295"},
        {K::OptCount32, "0", E::Ok, "0"},
        {K::OptCount32, "4294967296", E::WrongValue, "invalid value: integer `4294967296`, expected u32"},
        {K::OptCount32, "-1", E::WrongValue, "expected u32"},
        {K::OptCount32, "2.0", E::WrongValue, "floating point"},
        {K::OptCount32, nullptr, E::None},
        {K::OptCount32, "null", E::None},
        // flag
        {K::Flag, "true", E::Ok, "true"},
        {K::Flag, "false", E::Ok, "false"},
        {K::Flag, "1", E::WrongValue, "invalid type: integer `1`, expected a boolean"},
        {K::Flag, "0", E::WrongValue, "integer `0`"},
        {K::Flag, R"("yes")", E::WrongValue, "string \"yes\""},
        {K::Flag, "null", E::WrongValue, "null"},
        {K::Flag, nullptr, E::MissingKey},
        // optional flag
        {K::OptFlag, "true", E::Ok, "true"},
        {K::OptFlag, nullptr, E::None},
        {K::OptFlag, "null", E::None},
        {K::OptFlag, "1", E::WrongValue, "expected a boolean"},
        // list of texts
        {K::TextList, "[]", E::Ok, "[]"},
        {K::TextList, R"(["a","b"])", E::Ok, R"(["a","b"])"},
        {K::TextList, R"(["a",3])", E::WrongValue, "invalid type: integer `3`, expected a string"},
        {K::TextList, R"(["a",null])", E::WrongValue, "null"},
        {K::TextList, R"("a")", E::WrongValue, "expected a sequence"},
        {K::TextList, "null", E::WrongValue, "expected a sequence"},
        {K::TextList, nullptr, E::MissingKey},
        // verse hit
        {K::Hit, R"({"label":"John 3:16","text":"For God","translation":"KJV"})", E::Ok, "John 3:16|For God|KJV"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":null,"extra":5})", E::Ok, "L|T|X"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":42,"chapter":3,"verse":16,"end_verse":null}})",
         E::Ok, "L|T|X|42:3:16"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":0,"chapter":1,"end_verse":4}})",
         E::Ok, "L|T|X|0:1:--4"},
        {K::Hit, R"({"text":"T","translation":"X"})", E::WrongValue, "missing field `label`"},
        {K::Hit, R"({"label":"L","translation":"X"})", E::WrongValue, "missing field `text`"},
        {K::Hit, R"({"label":"L","text":"T"})", E::WrongValue, "missing field `translation`"},
        {K::Hit, R"({"label":5,"text":"T","translation":"X"})", E::WrongValue,
         "field `label`: invalid type: integer `5`, expected a string"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"chapter":1}})", E::WrongValue,
         "missing field `book`"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":1}})", E::WrongValue,
         "missing field `chapter`"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":-1,"chapter":1}})", E::WrongValue,
         "field `reference.book`: invalid value: integer `-1`, expected u32"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":1,"chapter":1,"verse":"2"}})",
         E::WrongValue, "field `reference.verse`"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":"John 3"})", E::WrongValue,
         "field `reference`: invalid type: string \"John 3\", expected struct BibleRef"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":1,"chapter":1.5}})", E::WrongValue,
         "field `reference.chapter`: invalid type: floating point `1.5`, expected u32"},
        // A whole number written with a fraction is still not an integer.
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":1,"chapter":1.0}})", E::WrongValue,
         "field `reference.chapter`: invalid type: floating point `1.0`, expected u32"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":{"book":1,"chapter":-1}})", E::WrongValue,
         "field `reference.chapter`: invalid value: integer `-1`, expected u32"},
        // The array forms: label, text, reference, translation; book, chapter, verse, end_verse.
        {K::Hit, R"(["John 3:16","For God",null,"KJV"])", E::Ok, "John 3:16|For God|KJV"},
        {K::Hit, R"(["L","T",[43,3,16,18],"X"])", E::Ok, "L|T|X|43:3:16-18"},
        {K::Hit, R"(["L","T",[43,3,null,null],"X"])", E::Ok, "L|T|X|43:3:-"},
        {K::Hit, R"(["L","T",{"book":43,"chapter":3},"X"])", E::Ok, "L|T|X|43:3:-"},
        {K::Hit, R"({"label":"L","text":"T","translation":"X","reference":[1,2,3,null]})", E::Ok, "L|T|X|1:2:3"},
        {K::Hit, R"(["L","T",null])", E::WrongValue, "invalid length 3, expected struct VerseHit with 4 elements"},
        // Read in order: the third element is where the reference belongs.
        {K::Hit, R"(["L","T","X"])", E::WrongValue, "field `reference`: invalid type: string \"X\", expected struct BibleRef"},
        {K::Hit, R"(["L","T",null,"X","extra"])", E::WrongValue, "invalid length 5, expected fewer elements in array"},
        {K::Hit, "[]", E::WrongValue, "invalid length 0, expected struct VerseHit with 4 elements"},
        {K::Hit, R"(["L","T",[1,2,3],"X"])", E::WrongValue, "invalid length 3, expected struct BibleRef with 4 elements"},
        {K::Hit, R"(["L","T",[1,2.0,3,4],"X"])", E::WrongValue, "field `reference.chapter`: invalid type: floating point `2.0`"},
        {K::Hit, R"(["L",5,null,"X"])", E::WrongValue, "field `text`: invalid type: integer `5`, expected a string"},
        {K::Hit, R"(["L","T",null,null])", E::WrongValue, "field `translation`: invalid type: null, expected a string"},
        // An element error comes before the length, in reading order.
        {K::Hit, R"([1,"T"])", E::WrongValue, "field `label`: invalid type: integer `1`"},
        {K::Hit, R"("John 3:16")", E::WrongValue, "expected struct VerseHit"},
        {K::Hit, "null", E::WrongValue, "expected struct VerseHit"},
        {K::Hit, nullptr, E::MissingKey},
    };
    // Rows do not depend on one another: each one builds its own arguments, and its failure
    // message names the kind and the value.
    for (const MatrixCase& c : cases) run(c);
}

// The host leaves a marker where an object inside an argument gave a key twice.
TEST(ArgDecode, RepeatedFieldOfAHitIsRefusedByName) {
    struct Case {
        json hit;
        // Compared with the full error text below, not with a part of it, so it must hold
        // everything that follows the common prefix.
        const char* reason;  // empty: decodes
    };
    // A json object keeps one value per key, so a doubled key cannot be written into these cases
    // directly. The marker takes the place of the value instead.
    const json marker = repeated_key_marker<json>();
    // Braced lists of pairs that start with a string become JSON objects. The second case lacks
    // "text" as well, yet the repeated "translation" is what gets reported. In the third, the
    // message names the nested field just as `chapter`, without the "reference." path that type
    // errors carry.
    const std::vector<Case> cases{
        {{{"label", marker}, {"text", "T"}, {"translation", "X"}}, "duplicate field `label`"},
        // Reported before a field that is missing, as the reader meets it first.
        {{{"label", "L"}, {"translation", marker}}, "duplicate field `translation`"},
        {{{"label", "L"}, {"text", "T"}, {"translation", "X"}, {"reference", {{"book", 1}, {"chapter", marker}}}},
         "duplicate field `chapter`"},
        // A repeated key that the hit does not read is ignored like any other extra key.
        {{{"label", "L"}, {"text", "T"}, {"translation", "X"}, {"id", marker}}, ""},
    };
    for (const auto& c : cases) {
        // The command and key names differ from those in the table, which shows that the messages
        // use the names passed in.
        const auto r = decode_arg<K::Hit>(CallArgs(json{{"hit", c.hit}}), "show_verse", "hit");
        // Tests the first character, since comparing the pointer with "" would compare addresses
        // and not text.
        if (*c.reason == '\0') {
            EXPECT_TRUE(r.ok()) << c.hit.dump() << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.hit.dump();
            EXPECT_EQ(r.error(), std::string("invalid args `hit` for command `show_verse`: ") + c.reason);
        }
    }
}

TEST(ArgDecode, RawBodyFailsEveryKeyedKindEvenOptionalOnes) {
    // The two bytes spell an empty JSON object, but a raw body is not parsed. The error is
    // therefore about the kind of payload and not about a missing key.
    const CallArgs raw = RawBody{'{', '}'};
    const std::string reason =
        "invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC call used a bytes payload";
    EXPECT_EQ(decode_arg<K::Text>(raw, "cmd", "k").error(), reason);
    // Optional kinds fail here too. Their "none" covers an absent or null key in JSON arguments,
    // not a payload that cannot have keys.
    EXPECT_EQ(decode_arg<K::OptText>(raw, "cmd", "k").error(), reason);
    EXPECT_EQ(decode_arg<K::OptFlag>(raw, "cmd", "k").error(), reason);
}

TEST(ArgDecode, ArgumentsThatAreNotAnObjectHaveNoKeys) {
    // The second text is a JSON string equal to the key being looked up, and it still does not
    // count as having that key.
    for (const char* text : {"[1,2]", "\"k\"", "null", "7"}) {
        const CallArgs args = json::parse(text);
        EXPECT_EQ(decode_arg<K::Text>(args, "cmd", "k").error(),
                  "invalid args `k` for command `cmd`: command cmd missing required key k")
            << text;
        // With no keys to find, an optional kind sees an absent value and succeeds, where the
        // required kind above reports the missing key.
        EXPECT_TRUE(decode_arg<K::OptText>(args, "cmd", "k").ok()) << text;
    }
}

TEST(ArgDecode, KeysAreExact) {
    // Both keys resemble the requested sessionName, one in snake case and one with a capital first
    // letter. Neither may be taken for it.
    const CallArgs args = json::parse(R"({"session_name":"x","SessionName":"y"})");
    auto r = decode_arg<K::OptText>(args, "start_listening", "sessionName");
    ASSERT_TRUE(r.ok());
    // A misspelt optional key gives no error: the caller just gets no value. Only a required kind
    // would report the key as missing.
    EXPECT_FALSE(r.value().has_value());
}

}  // namespace
}  // namespace kelvara
