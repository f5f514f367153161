/*
 * Runs texts through two strict JSON readers, one that sorts object keys and one that keeps them
 * as written, and checks the result each returns. Accepted texts are compared by dumping the value
 * again, so number types, escapes and key order all show in the comparison. Refused texts are
 * compared with the full message including line and column, which makes the wording and the
 * position part of what callers can rely on. The last tests cover large objects and deep nesting.
 * No state is shared between the tests, so they can run in any order.
 */
#include "lib/strict_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvara {
namespace {

using ::testing::StartsWith;

TEST(StrictJson, AcceptsExactJson) {
    struct Case {
        std::string text;
        std::string dump;
    };
    // The dump shows what the reader made of each text: keys b, a come back sorted, 1e3 becomes
    // the float 1000.0, and -0 becomes the integer 0. The two long integers are the largest
    // unsigned and the smallest signed 64-bit values. 1e-400 is too small for a double and is
    // accepted as 0.0, whereas 1e400 is refused further down.
    const std::vector<Case> cases = {
        {R"({"b":1,"a":[true,false,null]})", R"({"a":[true,false,null],"b":1})"},
        {" \n\t\r[1, -2, 3.5, 1e3, -0]\n", "[1,-2,3.5,1000.0,0]"},
        {R"("\u00e9\ud83d\ude00\n\"\\\/")", "\"é😀\\n\\\"\\\\/\""},
        {R"("€ raw")", R"("€ raw")"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"1e-400", "0.0"},
    };
    for (const Case& c : cases) {
        auto r = parse_strict_json(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        EXPECT_EQ(r.value().dump(), c.dump) << c.text;
    }
}

TEST(StrictJson, KeepsIntegerTokensApartFromOthers) {
    // The last number is 2^64, one more than an unsigned 64-bit integer holds. It is read as a
    // float and not refused.
    auto r = parse_strict_json(R"([5, -5, 5.0, 5e0, 18446744073709551616])");
    ASSERT_TRUE(r.ok());
    const auto& v = r.value();
    EXPECT_TRUE(v[0].is_number_unsigned());
    // The library counts unsigned values as integers too, so the second half is needed to show
    // that -5 is held as signed.
    EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
    EXPECT_TRUE(v[2].is_number_float());
    EXPECT_TRUE(v[3].is_number_float());
    EXPECT_TRUE(v[4].is_number_float());
}

TEST(StrictJson, OrderedVariantKeepsKeyOrder) {
    auto r = parse_strict_ordered_json(R"({"z":1,"a":2})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().dump(), R"({"z":1,"a":2})");
    EXPECT_FALSE(parse_strict_ordered_json(R"({"z":1,"z":2})").ok());
}

// Large objects look their keys up in a hash: a repeat is found at any
// distance, for both readers, and the order of the keys is kept.
TEST(StrictJson, LargeObjectsFindRepeatedKeysAndKeepTheirOrder) {
    std::string text = "{";
    // Keys run downwards from k999 with value 0 to k0 with value 999. Sorting would change that
    // order, so the checks on the first and last key show that it was kept.
    for (int k = 0; k < 1000; ++k) text += "\"k" + std::to_string(999 - k) + "\":" + std::to_string(k) + ",";
    auto ordered = parse_strict_ordered_json(text + "\"last\":0}");
    ASSERT_TRUE(ordered.ok()) << ordered.error();
    EXPECT_EQ(ordered.value().size(), 1001u);
    EXPECT_EQ(ordered.value().begin().key(), "k999");
    EXPECT_EQ(ordered.value()["k0"], 999);
    EXPECT_EQ(std::prev(ordered.value().end()).key(), "last");
    EXPECT_EQ(parse_strict_json(text + "\"last\":0}").value()["k0"], 999);
    // The repeat follows the 1000 keys, so these three lie 1000, 501 and 1 places before it: the
    // first key, one in the middle and the nearest.
    for (const char* repeated : {"k999", "k500", "k0"}) {
        const std::string doc = text + "\"" + repeated + "\":0}";
        auto a = parse_strict_ordered_json(doc);
        ASSERT_FALSE(a.ok()) << repeated;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that leaves the line and column open.
        EXPECT_EQ(a.error().rfind("duplicate key `" + std::string(repeated) + "`", 0), 0u) << a.error();
        EXPECT_FALSE(parse_strict_json(doc).ok()) << repeated;
    }
}

TEST(StrictJson, RefusesWhatIsNotExactJsonWithLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1, and an early end is reported one past the last character: "[1," has
    // three, so column 4. A bad escape or byte sequence is reported where it begins, a repeated
    // key at its opening quote, and a malformed number such as [01] at the character that breaks
    // it, column 3. A number out of range is reported at its first digit.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{}", "byte-order mark before the value at line 1 column 1"},
        {"{\"a\":1,\n \"a\":2}", "duplicate key `a` at line 2 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid UTF-8 at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},      // an encoded surrogate
        {"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},          // overlong
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},  // beyond U+10FFFF
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
        {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2"},
        {R"("\x")", "invalid escape at line 1 column 2"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[.5]", "expected value at line 1 column 2"},
        {"[+1]", "expected value at line 1 column 2"},
        {"[NaN]", "expected value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 1"},
        {"[tru]", "expected value at line 1 column 5"},
        {"[1,]", "expected value at line 1 column 4"},
        {"// c\n{}", "expected value at line 1 column 1"},
        {"\n\n  \"open", "EOF while parsing a string at line 3 column 8"},
    };
    for (const Case& c : cases) {
        auto r = parse_strict_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(StrictJson, NestingIsLimitedTo128) {
    const std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_strict_json(ok).ok());
    // The 129th opening bracket is the first one over the limit, which is why the error names
    // column 129.
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    auto r = parse_strict_json(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
    std::string objects(64, '[');
    // 64 arrays and 65 objects make 129 levels, so both kinds must count towards the same limit.
    // The text is never closed, but the depth is exceeded before its end is reached.
    for (int i = 0; i < 65; ++i) objects += "{\"a\":";
    EXPECT_THAT(parse_strict_json(objects + "1").error(), StartsWith("recursion limit exceeded"));
    // Far deeper input must fail cleanly, not exhaust the stack.
    EXPECT_FALSE(parse_strict_json(std::string(1'000'000, '[')).ok());
}

}  // namespace
}  // namespace kelvara
