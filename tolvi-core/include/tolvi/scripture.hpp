// Scripture lookups: labels and verse texts of references, and the bodies of
// the page commands that edit and remove translations.
//
// The lookups themselves are members of BibleLibrary (bible.hpp): the
// commands "lookup", "verse_at", "verse_range", "bible_structure" and
// "list_translations" are exactly `lookup`, `verse_at` (nothing answers
// null), `verse_range`, `bible_structure` and `list_translations`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolvi/bible.hpp"

namespace tolvi {

// The label of a reference in a translation with these books: "John 3:16",
// "John 3:16-18", "John 3", "Psalm 23" (the name "Psalms" is written
// "Psalm"); a book of one chapter is written without it ("Jude 3", "Jude").
// The reference's book must be one of `books`.
std::string reference_label(const std::vector<RawBook>& books, const BibleRef& ref);

// The text of a reference: its verses from `verse` to `end_verse` (stopping at
// the chapter's last verse) joined with single spaces; for a whole chapter its
// first verse. Empty when the chapter or verse does not exist.
std::string verse_text(const std::vector<RawBook>& books, const BibleRef& ref);

// The translations folder as the data folder gives it: its path, or the error
// text of the platform or of the file system.
using TranslationsDir = std::variant<std::filesystem::path, std::string>;

// Command "update_translation_info": checks the id, changes the translation in
// the library and writes its file "{id}.json" in `dir` (write_file_replacing).
// Nothing on success, else the error text ("bad translation id", "The bundled
// translations cannot be edited.", the folder's or the file system's text).
std::optional<std::string> update_translation_info(BibleLibrary& library, const TranslationsDir& dir,
                                                   std::string_view id, std::string_view name,
                                                   std::string_view abbrev, std::string_view edition,
                                                   std::string_view copyright);

// Command "remove_translation": checks the id, removes the translation from
// the library and deletes "{id}.json" in `dir` (a missing file is fine).
// Nothing on success, else the error text ("bad translation id", "The bundled
// translations cannot be removed.", the folder's text).
std::optional<std::string> remove_translation(BibleLibrary& library, const TranslationsDir& dir,
                                              std::string_view id);

// Writes `content` as the new `path` through files::replace_file: a new
// temporary file beside it, flushed to disk before it replaces `path`.
// Nothing on success, else the system's error text.
std::optional<std::string> write_file_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace tolvi
