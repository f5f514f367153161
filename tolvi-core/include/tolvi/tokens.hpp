// Text normalising, word tokens and the reading of numbers in words or digits.
//
// Every line of transcript or typed text is reduced to lower-case word tokens
// before references are matched, and tokens are read as numbers in one fixed
// way so that "sixteen", "16" and "16th" mean the same. All functions here are
// pure and may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// Keeps ASCII letters (lower-cased) and digits; every other character, any
// non-ASCII one included, is a separator. Runs of separators become one space;
// none at either end. Invalid UTF-8 is accepted (its bytes are separators).
std::string normalize_text(std::string_view text);

// Splits a normalised text at its spaces and applies the speech rewrites
// ("1st" -> "first", "16a" -> "16" "8", "verse number" -> "verse",
// "number 3 verse 4" -> "numbers 3 verse 4").
std::vector<std::string> tokenize(std::string_view normalized);

// The value of an exact word of the number-word table ("one", "first", ...
// "ninety", "hundred", "hundreds"); nothing for any other text.
std::optional<std::uint64_t> number_word_value(std::string_view token);

// The value of one token: digits ("016" is 16), digits with an ordinal suffix
// ("21st", "2th"), number words and their ordinal forms ("twentieth", "tenth").
std::optional<std::uint64_t> token_number(std::string_view token);

// A number read from a token list: its value (> 0) and how many tokens it used (1 to 4).
struct NumberPhrase {
    std::uint64_t value = 0;
    std::size_t count = 0;
    friend bool operator==(const NumberPhrase&, const NumberPhrase&) = default;
};

// The number phrase that begins at `start` ("one hundred and nineteen" is 119
// using 4 tokens); nothing when none begins there or `start` is past the end.
std::optional<NumberPhrase> parse_number_phrase(std::span<const std::string> tokens, std::size_t start);

// --- Hard breaks between typed numbers.
//
// Number words and digits kept apart by white space are read as one spoken
// number ("20 1" is 21, "1 1 9" is 119): that is how recognisers write what a
// preacher says. A typist who writes "Exodus 20:3", "Psalm 1:1-3" or
// "Romans 10.9" has put a mark between two numbers, and reading them as one
// would show the wrong passage. So where two words of the normalised text
// meet, the boundary is a hard break when the first word ends in a digit, the
// next begins with a digit, and the characters between them in the original
// text are all separators and none is white space (Unicode White_Space: the
// ASCII space, tab and line breaks, no-break space, the typographic spaces,
// the ideographic space, ...). So ":", ".", ",", "-", "/", en and em dashes
// and every other mark make a break when nothing but marks stand between the
// digits; "20 : 3", "20, 3" and "20\t3" make none. A number phrase never
// composes across a hard break, and the chapter/verse grammar never joins
// spoken digits across one; tokens, positions and every other rule are the
// same as without breaks.

// A normalised text (exactly `normalize_text`) and, for each of its
// space-separated words, 1 when a hard break comes before it.
struct NormalizedText {
    std::string text;
    std::vector<std::uint8_t> hard_break;
};
NormalizedText normalize_text_with_breaks(std::string_view text);

// The tokens of a text (exactly `tokenize(normalize_text(text))`) and, for
// each token, 1 when a hard break comes before it. A word that the tokenizer
// splits ("16a" -> "16" "8") carries its break on its first token.
struct TokenLine {
    std::vector<std::string> tokens;
    std::vector<std::uint8_t> hard_break;
};
TokenLine tokenize_line(std::string_view text);

// True when `hard_break` marks a break before position `i` (positions past
// its end have none, so an empty list means "no breaks").
inline bool hard_break_at(std::span<const std::uint8_t> hard_break, std::size_t i) {
    return i < hard_break.size() && hard_break[i] != 0;
}

// `parse_number_phrase` that stops before a token preceded by a hard break.
std::optional<NumberPhrase> parse_number_phrase(std::span<const std::string> tokens,
                                                std::span<const std::uint8_t> hard_break, std::size_t start);

}  // namespace tolvi
