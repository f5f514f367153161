// The Bible data model and the process-wide Bible library.
//
// Books are addressed by a 0-based index into the 66 books in canonical order
// (0 Genesis .. 65 Revelation); chapters and verses count from 1.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The embedded packed form of built-in translation i (empty past the seven):
// what the build read from its translation file.
std::string_view builtin_pack(std::size_t i);

// True when `id` is one of the seven built-in ids (exact comparison).
bool is_builtin_id(std::string_view id);

// The text of one verse. A built-in translation's verses point into the text
// embedded in the program (read-only, there for the whole run), so the
// library holds no second copy of them; every other verse owns its text.
// 16 bytes, where a std::string takes 32 and a heap block besides.
class VerseText {
public:
    VerseText() noexcept = default;
    VerseText(std::string_view text) { assign_copy(text); }
    VerseText(const std::string& text) { assign_copy(text); }
    VerseText(const char* text) { assign_copy(text); }
    // Text that stays valid and unchanged for as long as the process runs.
    static VerseText lasting(std::string_view text) noexcept {
        VerseText v;
        v.data_ = text.data();
        v.size_ = text.size();
        return v;
    }
    VerseText(const VerseText& other) { copy_from(other); }
    VerseText(VerseText&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    VerseText& operator=(const VerseText& other) {
        if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    VerseText& operator=(VerseText&& other) noexcept {
        if (this != &other) {
            release();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ~VerseText() { release(); }

    std::string_view view() const noexcept { return {data_, size_ & kSizeMask}; }
    operator std::string_view() const noexcept { return view(); }
    std::size_t size() const noexcept { return size_ & kSizeMask; }
    bool empty() const noexcept { return size() == 0; }
    // True when the text points into lasting text instead of owning a copy.
    bool is_lasting() const noexcept { return data_ != nullptr && (size_ & kOwned) == 0; }

    // Also compares two verses (the second as text).
    friend bool operator==(const VerseText& a, std::string_view b) noexcept { return a.view() == b; }

private:
    static constexpr std::size_t kOwned = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
    static constexpr std::size_t kSizeMask = ~kOwned;

    void assign_copy(std::string_view text) {
        if (text.empty()) return;
        char* copy = new char[text.size()];
        std::copy(text.begin(), text.end(), copy);
        data_ = copy;
        size_ = text.size() | kOwned;
    }
    void copy_from(const VerseText& other) {
        if (other.size_ & kOwned) {
            assign_copy(other.view());
        } else {
            data_ = other.data_;
            size_ = other.size_;
        }
    }
    void release() noexcept {
        if (size_ & kOwned) delete[] data_;
        data_ = nullptr;
        size_ = 0;
    }

    const char* data_ = nullptr;
    std::size_t size_ = 0;  // the top bit: the text is owned
};

struct RawBook {
    std::string n;                                 // the book's name as the translation writes it
    std::vector<std::vector<VerseText>> c;         // chapters, each a list of verse texts
};

struct Translation {
    std::string id;    // always lower case
    std::string name;
    std::vector<RawBook> books;  // exactly 66, canonical order
    std::string abbrev;
    std::string edition;
    std::string copyright;

    // Reads a translation file; nothing when the text is not a valid one (not
    // JSON, a byte-order mark, anything after the object, a key of the format
    // given twice, not exactly 66 books, a book of another shape, a verse that
    // is not a string). A missing or non-string "id"/"name" gives the default;
    // the id is lower-cased (Unicode).
    static std::optional<Translation> from_json(std::string_view text, std::string_view default_id,
                                                std::string_view default_name);
    // Compact JSON, keys "id", "name", "books", "abbrev", "edition", "copyright",
    // each book {"n", "c"}; escaped as the JSON library escapes, with any
    // malformed UTF-8 written as U+FFFD so the file always reads back.
    std::string to_json() const;
};

// The aliases of book `book` in the book-alias table (lower case, words
// separated by single spaces), in list order; empty past the 66 books.
std::vector<std::string_view> book_aliases(std::size_t book);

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

// The seven built-in translations read from their embedded packs, in library
// order (an entry is empty only for a pack that is not whole; none is).
using BuiltinTranslations = std::array<std::optional<Translation>, 7>;

// The process-wide store of Bible text.
class BibleLibrary {
public:
    // The built-in translations, then the "*.json" files of `folder` (when given).
    // Runs fn(0) .. fn(n - 1), possibly at the same time on several threads.
    // The library has no threads of its own; a caller may lend some so that
    // the built-in packs are read side by side.
    using ParallelFor = std::function<void(std::size_t n, const std::function<void(std::size_t)>& fn)>;

    explicit BibleLibrary(const std::optional<std::filesystem::path>& folder = std::nullopt,
                          const ParallelFor& parallel = {});
    // The same from built-in translations read beforehand (read_builtin_translations).
    BibleLibrary(BuiltinTranslations builtins, const std::optional<std::filesystem::path>& folder);

    BibleLibrary(const BibleLibrary&) = delete;
    BibleLibrary& operator=(const BibleLibrary&) = delete;

    // Fixed once the library is built; read without the lock.
    const std::vector<AliasEntry>& aliases() const noexcept { return aliases_; }
    const std::vector<std::string>& book_words() const noexcept { return book_words_; }

    // The index of the first translation whose id equals `id` byte for byte;
    // 0 (KJV) for no id, an empty id or an id that is not loaded. Shared lock.
    std::size_t translation_index(const std::optional<std::string_view>& id) const;
    // Reads `text` as a translation file (defaults "imported" / "Imported") and
    // adds it, replacing a translation of the same id at its position. Answers
    // its id and name, or the error text for an invalid file. Exclusive lock.
    std::variant<ImportedTranslation, std::string> add_translation_json(std::string_view text);
    // Sets the four fields of a translation that is loaded and not built in
    // (trimmed, cut to 80/12/120/600 characters; an empty name keeps the old
    // one) and answers its new file text; nothing for a built-in or unknown id.
    std::optional<std::string> update_translation_info(std::string_view id, std::string_view name,
                                                       std::string_view abbrev, std::string_view edition,
                                                       std::string_view copyright);
    // Removes every translation with this id unless it is a built-in id;
    // true when one was removed.
    bool remove_translation(std::string_view id);
    std::vector<TranslationInfo> list_translations() const;

    // --- Lookups. A translation id that is not loaded, an empty id and none
    // all select translation 0. Book, chapter and verse numbers may be any
    // value: one that does not exist gives no hit. Shared lock.

    // The reference if it exists in translation `translation`: its chapter and
    // verse exist; the range end is kept only when after the verse and inside
    // the chapter. Without a verse, a whole-chapter reference.
    std::optional<BibleRef> make_reference(std::size_t translation, std::uint64_t book, std::uint64_t chapter,
                                           std::optional<std::uint64_t> verse,
                                           std::optional<std::uint64_t> end_verse) const;
    // The references the finder sees in `text` (with one misheard book name
    // corrected when it sees none) that exist in the translation, in the
    // finder's order, each with its label, text and position.
    std::vector<VerseHit> lookup(std::string_view text, const std::optional<std::string_view>& translation) const;
    std::optional<VerseHit> verse_at(const std::optional<std::string_view>& translation, std::uint64_t book,
                                     std::uint64_t chapter, std::uint64_t verse) const;
    // The whole chapter: its label ("John 3", "Jude") and its first verse's text.
    std::optional<VerseHit> chapter_hit(const std::optional<std::string_view>& translation, std::uint64_t book,
                                        std::uint64_t chapter) const;
    // One hit for first..last ("John 3:16-18"), or the first verse alone when
    // last is not after it or lies past the chapter.
    std::optional<VerseHit> range_hit(const std::optional<std::string_view>& translation, std::uint64_t book,
                                      std::uint64_t chapter, std::uint64_t first, std::uint64_t last) const;
    // One hit per verse of first..last; the first verse alone when last is not
    // after it or lies past the chapter; empty when the first does not exist.
    std::vector<VerseHit> verse_range(const std::optional<std::string_view>& translation, std::uint64_t book,
                                      std::uint64_t chapter, std::uint64_t first, std::uint64_t last) const;
    // One entry per book: the canonical name and the verse count of each chapter.
    std::vector<BookEntry> bible_structure(const std::optional<std::string_view>& translation) const;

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
void init_bible_library(const std::optional<std::filesystem::path>& translations_folder,
                        const BibleLibrary::ParallelFor& parallel = {});
// The same with built-in translations read beforehand, so that an application
// can read them while it starts up and build the library later without
// waiting for them.
void init_bible_library(const std::optional<std::filesystem::path>& translations_folder,
                        BuiltinTranslations builtins);

// Reads the seven built-in packs (side by side when `parallel` lends
// threads). Once read, their embedded pages are given back to the system.
BuiltinTranslations read_builtin_translations(const BibleLibrary::ParallelFor& parallel = {});

// Nothing, or "bad translation id": an id must be 1 to 40 characters, each an
// ASCII letter, an ASCII digit or "-".
inline constexpr std::size_t kMaxTranslationIdLength = 40;
std::optional<std::string> check_translation_id(std::string_view id);

// Builders for the import.
using BookGrid = std::array<std::vector<std::vector<std::string>>, kBookCount>;
// Sets a verse of the grid, growing the book's chapters and the chapter's
// verses with empty ones as needed; white space in `text` is collapsed to
// single spaces. A chapter or verse outside 1..200, or a book past the 66,
// changes nothing. Invalid UTF-8 in `text` is stored as U+FFFD.
void put_verse(BookGrid& grid, std::size_t book, std::uint64_t chapter, std::uint64_t verse,
               std::string_view text);
// A non-negative JSON integer, or a string holding one (trimmed, optional
// leading "+", digits only); nothing for anything else.
std::optional<std::uint64_t> json_number(const nlohmann::json& value);
// The 66 books of the grid under their canonical names, chapters as they are.
std::vector<RawBook> assemble_books(BookGrid grid);

}  // namespace tolvi
