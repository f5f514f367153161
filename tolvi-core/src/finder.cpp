#include "tolvi/finder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <unordered_set>

#include "tolvi/tokens.hpp"

namespace tolvi {
namespace {

using Tokens = std::span<const std::string>;
using Breaks = std::span<const std::uint8_t>;

bool is_chapter_keyword(std::string_view t) {
    return t == "ch" || t == "chap" || t == "chapter" || t == "chapters";
}

bool is_verse_keyword(std::string_view t) { return t == "v" || t == "vs" || t == "verse" || t == "verses"; }

bool is_range_word(std::string_view t) {
    return t == "to" || t == "two" || t == "too" || t == "and" || t == "thru" || t == "till" || t == "until" ||
           t == "through";
}

// 1 to 9 for "1".."9" and "one".."nine"; 0 for anything else.
unsigned first_spoken_digit(std::string_view t) {
    if (t.size() == 1) return (t[0] >= '1' && t[0] <= '9') ? static_cast<unsigned>(t[0] - '0') : 0;
    static constexpr std::array<std::string_view, 9> kWords{"one", "two",   "three", "four", "five",
                                                            "six", "seven", "eight", "nine"};
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        if (kWords[i] == t) return static_cast<unsigned>(i + 1);
    }
    return 0;
}

// 0 to 9, or nothing.
std::optional<unsigned> further_spoken_digit(std::string_view t) {
    if (t == "0" || t == "o" || t == "oh" || t == "zero") return 0U;
    if (const unsigned d = first_spoken_digit(t)) return d;
    return std::nullopt;
}

bool token_is(Tokens t, std::size_t i, std::string_view word) { return i < t.size() && t[i] == word; }

bool verse_keyword_at(Tokens t, std::size_t i) { return i < t.size() && is_verse_keyword(t[i]); }

struct AliasMatch {
    std::uint32_t book = 0;
    std::size_t end = 0;
};

// The alias index grouped by the first byte of each entry's first word, index
// order kept inside each group. Only entries of a token's group can match it,
// so the first match in the group is the first in the whole index; a line of
// transcript then compares each token with a handful of entries, not all 243.
class AliasMatcher {
public:
    explicit AliasMatcher(std::span<const AliasEntry> aliases) : aliases_(aliases) {
        std::array<std::size_t, 256> count{};
        for (const AliasEntry& a : aliases) {
            if (!a.words.empty() && !a.words[0].empty()) ++count[byte(a.words[0][0])];
        }
        for (std::size_t c = 0; c < 256; ++c) start_[c + 1] = start_[c] + count[c];
        order_.resize(start_[256]);
        std::array<std::size_t, 256> fill{};
        std::copy_n(start_.begin(), 256, fill.begin());
        for (std::size_t i = 0; i < aliases.size(); ++i) {
            const AliasEntry& a = aliases[i];
            if (!a.words.empty() && !a.words[0].empty()) order_[fill[byte(a.words[0][0])]++] = i;
        }
    }

    // The first entry of the alias index whose words equal the tokens from `p` on.
    std::optional<AliasMatch> match(Tokens t, std::size_t p) const {
        if (p >= t.size() || t[p].empty()) return std::nullopt;
        const std::string& first = t[p];
        const std::size_t left = t.size() - p;
        const std::size_t c = byte(first[0]);
        for (std::size_t k = start_[c]; k < start_[c + 1]; ++k) {
            const AliasEntry& a = aliases_[order_[k]];
            const std::size_t w = a.words.size();
            if (w > left || a.words[0] != first) continue;
            bool same = true;
            for (std::size_t j = 1; j < w && same; ++j) same = a.words[j] == t[p + j];
            if (same) return AliasMatch{a.book, p + w};
        }
        return std::nullopt;
    }

private:
    static std::size_t byte(char c) { return static_cast<unsigned char>(c); }

    std::span<const AliasEntry> aliases_;
    std::array<std::size_t, 257> start_{};
    std::vector<std::size_t> order_;
};

// Chapter and verse counts of the book structure that every reference is checked against.
class Structure {
public:
    explicit Structure(std::span<const RawBook> books) : books_(books) {}

    std::uint64_t chapters(std::uint32_t book) const { return book < books_.size() ? books_[book].c.size() : 0; }

    // Verses of chapter `chapter` (1-based); 0 for a chapter the book lacks.
    std::uint64_t verses(std::uint32_t book, std::uint64_t chapter) const {
        if (chapter == 0 || chapter > chapters(book)) return 0;
        return books_[book].c[chapter - 1].size();
    }

private:
    std::span<const RawBook> books_;
};

class HitList {
public:
    void record(std::uint32_t book, std::uint64_t chapter, std::optional<std::uint64_t> verse,
                std::optional<std::uint64_t> end_verse, std::size_t position) {
        // Callers have checked every value against the book structure, so each fits.
        Hit h;
        h.book = book;
        h.chapter = static_cast<std::uint32_t>(chapter);
        if (verse) h.verse = static_cast<std::uint32_t>(*verse);
        if (end_verse) h.end_verse = static_cast<std::uint32_t>(*end_verse);
        h.position = position;
        if (!seen_.insert(key(h)).second) return;
        hits_.push_back(h);
    }

    std::vector<Hit> take() {
        std::stable_sort(hits_.begin(), hits_.end(),
                         [](const Hit& a, const Hit& b) { return a.position < b.position; });
        return std::move(hits_);
    }

private:
    // Book, chapter, verse and end verse (each present or not) in one number;
    // checked values stay far below the widths used here.
    static std::uint64_t key(const Hit& h) {
        auto part = [](const std::optional<std::uint32_t>& v) -> std::uint64_t { return v ? (*v & 0xFFFFu) + 1 : 0; };
        return (static_cast<std::uint64_t>(h.book) << 52) | (static_cast<std::uint64_t>(h.chapter & 0x3FFFFu) << 34) |
               (part(h.verse) << 17) | part(h.end_verse);
    }

    std::vector<Hit> hits_;
    std::unordered_set<std::uint64_t> seen_;
};

// A chapter number the book lacks, read as chapter and verse run together
// ("316" in "john 316"). Nothing when no split, or more than one, is valid.
std::optional<std::pair<std::uint64_t, std::uint64_t>> split_run_together(const Structure& s, std::uint32_t book,
                                                                          std::uint64_t n) {
    const std::string digits = std::to_string(n);
    const std::size_t len = digits.size();
    if (len < 3) return std::nullopt;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
    for (std::size_t j = 1; j < len; ++j) {
        if (digits[j] == '0') continue;
        std::uint64_t chapter = 0;
        std::uint64_t verse = 0;
        std::from_chars(digits.data(), digits.data() + j, chapter);
        std::from_chars(digits.data() + j, digits.data() + len, verse);
        const bool valid = chapter >= 1 && chapter <= s.chapters(book) && verse >= 1 &&
                           verse <= s.verses(book, chapter);
        if (!valid) continue;
        if (found) return std::nullopt;  // two readings: ambiguous
        found.emplace(chapter, verse);
    }
    return found;
}

// Records what the grammar read after a book name, checked against the book.
void record_checked(HitList& hits, const Structure& s, std::uint32_t book, const ChapterVerse& cv,
                    std::size_t position, bool allow_split) {
    const std::uint64_t chapters = s.chapters(book);
    if (cv.chapter >= 1 && cv.chapter <= chapters) {
        if (!cv.verse) {
            hits.record(book, cv.chapter, std::nullopt, std::nullopt, position);
            return;
        }
        const std::uint64_t verses = s.verses(book, cv.chapter);
        if (*cv.verse < 1 || *cv.verse > verses) return;
        std::optional<std::uint64_t> end;
        if (cv.end_verse && *cv.end_verse > *cv.verse && *cv.end_verse <= verses) end = cv.end_verse;
        hits.record(book, cv.chapter, cv.verse, end, position);
        return;
    }
    if (cv.verse || !allow_split) return;
    if (const auto split = split_run_together(s, book, cv.chapter)) {
        hits.record(book, split->first, split->second, std::nullopt, position);
    }
}

std::vector<Hit> find_in_tokens(const AliasMatcher& alias, const Structure& s, Tokens t, Breaks br) {
    const std::size_t n = t.size();
    HitList hits;

    // First pass: a book name, then chapter and verse.
    std::size_t p = 0;
    while (p < n) {
        if (const auto m = alias.match(t, p)) {
            const std::uint64_t chapters = s.chapters(m->book);
            const auto cv = parse_chapter_verse(t, br, m->end, chapters);
            if (!cv) {
                if (chapters != 1) {
                    p = m->end;
                    continue;
                }
                // A one-chapter book names its verse directly ("jude verse 3").
                const bool keyword = verse_keyword_at(t, m->end);
                const std::size_t at = m->end + (keyword ? 1 : 0);
                const auto verse = parse_number_phrase(t, br, at);
                if (!verse) {
                    p = m->end;
                    continue;
                }
                if (verse->value >= 1 && verse->value <= s.verses(m->book, 1)) {
                    hits.record(m->book, 1, verse->value, std::nullopt, p);
                }
                p = at + verse->count;
                continue;
            }
            record_checked(hits, s, m->book, *cv, p, true);
            p = std::max(cv->next, m->end);
            continue;
        }
        if (t[p] == "book" && token_is(t, p + 1, "of")) {
            if (const auto m = alias.match(t, p + 2)) {
                const auto cv = parse_chapter_verse(t, br, m->end, s.chapters(m->book));
                if (!cv) {
                    // The name is met again at its own position.
                    ++p;
                    continue;
                }
                record_checked(hits, s, m->book, *cv, p, false);
                p = std::max(cv->next, m->end);
                continue;
            }
        }
        ++p;
    }

    // Second pass: "the third chapter of john", "chapter three of john verse 16".
    for (std::size_t q = 1; q < n; ++q) {
        if (t[q] != "chapter" && t[q] != "chapters") continue;
        std::uint64_t chapter = 0;
        std::size_t a = 0;
        if (const auto c = token_number(t[q - 1])) {
            chapter = *c;
            a = q + 1;
        } else if (const auto ph = parse_number_phrase(t, br, q + 1); ph && token_is(t, q + 1 + ph->count, "of")) {
            chapter = ph->value;
            a = q + ph->count + 2;
        } else {
            continue;
        }
        if (token_is(t, a, "of")) ++a;
        const auto m = alias.match(t, a);
        if (!m) continue;
        const std::size_t at = m->end + (verse_keyword_at(t, m->end) ? 1 : 0);
        const auto verse = parse_number_phrase(t, br, at);
        if (chapter < 1 || chapter > s.chapters(m->book)) continue;
        if (verse && (verse->value < 1 || verse->value > s.verses(m->book, chapter))) continue;
        hits.record(m->book, chapter, verse ? std::optional<std::uint64_t>(verse->value) : std::nullopt,
                    std::nullopt, q < 2 ? 0 : q - 2);
    }

    return hits.take();
}

// The optimal-string-alignment distance of a and b when it is at most
// `bound`; some value above `bound` otherwise. Stops as soon as no alignment
// can come back within the bound: a row's values grow from the row before
// (by 0 or more) or from the one before that (by 1 or more).
std::size_t osa_distance_within(std::string_view a, std::string_view b, std::size_t bound) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0 || m == 0) return std::max(n, m);
    constexpr std::size_t kStackRow = 32;
    if (m + 1 > kStackRow) return osa_distance(a, b);
    std::array<std::size_t, 3 * kStackRow> rows;
    std::size_t* two_back = rows.data();
    std::size_t* prev = two_back + kStackRow;
    std::size_t* cur = prev + kStackRow;
    for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
    std::size_t prev_min = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        std::size_t row_min = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, two_back[j - 2] + 1);
            cur[j] = d;
            row_min = std::min(row_min, d);
        }
        if (row_min > bound && prev_min + 1 > bound) return bound + 1;
        prev_min = row_min;
        std::size_t* recycled = two_back;
        two_back = prev;
        prev = cur;
        cur = recycled;
    }
    return prev[m];
}

// The common words that are never taken for a misheard book name.
constexpr std::array<std::string_view, 98> kStopWords{
    "that",   "this",     "with",    "have",   "from",  "they",   "will",  "would", "there", "their",
    "about",  "which",    "when",    "what",   "been",  "were",   "said",  "then",  "them",  "than",
    "some",   "come",     "over",    "into",   "only",  "also",   "back",  "like",  "make",  "made",
    "much",   "many",     "most",    "next",   "name",  "book",   "going", "because", "people", "before",
    "after",  "again",    "where",   "these",  "those", "still",  "under", "never", "every", "shall",
    "unto",   "thee",     "thou",    "hath",   "mine",  "your",   "yours", "ours",  "him",   "her",
    "she",    "his",      "you",     "are",    "was",   "the",    "and",   "for",   "not",   "but",
    "all",    "out",      "who",     "has",    "had",   "did",    "does",  "its",   "our",   "two",
    "one",    "chapter",  "verse",   "today",  "truth", "world",  "heart", "soul",  "life",  "love",
    "number", "numbered", "palm",    "king",   "games", "arts",   "part",  "parts",
};

// How far a corrected word can reach, in words either side. The text held no
// reference before the correction, so any reference after it contains the
// corrected word; and a reference spans few words: "the third chapter of"
// or "the book of" before the book name, a name of up to four words, then
// chapter, verse and range, each number at most four words ("one hundred
// and nineteen") with its keywords. 24 words is well beyond all of that.
constexpr std::size_t kCorrectionReach = 24;

// Whole-text checks allowed after a window found a reference that the whole
// text does not confirm (a window edge that cut a verse number off, say).
// Real texts need one at most; the bound keeps a text built to need one per
// word from costing its length squared.
constexpr std::size_t kWholeTextChecks = 4;

// Tries each misheard word in turn; `finds_any` says whether a candidate text
// names a reference.
//
// A text of up to 2 * kCorrectionReach + 1 words is checked whole for each
// candidate. In a longer one each candidate is checked on the words within
// kCorrectionReach of it, and only a window that finds a reference is
// checked again on the whole corrected text, at most kWholeTextChecks times;
// after that the text is left as it is. The cost grows with the text's
// length, and the answer is still a text in which a reference is found, or
// the given text.
template <class FindsAny>
std::string fuzzy_correct(std::span<const std::string> book_words, std::string_view text, FindsAny&& finds_any) {
    std::size_t whole_checks_left = kWholeTextChecks;
    const NormalizedText normalized_text = normalize_text_with_breaks(text);
    const std::string& normalized = normalized_text.text;
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < normalized.size();) {
        std::size_t end = normalized.find(' ', pos);
        if (end == std::string::npos) end = normalized.size();
        words.push_back(std::string_view(normalized).substr(pos, end - pos));
        pos = end + 1;
    }

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word.size() < 4 || is_fuzzy_stop_word(word)) continue;
        const std::size_t limit = word.size() / 4;
        const std::string* best = nullptr;
        std::size_t best_distance = limit + 1;
        for (const std::string& candidate : book_words) {
            // The distance is at least the difference in length; skip the table then.
            const std::size_t gap = candidate.size() > word.size() ? candidate.size() - word.size()
                                                                   : word.size() - candidate.size();
            if (gap >= best_distance) continue;
            const std::size_t d = osa_distance_within(word, candidate, best_distance - 1);
            if (d < best_distance) {
                best_distance = d;
                best = &candidate;
                if (d == 0) break;
            }
        }
        if (best == nullptr) continue;

        // The words from `first` to `last` (exclusive) with word i corrected.
        auto join = [&](std::size_t first, std::size_t last) {
            std::string joined;
            for (std::size_t k = first; k < last; ++k) {
                if (k > first) joined.push_back(hard_break_at(normalized_text.hard_break, k) ? ':' : ' ');
                joined.append(k == i ? std::string_view(*best) : words[k]);
            }
            return joined;
        };
        const std::size_t first = i > kCorrectionReach ? i - kCorrectionReach : 0;
        const std::size_t last = std::min(words.size(), i + kCorrectionReach + 1);
        if (first == 0 && last == words.size()) {
            std::string corrected = join(0, words.size());
            if (finds_any(corrected)) return corrected;
            continue;
        }
        if (!finds_any(join(first, last))) continue;
        if (whole_checks_left == 0) break;
        --whole_checks_left;
        std::string corrected = join(0, words.size());
        if (finds_any(corrected)) return corrected;
    }
    return std::string(text);
}

}  // namespace

std::optional<ChapterVerse> parse_chapter_verse(std::span<const std::string> t, std::size_t start,
                                                std::uint64_t chapter_count) {
    return parse_chapter_verse(t, {}, start, chapter_count);
}

std::optional<ChapterVerse> parse_chapter_verse(std::span<const std::string> t, std::span<const std::uint8_t> br,
                                                std::size_t start, std::uint64_t chapter_count) {
    std::size_t i = start;
    if (i < t.size() && is_chapter_keyword(t[i])) {
        ++i;
        if (token_is(t, i, "no") || token_is(t, i, "number")) ++i;
    }

    ChapterVerse out;
    std::size_t j = 0;
    bool have_chapter = false;

    // Spoken digits: "one one nine" is 119, "one two verse three" is 12:3.
    // Digits with a typed mark between them ("1:1") are never one number.
    if (i + 1 < t.size() && !hard_break_at(br, i + 1)) {
        if (const unsigned d1 = first_spoken_digit(t[i])) {
            if (const auto d2 = further_spoken_digit(t[i + 1])) {
                std::uint64_t candidate = 0;
                std::size_t used = 0;
                if (i + 2 < t.size()) {
                    const auto d3 = hard_break_at(br, i + 2) ? std::nullopt : further_spoken_digit(t[i + 2]);
                    if (d3) {
                        candidate = 100ULL * d1 + 10ULL * *d2 + *d3;
                        used = 3;
                    } else if (is_verse_keyword(t[i + 2])) {
                        candidate = 10ULL * d1 + *d2;
                        used = 2;
                    }
                }
                if (used > 0 && candidate >= 1 && candidate <= chapter_count) {
                    out.chapter = candidate;
                    j = i + used;
                    have_chapter = true;
                }
            }
        }
    }
    if (!have_chapter) {
        const auto chapter = parse_number_phrase(t, br, i);
        if (!chapter) return std::nullopt;
        out.chapter = chapter->value;
        j = i + chapter->count;
    }

    if (token_is(t, j, "and") && verse_keyword_at(t, j + 1)) ++j;

    const std::size_t at = j + (verse_keyword_at(t, j) ? 1 : 0);
    const auto verse = parse_number_phrase(t, br, at);
    if (!verse) {
        out.next = j;
        return out;
    }
    out.verse = verse->value;
    const std::size_t k = at + verse->count;
    out.next = k;

    // Range end. A range word followed by a verse keyword ("16 to verse 18")
    // never makes a range.
    std::optional<NumberPhrase> end;
    std::size_t end_at = k;
    if (k < t.size() && is_range_word(t[k])) {
        if (!verse_keyword_at(t, k + 1)) {
            end_at = k + 1;
            end = parse_number_phrase(t, br, end_at);
        }
    } else {
        end = parse_number_phrase(t, br, k);
    }
    if (end && end->value > verse->value) {
        out.end_verse = end->value;
        out.next = end_at + end->count;
    }
    return out;
}

std::vector<Hit> find_references(std::span<const AliasEntry> aliases, std::span<const RawBook> books,
                                 std::string_view text) {
    const TokenLine line = tokenize_line(text);
    if (line.tokens.empty()) return {};
    return find_in_tokens(AliasMatcher(aliases), Structure(books), line.tokens, line.hard_break);
}

std::vector<Hit> find_references(const BibleLibrary& library, std::string_view text) {
    return library.with_translations([&](const std::vector<Translation>& translations) -> std::vector<Hit> {
        if (translations.empty()) return {};
        return find_references(library.aliases(), translations.front().books, text);
    });
}

std::string fuzzy_book_correction(std::span<const AliasEntry> aliases, std::span<const std::string> book_words,
                                  std::span<const RawBook> books, std::string_view text) {
    // Built once for all the candidates of this text.
    const AliasMatcher alias(aliases);
    const Structure structure(books);
    return fuzzy_correct(book_words, text, [&](const std::string& candidate) {
        const TokenLine line = tokenize_line(candidate);
        return !line.tokens.empty() && !find_in_tokens(alias, structure, line.tokens, line.hard_break).empty();
    });
}

std::string fuzzy_book_correction(const BibleLibrary& library, std::string_view text) {
    return fuzzy_correct(library.book_words(), text, [&](const std::string& candidate) {
        return !find_references(library, candidate).empty();
    });
}

std::size_t osa_distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0) return m;
    if (m == 0) return n;
    // Three rolling rows: two back (for transpositions), previous, current.
    // Words are short; the heap is only used for long ones.
    constexpr std::size_t kStackRow = 32;
    std::array<std::size_t, 3 * kStackRow> stack_buf;
    std::vector<std::size_t> heap_buf;
    std::size_t* base = stack_buf.data();
    if (m + 1 > kStackRow) {
        heap_buf.resize(3 * (m + 1));
        base = heap_buf.data();
    }
    std::size_t* two_back = base;
    std::size_t* prev = two_back + (m + 1);
    std::size_t* cur = prev + (m + 1);
    for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d = std::min(d, two_back[j - 2] + 1);
            }
            cur[j] = d;
        }
        std::size_t* recycled = two_back;
        two_back = prev;
        prev = cur;
        cur = recycled;
    }
    return prev[m];
}

bool is_fuzzy_stop_word(std::string_view word) {
    return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

}  // namespace tolvi
