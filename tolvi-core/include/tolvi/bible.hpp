// The Bible data model and the process-wide Bible library.
//
// Books are addressed by a 0-based index into the 66 books in canonical order
// (0 Genesis .. 65 Revelation); chapters and verses count from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvi {

inline constexpr std::size_t kBookCount = 66;

// Canonical English book names by book index ("Genesis" .. "Revelation").
extern const std::array<std::string_view, kBookCount> kCanonicalBookNames;

// The seven built-in translations, in library order (indexes 0 to 6).
struct BuiltinTranslation {
    std::string_view id;
    std::string_view name;
    std::string_view abbrev;
    std::string_view edition;
    std::string_view copyright;
};
extern const std::array<BuiltinTranslation, 7> kBuiltinTranslations;

// The embedded text of built-in translation i (translation-file format).
std::string_view builtin_text(std::size_t i);

// True when `id` is one of the seven built-in ids (exact comparison).
bool is_builtin_id(std::string_view id);

struct RawBook {
    std::string n;                                 // the book's name as the translation writes it
    std::vector<std::vector<std::string>> c;       // chapters, each a list of verse texts
};

struct Translation {
    std::string id;    // always lower case
    std::string name;
    std::vector<RawBook> books;  // exactly 66, canonical order
    std::string abbrev;
    std::string edition;
    std::string copyright;

    // Reads a translation file; nothing when the text is not a valid one.
    static std::optional<Translation> from_json(std::string_view text, std::string_view default_id,
                                                std::string_view default_name);
    // Compact JSON, keys "id", "name", "books", "abbrev", "edition", "copyright".
    std::string to_json() const;
};

// One entry of the alias index: the alias's words and the book it names.
struct AliasEntry {
    std::vector<std::string> words;
    std::uint8_t book = 0;
};

struct TranslationInfo {
    std::string id;
    std::string name;
    std::string abbrev;
    std::string edition;
    std::string copyright;
    bool bundled = false;
};

struct BookEntry {
    std::string name;
    std::vector<std::uint32_t> chapters;  // verse count of each chapter
};

struct ImportedTranslation {
    std::string id;
    std::string name;
};

struct BibleRef {
    std::uint32_t book = 0;
    std::uint32_t chapter = 0;
    std::optional<std::uint32_t> verse;
    std::optional<std::uint32_t> end_verse;
    friend bool operator==(const BibleRef&, const BibleRef&) = default;
};

struct VerseHit {
    std::string label;
    std::string text;
    std::optional<BibleRef> reference;
    std::string translation;
    // Token position at which the reference began in the looked-up text.
    // Kept in memory for the live lookup; never serialised.
    std::size_t position = 0;
};

// JSON forms sent to the pages, keys in their fixed order.
void to_json(nlohmann::ordered_json& j, const BibleRef& r);
void to_json(nlohmann::ordered_json& j, const VerseHit& h);
void to_json(nlohmann::ordered_json& j, const TranslationInfo& t);
void to_json(nlohmann::ordered_json& j, const BookEntry& b);
void to_json(nlohmann::ordered_json& j, const ImportedTranslation& t);

// The process-wide store of Bible text.
class BibleLibrary {
public:
    // The built-in translations, then the "*.json" files of `folder` (when given).
    explicit BibleLibrary(const std::optional<std::filesystem::path>& folder = std::nullopt);

    BibleLibrary(const BibleLibrary&) = delete;
    BibleLibrary& operator=(const BibleLibrary&) = delete;

    // Fixed once the library is built; read without the lock.
    const std::vector<AliasEntry>& aliases() const noexcept { return aliases_; }
    const std::vector<std::string>& book_words() const noexcept { return book_words_; }

    std::size_t translation_index(const std::optional<std::string_view>& id) const;
    std::variant<ImportedTranslation, std::string> add_translation_json(std::string_view text);
    std::optional<std::string> update_translation_info(std::string_view id, std::string_view name,
                                                       std::string_view abbrev, std::string_view edition,
                                                       std::string_view copyright);
    bool remove_translation(std::string_view id);
    std::vector<TranslationInfo> list_translations() const;

    // Runs `fn` with the translation list under the shared lock.
    template <class Fn>
    decltype(auto) with_translations(Fn&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(static_cast<const std::vector<Translation>&>(translations_));
    }

private:
    mutable std::shared_mutex mutex_;
    std::vector<Translation> translations_;
    std::vector<AliasEntry> aliases_;
    std::vector<std::string> book_words_;
};

// The process-wide library; built from the built-in translations alone when
// nothing has initialised it yet.
BibleLibrary& bible_library();
// Builds the process-wide library with the folder's files unless one exists.
void init_bible_library(const std::optional<std::filesystem::path>& translations_folder);

// Nothing, or "bad translation id".
std::optional<std::string> check_translation_id(std::string_view id);

// Builders for the import.
using BookGrid = std::array<std::vector<std::vector<std::string>>, kBookCount>;
void put_verse(BookGrid& grid, std::size_t book, std::uint64_t chapter, std::uint64_t verse,
               std::string_view text);
std::optional<std::uint64_t> json_number(const nlohmann::json& value);
std::vector<RawBook> assemble_books(BookGrid grid);

}  // namespace tolvi
