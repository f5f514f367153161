// Bible import: turns a Bible file that the operator chose (Zefania, OpenSong or
// OSIS XML, the translation-file format, or one of three further JSON layouts)
// into a translation, adds it to the library and writes its translation file.
//
// The file's text arrives already decoded (the page read it), so it is always
// read as UTF-8, whatever an XML declaration says about its encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "tolvi/bible.hpp"

namespace tolvi {

// The answer to every file that cannot be imported, whatever the cause.
inline constexpr std::string_view kImportFailedMessage =
    "Could not read this Bible file. Supported: Zefania, OpenSong or OSIS XML, and JSON laid out "
    "by book, chapter and verse (for example {\"Genesis\": {\"1\": {\"1\": \"...\"}}}).";

// Limits that keep a hostile or absurd file from exhausting memory or time.
// Real Bible files stay far below them (a whole Bible with word-level markup
// nests about 15 deep and needs a few hundred MB at most).
inline constexpr std::size_t kMaxImportNesting = 256;
inline constexpr std::uint64_t kMaxImportTreeBytes = 512ull << 20;

// --- The import command -----------------------------------------------------

// Where the translation file goes: the data folder's "translations" folder
// (created when missing), or the platform's error text when there is no data
// folder.
using TranslationsFolder = std::variant<std::filesystem::path, std::string>;

// The body of the `import_translation` command: reads `content`, adds the
// translation to `library` (replacing one with the same id) and writes
// "{id}.json" in place into the folder. Answers the added id and name, or an
// error text: kImportFailedMessage, "bad translation id" (a translation file
// with an id that is not allowed), the library's own refusal, the folder's
// error text, or the file system's error text for the write (the translation
// then stays in the library for this run).
std::variant<ImportedTranslation, std::string> import_translation(BibleLibrary& library, std::string_view content,
                                                                  const std::optional<std::string>& filename,
                                                                  const TranslationsFolder& translations_folder);

// --- Reading a file ---------------------------------------------------------

struct ImportedBible {
    Translation translation;
    // True when the text was a translation file, whose own id and name were
    // kept (its id still has to pass check_translation_id).
    bool translation_file = false;
};

// Reads a Bible file of any supported kind; `stem` names it when the file
// does not. Nothing when the text is not a Bible this import understands, is
// not valid UTF-8, or is beyond the limits above.
std::optional<ImportedBible> import_bible_file(std::string_view text, std::string_view stem);

// Zefania ("XMLBIBLE"), OpenSong ("bible") or OSIS ("osis"/"osisText" with
// verse containers). Nothing for anything else or when no verse was read.
std::optional<Translation> import_bible_xml(std::string_view text, std::string_view stem);

// The last component of a file name or path ('/' and '\' both separate)
// without its final extension: "KJV-Bible.json" gives "KJV-Bible", ".json"
// gives ".json". "imported" when there is none.
std::string file_stem(const std::optional<std::string>& filename);

// Display name and id derived from a file stem for the JSON layouts:
// "KJV-Bible" gives "KJV" and "kjv-imported".
struct DerivedName {
    std::string name;
    std::string id;
};
DerivedName name_from_stem(std::string_view stem);

// The id of an XML Bible from its name's book key. A key of up to 40
// characters is the id itself (an empty one gives "imported"). A longer one
// is cut to fit the edit and remove commands, and so that two different names
// that agree in their first 40 letters do not get one id (the second import
// would silently replace the first), the cut id ends in a hash of the whole
// key: its first 32 characters, "-" and 7 hex digits. The same name always
// gives the same id, so importing a Bible again replaces it as before.
std::string id_from_name_key(std::string_view key);

// Reads one book's chapters from a JSON array into the grid (chapters as
// arrays of verses, or as objects with "chapter" and "verses"). Anything that
// does not fit is skipped.
void read_chapters(BookGrid& grid, std::size_t book, const nlohmann::json& value);

// --- Book names -------------------------------------------------------------

// The name lower-cased with everything but ASCII letters and digits removed:
// "1 Samuel" gives "1samuel".
std::string book_key(std::string_view name);

// Book index of a book name in a JSON file: full English names with ordinal
// prefixes in words or Roman numerals ("III John", "First Samuel") and a few
// synonyms ("Song of Songs", "Psalm", "The Revelation"); no abbreviations.
std::optional<std::size_t> book_index_from_name(std::string_view name);

// Book index of a book name in an OpenSong file: any alias of the book-alias
// table ("Gen", "1sam", "PS"), compared by book key.
std::optional<std::size_t> xml_book_alias(std::string_view name);

// Book index of an OSIS book id ("Gen", "1Sam", "Rev"), compared exactly.
std::optional<std::size_t> osis_book_index(std::string_view id);

}  // namespace tolvi
