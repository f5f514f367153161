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

}  // namespace tolvi
