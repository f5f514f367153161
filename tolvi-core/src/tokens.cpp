#include "tolvi/tokens.hpp"

#include <array>
#include <limits>
#include <utility>

namespace tolvi {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// A non-empty run of decimal digits; nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (kMax - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::array<std::pair<std::string_view, std::uint64_t>, 39> kNumberWords{{
    {"one", 1},       {"first", 1},    {"two", 2},         {"second", 2},     {"three", 3},
    {"third", 3},     {"four", 4},     {"fourth", 4},      {"five", 5},       {"fifth", 5},
    {"six", 6},       {"sixth", 6},    {"seven", 7},       {"seventh", 7},    {"eight", 8},
    {"eighth", 8},    {"nine", 9},     {"ninth", 9},       {"ten", 10},       {"eleven", 11},
    {"twelve", 12},   {"twelfth", 12}, {"thirteen", 13},   {"fourteen", 14},  {"fifteen", 15},
    {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},
    {"thirty", 30},   {"forty", 40},   {"fifty", 50},      {"sixty", 60},     {"seventy", 70},
    {"eighty", 80},   {"ninety", 90},  {"hundred", 100},   {"hundreds", 100},
}};

// Tokens after which a spoken "number" is filler ("verse number five").
bool drops_following_number(std::string_view t) {
    return t == "v" || t == "vs" || t == "ch" || t == "chap" || t == "verse" || t == "verses" ||
           t == "chapter" || t == "chapters";
}

// Tokens before "number" that make it the ordinary noun ("the number three").
bool keeps_number_noun(std::string_view t) {
    return t == "a" || t == "the" || t == "point" || t == "verse" || t == "chapter";
}

bool is_verse_keyword(std::string_view t) { return t == "v" || t == "vs" || t == "verse" || t == "verses"; }

// The byte length of the UTF-8 encoded non-ASCII white-space character that
// starts at `s[i]` (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000); 0 when none starts there.
std::size_t unicode_space_length(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0U; };
    const unsigned b0 = at(i);
    const unsigned b1 = at(i + 1);
    const unsigned b2 = at(i + 2);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    if (b0 == 0xE2 && b1 == 0x80) {
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    if (b0 == 0xE2) return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    return 0;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Normalises `text`; with `breaks`, also records for each word whether a hard
// break comes before it (see tokens.hpp).
std::string normalize(std::string_view text, std::vector<std::uint8_t>* breaks) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    bool run_has_space = false;  // the separators since the last kept character include white space
    // Working byte by byte is the same as working by scalar value: every byte of
    // a non-ASCII character is >= 0x80 and so a separator like the character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        char kept = 0;
        if (ch >= 'A' && ch <= 'Z') {
            kept = static_cast<char>(ch - 'A' + 'a');
        } else if ((ch >= 'a' && ch <= 'z') || is_digit(ch)) {
            kept = ch;
        }
        if (kept == 0) {
            pending_space = !out.empty();
            if (breaks != nullptr && !run_has_space) {
                if (is_ascii_space(ch)) {
                    run_has_space = true;
                } else if (const std::size_t len = unicode_space_length(text, i)) {
                    run_has_space = true;
                    i += len - 1;  // the other bytes are separators too
                }
            }
            continue;
        }
        if (breaks != nullptr && (pending_space || out.empty())) {
            const bool hard = pending_space && !run_has_space && is_digit(out.back()) && is_digit(kept);
            breaks->push_back(hard ? 1 : 0);
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        run_has_space = false;
        out.push_back(kept);
    }
    return out;
}

// Tokenizes a normalised text. With `token_breaks`, `word_breaks` holds one
// flag per word of `normalized` and each token gets the flag of its word
// (only the first token of a word that is split).
std::vector<std::string> tokenize_words(std::string_view normalized, std::span<const std::uint8_t> word_breaks,
                                        std::vector<std::uint8_t>* token_breaks) {
    std::vector<std::string> tokens;
    tokens.reserve(normalized.size() / 4 + 2);
    if (token_breaks != nullptr) token_breaks->reserve(tokens.capacity());
    auto append = [&](std::string_view token, bool hard) {
        tokens.emplace_back(token);
        if (token_breaks != nullptr) token_breaks->push_back(hard ? 1 : 0);
    };
    std::size_t pos = 0;
    std::size_t word = 0;
    while (pos < normalized.size()) {
        std::size_t end = normalized.find(' ', pos);
        if (end == std::string_view::npos) end = normalized.size();
        const std::string_view piece = normalized.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;  // only reachable with text that was not normalised
        const bool hard = hard_break_at(word_breaks, word++);

        if (piece == "1st") {
            append("first", hard);
        } else if (piece == "2nd") {
            append("second", hard);
        } else if (piece == "3rd") {
            append("third", hard);
        } else if (piece.size() >= 2 && piece.size() <= 4 && piece.back() == 'a' &&
                   all_digits(piece.substr(0, piece.size() - 1))) {
            // "16a" is how recognisers often write "sixteen eight".
            append(piece.substr(0, piece.size() - 1), hard);
            append("8", false);
        } else if (piece == "number" && !tokens.empty() && drops_following_number(tokens.back())) {
            // "chapter number three": the word adds nothing.
        } else {
            append(piece, hard);
        }
    }

    // "number three verse four" names the book Numbers. Rewriting a token to
    // "numbers" changes none of the checks made for later tokens, so the list
    // can be rewritten in place. Hard breaks play no part here: the tokens are
    // those of `tokenize` whatever the text's punctuation.
    const std::span<const std::string> view(tokens);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "number") continue;
        if (i > 0 && keeps_number_noun(tokens[i - 1])) continue;
        const auto chapter = parse_number_phrase(view, i + 1);
        if (!chapter) continue;
        const std::size_t kw = i + 1 + chapter->count;
        if (kw >= tokens.size() || !is_verse_keyword(tokens[kw])) continue;
        if (!parse_number_phrase(view, kw + 1)) continue;
        tokens[i] = "numbers";
    }
    return tokens;
}

}  // namespace

std::string normalize_text(std::string_view text) { return normalize(text, nullptr); }

NormalizedText normalize_text_with_breaks(std::string_view text) {
    NormalizedText out;
    out.text = normalize(text, &out.hard_break);
    return out;
}

std::vector<std::string> tokenize(std::string_view normalized) { return tokenize_words(normalized, {}, nullptr); }

TokenLine tokenize_line(std::string_view text) {
    const NormalizedText normalized = normalize_text_with_breaks(text);
    TokenLine line;
    line.tokens = tokenize_words(normalized.text, normalized.hard_break, &line.hard_break);
    return line;
}

std::optional<std::uint64_t> number_word_value(std::string_view token) {
    for (const auto& [word, value] : kNumberWords) {
        if (word == token) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> token_number(std::string_view token) {
    if (token.empty()) return std::nullopt;
    if (all_digits(token)) {
        if (auto v = parse_decimal(token)) return v;
    }
    if (token.size() >= 3) {
        const std::string_view suffix = token.substr(token.size() - 2);
        if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") {
            const std::string_view digits = token.substr(0, token.size() - 2);
            if (all_digits(digits)) {
                if (auto v = parse_decimal(digits)) return v;
            }
        }
    }
    if (auto v = number_word_value(token)) return v;
    if (token.size() > 4 && ends_with(token, "ieth")) {
        std::string base(token.substr(0, token.size() - 4));
        base.push_back('y');
        if (auto v = number_word_value(base)) return v;
    }
    if (token.size() >= 3 && ends_with(token, "th")) {
        return number_word_value(token.substr(0, token.size() - 2));
    }
    return std::nullopt;
}

std::optional<NumberPhrase> parse_number_phrase(std::span<const std::string> tokens, std::size_t start) {
    return parse_number_phrase(tokens, {}, start);
}

std::optional<NumberPhrase> parse_number_phrase(std::span<const std::string> tokens,
                                                std::span<const std::uint8_t> hard_break, std::size_t start) {
    if (start >= tokens.size()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    std::size_t c = 0;
    while (start + c < tokens.size()) {
        // A typed mark between two numbers ends the phrase ("20:3" is 20, then 3).
        if (c > 0 && hard_break_at(hard_break, start + c)) break;
        const std::string& tok = tokens[start + c];
        if (tok == "and") {
            if (c == 0) return std::nullopt;
            const std::size_t after = start + c + 1;
            if (after < tokens.size() && !hard_break_at(hard_break, after) && token_number(tokens[after])) {
                ++c;
                if (c < 4) continue;
            }
            break;
        }
        const auto d = token_number(tok);
        if (!d) break;
        if (*d == 100) {
            v = v > 0 ? v * 100 : 100;  // v <= 999 here, so no overflow
        } else if (v > 0) {
            if (v % 100 == 0 || (v % 10 == 0 && *d < 10)) {
                // "hundred 18446744073709551615" must not wrap around to a small number.
                v = *d > kMax - v ? kMax : v + *d;
            } else {
                break;
            }
        } else {
            v = *d;
        }
        ++c;
        if (c >= 4 || v > 999) break;
    }
    if (c > 0 && v > 0) return NumberPhrase{v, c};
    return std::nullopt;
}

}  // namespace tolvi
