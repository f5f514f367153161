// The reference finder: turns a line of spoken or typed text into the Bible
// references it names ("turn to John chapter three verse sixteen", "Rom 8:28",
// "john 316"), checked against the book structure of the library's first
// translation, plus the fuzzy correction of one misheard book name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolvi/bible.hpp"

namespace tolvi {

// One reference found in a text. `end_verse` is only present with `verse` and
// is greater than it. `position` is the token position at which the reference
// begins (ordering, and the live lookup's carry-over rules).
struct Hit {
    std::uint32_t book = 0;
    std::uint32_t chapter = 0;
    std::optional<std::uint32_t> verse;
    std::optional<std::uint32_t> end_verse;
    std::size_t position = 0;
    friend bool operator==(const Hit&, const Hit&) = default;
};

// What the chapter/verse grammar read after a book name. `chapter` is not yet
// checked against the book (except for spoken digits); `next` is the token
// position just after what was read.
struct ChapterVerse {
    std::uint64_t chapter = 0;
    std::optional<std::uint64_t> verse;
    std::optional<std::uint64_t> end_verse;
    std::size_t next = 0;
    friend bool operator==(const ChapterVerse&, const ChapterVerse&) = default;
};

// The chapter/verse/range grammar from token position `start`, for a book of
// `chapter_count` chapters ("chapter three verse sixteen to eighteen",
// "one one nine", "3 16 18"). Nothing when no chapter number is there.
std::optional<ChapterVerse> parse_chapter_verse(std::span<const std::string> tokens, std::size_t start,
                                                std::uint64_t chapter_count);

// The same grammar over tokens with hard breaks (tokens.hpp): no number phrase
// composes across a break, and spoken digits are never joined across one, so
// a typed "20:3" is chapter 20 verse 3 and "1:1-3" is 1:1-3, not 113.
std::optional<ChapterVerse> parse_chapter_verse(std::span<const std::string> tokens,
                                                std::span<const std::uint8_t> hard_break, std::size_t start,
                                                std::uint64_t chapter_count);

// The references named in `text`, ordered by position, without duplicates.
// Numbers that the text separates by a typed mark and no white space are kept
// apart ("Exodus 20:3" is 20:3, while the spoken "exodus 20 3" is 23).
// `aliases` is the alias index (entries with more words first); `books` gives
// the chapter and verse counts every reference is checked against (the
// library's translation 0). Never fails: nothing recognised gives an empty list.
std::vector<Hit> find_references(std::span<const AliasEntry> aliases, std::span<const RawBook> books,
                                 std::string_view text);

// The same over the library: its alias index and translation 0, read under the
// library's shared lock for the whole call. Must not be called while the
// caller already holds that lock.
std::vector<Hit> find_references(const BibleLibrary& library, std::string_view text);

// Replaces one misheard word by the nearest book word (optimal-string-alignment
// distance at most length / 4, common words never touched) so that the text
// names a reference. Answers the corrected, normalised text when one word
// gives at least one reference, else `text` unchanged. The corrected text
// joins its words with single spaces, except that a hard break of `text` is
// written as ":" so that searching the corrected text keeps the numbers apart
// ("Exodos 20:3" becomes "exodus 20:3").
std::string fuzzy_book_correction(std::span<const AliasEntry> aliases, std::span<const std::string> book_words,
                                  std::span<const RawBook> books, std::string_view text);

// The same over the library; takes no lock itself (each trial runs
// `find_references` over the library, which takes it).
std::string fuzzy_book_correction(const BibleLibrary& library, std::string_view text);

// Optimal-string-alignment distance (Damerau–Levenshtein without editing a
// substring twice): insertion, deletion, substitution and transposition of two
// adjacent bytes each cost 1.
std::size_t osa_distance(std::string_view a, std::string_view b);

// True for the common words that the fuzzy correction never replaces.
bool is_fuzzy_stop_word(std::string_view word);

}  // namespace tolvi
