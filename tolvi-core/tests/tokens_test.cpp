/*
 * Pins down, with tables of inputs and expected results, how text becomes tokens and how tokens
 * become numbers. Text is first normalised to lower-case ASCII words, then tokenized, and then
 * read as numbers, first one word at a time and then as phrases of several words. Hard-break flags
 * travel beside the words: they are set while normalising, carried through tokenizing, and in the
 * end stop a phrase from joining numbers that a typed mark kept apart. The tests share no state,
 * only the two helpers that turn a token list into a string and back. The table loops use EXPECT
 * checks, so one failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tolvi/tokens.hpp"

namespace {

using tolvi::NumberPhrase;

// Cuts at runs of white space, so an empty string gives an empty list and no token can be empty.
// The phrase tables use it to write a token list as one string.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& w : v) {
        // The separator depends on the text built so far, not on the position, so an empty leading
        // token would leave no trace in the result.
        if (!out.empty()) out += '|';
        out += w;
    }
    return out;
}

TEST(NormalizeText, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Some literals are cut in two, as in "\x93" "3", because a hex escape takes in every hex
    // digit after it. Joined up, the 3 would become part of the escape. A following letter such as
    // n or J is not a hex digit and needs no cut.
    const std::vector<Case> cases = {
        {"  John 3:16-18.  ", "john 3 16 18"},
        {"G\xC3\xA9nesis", "g nesis"},  // é is not case-mapped: a separator
        {"...,;:!?", ""},
        {"  . . .  ", ""},
        {"", ""},
        {"Romans 8:28!", "romans 8 28"},
        {"Song of Songs 2:1\xE2\x80\x93" "3", "song of songs 2 1 3"},  // en dash
        {"ROMANS", "romans"},
        {"John\t3\n16", "john 3 16"},
        {"I'm", "i m"},
        {"Stra\xC3\x9F" "e", "stra e"},                // ß stays a separator
        {"\xC3\x89mile", "mile"},                      // leading non-ASCII letter dropped
        {"\xEF\xBC\x91\xEF\xBC\x96", ""},              // full-width digits are not ASCII digits
        {"a\xFF" "b", "a b"},                          // invalid UTF-8 byte: a separator
        {"\xE2\x80\x9CJohn 3:16\xE2\x80\x9D", "john 3 16"},  // curly quotes
        {"1st/2nd--3rd", "1st 2nd 3rd"},
    };
    for (const auto& c : cases) EXPECT_EQ(tolvi::normalize_text(c.in), c.out) << c.in;
}

// Hard breaks: a typed mark, and no white space, between two digits.
TEST(NormalizeTextWithBreaks, Table) {
    struct Case {
        std::string in;
        std::string out;     // exactly normalize_text
        // The flag belongs to the word after the mark: "Exodus 20:3" gives "..|", with the break
        // on the 3.
        std::string breaks;  // one character per word: '|' a hard break, '.' none
    };
    // The characters right beside the mark decide, not whole words. In "a1:2" the mark stands
    // between 1 and 2, so the 2 gets a break although "a1" is not a number, while "2:b" gives
    // none.
    const std::vector<Case> cases = {
        {"", "", ""},
        {" ?! ", "", ""},
        {"Exodus 20:3", "exodus 20 3", "..|"},
        {"Psalm 1:1-3.", "psalm 1 1 3", "..||"},
        {"exodus 20 3", "exodus 20 3", "..."},
        {"20.3 20,3 20/3 20;3 20'3 20::--3", "20 3 20 3 20 3 20 3 20 3 20 3", ".|.|.|.|.|.|"},
        {"20\xE2\x80\x93" "3 20\xE2\x80\x94" "3", "20 3 20 3", ".|.|"},      // en and em dash
        {"20 : 3 20: 3 20 :3", "20 3 20 3 20 3", "......"},                // white space beside the mark
        {"20\t3 20\n3 20\r\n3", "20 3 20 3 20 3", "......"},
        {"20\xC2\xA0" "3 20\xE2\x80\xAF" "3 20\xE3\x80\x80" "3", "20 3 20 3 20 3", "......"},  // Unicode spaces
        {"20:\xC2\xA0" "3", "20 3", ".."},
        {"20\xC3\xA9" "3 20\xE2\x80\x8B" "3 20\xFF" "3", "20 3 20 3 20 3", ".|.|.|"},  // é, zero-width space, bad byte
        {"20\xC2" "3", "20 3", ".|"},       // a truncated sequence is no space
        {"john:3 3:john a1:2 2:b", "john 3 3 john a1 2 2 b", ".....|.."},  // only digit against digit
        {"John 3:16a", "john 3 16a", "..|"},
        {":20:3:", "20 3", ".|"},
    };
    for (const auto& c : cases) {
        const auto r = tolvi::normalize_text_with_breaks(c.in);
        EXPECT_EQ(r.text, c.out) << c.in;
        // Ties both functions together, so that a change to one that alters the words fails here
        // even if the table is updated to match.
        EXPECT_EQ(r.text, tolvi::normalize_text(c.in)) << c.in;
        std::string breaks;
        // Comparing the flags as a string also checks their number: a missing or extra flag
        // changes the length.
        for (auto b : r.hard_break) breaks += b ? '|' : '.';
        EXPECT_EQ(breaks, c.breaks) << c.in;
    }
}

TEST(TokenizeLine, SameTokensAsTokenizeWithTheirBreaks) {
    struct Case {
        std::string in;
        std::string tokens;  // joined by '|'
        std::string breaks;  // one character per token
    };
    // Tokenizing can split, replace or drop words, and the flags must stay in step. In "John
    // 3:16a" the last word becomes 16 and 8; the break stays on 16 and the added 8 has none. In
    // "verse number 5:6" the dropped word takes its flag with it, so the break still falls on 6.
    const std::vector<Case> cases = {
        {"Exodus 20:3", "exodus|20|3", "..|"},
        {"John 3:16a", "john|3|16|8", "..|."},
        {"Ps 23:1st", "ps|23|first", "..|"},
        {"verse number 5:6", "verse|5|6", "..|"},
        {"Number 20:3 verse 4", "numbers|20|3|verse|4", "..|.."},  // same tokens as tokenize
        {"Number 3 verse 4:5", "numbers|3|verse|4|5", "....|"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto line = tolvi::tokenize_line(c.in);
        EXPECT_EQ(line.tokens, tolvi::tokenize(tolvi::normalize_text(c.in))) << c.in;
        EXPECT_EQ(join(line.tokens), c.tokens) << c.in;
        std::string breaks;
        for (auto b : line.hard_break) breaks += b ? '|' : '.';
        EXPECT_EQ(breaks, c.breaks) << c.in;
    }
}

TEST(Tokenize, Table) {
    struct Case {
        std::string in;   // already normalised
        std::string out;  // tokens joined by '|'
    };
    // A final "a" splits off as 8 after one to three digits, so "119a" gives 119 and 8 but "1234a"
    // stays whole. "number" becomes "numbers" in rows where a number and then a verse keyword
    // follow; the word before it matters too, as "in number 6 verse 24" changes but "a number 3
    // verse 4" does not.
    const std::vector<Case> cases = {
        {"", ""},
        {"2nd kings 1st chapter", "second|kings|first|chapter"},
        {"3rd john", "third|john"},
        {"4th", "4th"},
        {"21st 22nd 23rd", "21st|22nd|23rd"},
        {"john 3 16a", "john|3|16|8"},
        {"verse 1a", "verse|1|8"},
        {"psalm 119a", "psalm|119|8"},
        {"1234a", "1234a"},
        {"a", "a"},
        {"abca", "abca"},
        {"1a2a", "1a2a"},
        {"verse number five", "verse|five"},
        {"vs number 5", "vs|5"},
        {"chapter number three", "chapter|three"},
        {"ch number 3 v number 4", "ch|3|v|4"},
        // The dropped "number" is not appended, so the keyword stays the last token.
        {"verse number number 3", "verse|3"},
        {"number three verse four", "numbers|three|verse|four"},
        {"number 3 vs 4", "numbers|3|vs|4"},
        {"in number 6 verse 24", "in|numbers|6|verse|24"},
        {"number one hundred and nineteen verses 1", "numbers|one|hundred|and|nineteen|verses|1"},
        {"a number 3 verse 4", "a|number|3|verse|4"},
        {"the number three verse four", "the|number|three|verse|four"},
        {"point number 3 verse 4", "point|number|3|verse|4"},
        {"number three", "number|three"},
        {"number 3 verse", "number|3|verse"},
        {"number 3 chapter 4", "number|3|chapter|4"},
        {"number verse 4", "number|verse|4"},
        // "chapter number" drops the word in the first pass; nothing is left to rename.
        {"chapter number 3 verse 4", "chapter|3|verse|4"},
        {"number number 3 verse 4", "number|numbers|3|verse|4"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(tolvi::tokenize(c.in)), c.out) << c.in;
}

TEST(NumberWordValue, OnlyTheTableWords) {
    struct Case {
        const char* word;
        std::optional<std::uint64_t> value;
    };
    // Ordinals such as "ninth" and "twelfth" are found here because cutting off "th" leaves no
    // number word. "tenth" has no value here, yet token_number reads it as 10. Case matters as
    // well: "One" is not found, so callers need to pass lower-case words.
    const std::vector<Case> cases = {
        {"one", 1},      {"first", 1},     {"second", 2},     {"third", 3},      {"ninth", 9},
        {"ten", 10},     {"eleven", 11},   {"twelfth", 12},   {"nineteen", 19},  {"twenty", 20},
        {"ninety", 90},  {"hundred", 100}, {"hundreds", 100}, {"eighth", 8},
        {"tenth", std::nullopt},     {"eleventh", std::nullopt}, {"zero", std::nullopt},
        {"oh", std::nullopt},        {"a", std::nullopt},        {"thousand", std::nullopt},
        {"twenty-one", std::nullopt}, {"One", std::nullopt},     {"16", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tolvi::number_word_value(c.word), c.value) << c.word;
}

TEST(TokenNumber, Table) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* token;
        std::optional<std::uint64_t> value;
    };
    // Digits may carry an ordinal ending that does not fit them, so "2th" is 2. Zero is a value
    // and differs from no value. The largest 64-bit number is accepted, and one more gives no
    // value instead of wrapping to 0. Sound-alikes such as "to" and "for" are not numbers.
    const std::vector<Case> cases = {
        {"16", 16},
        {"016", 16},
        {"0", 0},
        {"22nd", 22},
        {"21st", 21},
        {"4th", 4},
        {"2th", 2},
        {"1st", 1},
        {"sixteenth", 16},
        {"twentieth", 20},
        {"ninetieth", 90},
        {"thirtieth", 30},
        {"hundredth", 100},
        {"tenth", 10},
        {"eleventh", 11},
        {"thirteenth", 13},
        {"nineteenth", 19},
        {"nineth", 9},  // "nine" + "th"
        {"first", 1},
        {"fourth", 4},
        {"hundreds", 100},
        {"18446744073709551615", kMax},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999th", std::nullopt},
        {"th", std::nullopt},
        {"st", std::nullopt},
        {"zero", std::nullopt},
        {"to", std::nullopt},
        {"too", std::nullopt},
        {"for", std::nullopt},
        {"tieth", std::nullopt},
        {"hundredieth", std::nullopt},
        {"16a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tolvi::token_number(c.token), c.value) << c.token;
}

TEST(ParseNumberPhrase, FromStart) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string tokens;
        // The pair holds the value and the count of tokens used, counted from the start position.
        std::optional<NumberPhrase> result;
    };
    // A smaller number joins where it fits: "one hundred and nineteen" is 1 * 100 + 19 = 119 over
    // four tokens, with "and" counted. "three sixteen" stops at 3 and leaves sixteen unread. No
    // result covers more than four tokens, so "one hundred and twenty three" ends at 120. A total
    // of zero is no phrase, though a leading 0 is counted once 5 follows it.
    const std::vector<Case> cases = {
        {"one hundred nineteen", NumberPhrase{119, 3}},
        {"one hundred and nineteen", NumberPhrase{119, 4}},
        {"one hundred and twenty three", NumberPhrase{120, 4}},
        {"twenty one", NumberPhrase{21, 2}},
        {"three sixteen", NumberPhrase{3, 1}},
        {"sixteen eighteen", NumberPhrase{16, 1}},
        {"and five", std::nullopt},
        {"five and", NumberPhrase{5, 1}},
        {"nine hundred ninety nine five", NumberPhrase{999, 4}},
        {"hundred", NumberPhrase{100, 1}},
        {"0 5", NumberPhrase{5, 2}},
        {"0", std::nullopt},
        {"0 0 0 0 0", std::nullopt},
        {"hundred hundred", NumberPhrase{10000, 2}},
        {"1000", NumberPhrase{1000, 1}},
        {"1000 5", NumberPhrase{1000, 1}},
        // An "and" followed by a number is counted even when that number does not join.
        {"five and six", NumberPhrase{5, 2}},
        {"16 and 17", NumberPhrase{16, 2}},
        {"twenty and one", NumberPhrase{21, 3}},
        {"one hundred twenty and three", NumberPhrase{120, 4}},
        {"one hundred twenty three four", NumberPhrase{123, 4}},
        {"hundred and", NumberPhrase{100, 1}},
        {"3 and verse", NumberPhrase{3, 1}},
        {"twenty first", NumberPhrase{21, 2}},
        {"twenty 0", NumberPhrase{20, 2}},
        {"20 1", NumberPhrase{21, 2}},
        {"10 10", NumberPhrase{10, 1}},
        {"100 5", NumberPhrase{105, 2}},
        {"five hundred", NumberPhrase{500, 2}},
        {"two hundreds", NumberPhrase{200, 2}},
        {"twentieth", NumberPhrase{20, 1}},
        {"verse 3", std::nullopt},
        // Saturates rather than wrapping round to a small number.
        {"hundred 18446744073709551615", NumberPhrase{kMax, 2}},
    };
    for (const auto& c : cases) {
        const auto tokens = split(c.tokens);
        // Without a list of breaks, nothing but the words themselves ends the phrase.
        EXPECT_EQ(tolvi::parse_number_phrase(tokens, 0), c.result) << c.tokens;
    }
}

TEST(ParseNumberPhrase, StopsAtAHardBreak) {
    struct Case {
        std::string tokens;
        // A non-zero entry is a break in front of the token at the same index. An empty list means
        // no breaks at all.
        std::vector<std::uint8_t> breaks;
        std::optional<NumberPhrase> result;
    };
    // The first two rows show the point of the flags: the tokens 20 and 3 would join to 23, but a
    // break on the 3 ends the phrase at 20 after one token. With "0 5" the break leaves 0 alone,
    // which is no phrase.
    const std::vector<Case> cases = {
        {"20 3", {0, 1}, NumberPhrase{20, 1}},
        {"20 3", {0, 0}, NumberPhrase{23, 2}},
        {"20 3", {}, NumberPhrase{23, 2}},
        {"100 1", {0, 1}, NumberPhrase{100, 1}},
        {"0 5", {0, 1}, std::nullopt},
        {"one hundred 5", {0, 0, 1}, NumberPhrase{100, 2}},
        // A break before the start itself changes nothing.
        {"20 3", {1, 0}, NumberPhrase{23, 2}},
        // "and" before a number after a break is not counted.
        {"5 and 6", {0, 0, 1}, NumberPhrase{5, 1}},
        {"5 and 6", {0, 0, 0}, NumberPhrase{5, 2}},
    };
    for (const auto& c : cases) {
        const auto tokens = split(c.tokens);
        EXPECT_EQ(tolvi::parse_number_phrase(tokens, c.breaks, 0), c.result) << c.tokens;
    }
}

TEST(ParseNumberPhrase, StartInsideAndPastTheEnd) {
    const auto tokens = split("john three sixteen");
    // The start is an index into the whole list, but the count is relative to it, hence 1 and not
    // 2. The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(tolvi::parse_number_phrase(tokens, 1), (NumberPhrase{3, 1}));
    EXPECT_EQ(tolvi::parse_number_phrase(tokens, 2), (NumberPhrase{16, 1}));
    // A start equal to the list's size, or far beyond it, gives no result, so a caller can step
    // past the last token and ask again.
    EXPECT_EQ(tolvi::parse_number_phrase(tokens, 3), std::nullopt);
    EXPECT_EQ(tolvi::parse_number_phrase(tokens, 99), std::nullopt);
    EXPECT_EQ(tolvi::parse_number_phrase({}, 0), std::nullopt);
}

}  // namespace
