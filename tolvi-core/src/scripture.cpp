// Turning references into verse hits, the lookups of the pages, and the
// commands that edit and remove translation files.
#include "tolvi/scripture.hpp"

#include <algorithm>

#include "tolvi/files.hpp"
#include "tolvi/finder.hpp"

namespace tolvi {
namespace {

// The reference if it exists in these books (see BibleLibrary::make_reference).
std::optional<BibleRef> check_reference(const std::vector<RawBook>& books, std::uint64_t book,
                                        std::uint64_t chapter, std::optional<std::uint64_t> verse,
                                        std::optional<std::uint64_t> end_verse) {
    // Books count from 0 while chapters and verses count from 1, so 0 is a valid book but never a
    // valid chapter or verse. The bounds are tested on the 64-bit values before the casts below,
    // so a huge number is refused instead of wrapping into range.
    if (book >= books.size()) return std::nullopt;
    const auto& chapters = books[book].c;
    if (chapter == 0 || chapter > chapters.size()) return std::nullopt;
    BibleRef ref;
    ref.book = static_cast<std::uint32_t>(book);
    ref.chapter = static_cast<std::uint32_t>(chapter);
    if (verse) {
        const std::size_t verse_count = chapters[chapter - 1].size();
        if (*verse == 0 || *verse > verse_count) return std::nullopt;
        ref.verse = static_cast<std::uint32_t>(*verse);
        // A bad end verse does not fail the reference, it is just dropped. In a chapter of 20
        // verses, 18-20 stays a range, while 18-25 and 18-18 both become verse 18 alone. An end
        // given without a first verse is ignored.
        if (end_verse && *end_verse > *verse && *end_verse <= verse_count) {
            ref.end_verse = static_cast<std::uint32_t>(*end_verse);
        }
    }
    return ref;
}

// Label and text come from the same translation, so both follow its own book names and wording.
// Only lookup passes a position. Hits from the other lookups keep 0, which says nothing there
// about where the words stood.
VerseHit make_hit(const Translation& t, const BibleRef& ref, std::size_t position = 0) {
    VerseHit hit;
    hit.label = reference_label(t.books, ref);
    hit.text = verse_text(t.books, ref);
    hit.reference = ref;
    hit.translation = t.name;
    hit.position = position;
    return hit;
}

}  // namespace

// Gives "John 3:16-18", "John 3" for a whole chapter, and for a book with a single chapter "Jude
// 5" or plain "Jude". The live lookup compares these labels to spot duplicates and references
// already returned, so a change of format must apply to every hit alike.
std::string reference_label(const std::vector<RawBook>& books, const BibleRef& ref) {
    if (ref.book >= books.size()) return {};
    const RawBook& book = books[ref.book];
    std::string label = book.n == "Psalms" ? std::string("Psalm") : book.n;
    const bool one_chapter = book.c.size() == 1;
    if (!ref.verse) {
        if (!one_chapter) label += ' ' + std::to_string(ref.chapter);
        return label;
    }
    label += ' ';
    if (!one_chapter) label += std::to_string(ref.chapter) + ':';
    label += std::to_string(*ref.verse);
    if (ref.end_verse) label += '-' + std::to_string(*ref.end_verse);
    return label;
}

// A reference without a verse yields the chapter's first verse, not the whole chapter. Anything
// out of range yields an empty string.
std::string verse_text(const std::vector<RawBook>& books, const BibleRef& ref) {
    if (ref.book >= books.size()) return {};
    const auto& chapters = books[ref.book].c;
    if (ref.chapter == 0 || ref.chapter > chapters.size()) return {};
    const auto& verses = chapters[ref.chapter - 1];
    if (!ref.verse) return verses.empty() ? std::string() : std::string(verses.front().view());
    if (*ref.verse == 0 || *ref.verse > verses.size()) return {};
    // The end may lie past this chapter, because lookup keeps ends that were checked against
    // another translation. With 20 verses here, 18-25 gives the text of 18 to 20.
    const std::size_t last = std::min<std::size_t>(ref.end_verse.value_or(*ref.verse), verses.size());
    std::string text(verses[*ref.verse - 1].view());
    for (std::size_t v = *ref.verse + 1; v <= last; ++v) {
        text += ' ';
        text += verses[v - 1];
    }
    return text;
}

// Picks the translation by its index and fails when that is out of range, unlike the lookups by
// id, which fall back to the first translation.
std::optional<BibleRef> BibleLibrary::make_reference(std::size_t translation, std::uint64_t book,
                                                     std::uint64_t chapter, std::optional<std::uint64_t> verse,
                                                     std::optional<std::uint64_t> end_verse) const {
    std::shared_lock lock(mutex_);
    if (translation >= translations_.size()) return std::nullopt;
    return check_reference(translations_[translation].books, book, chapter, verse, end_verse);
}

// The lookups below hold the shared lock once for the whole call, so the
// translation they select cannot move or vanish between their steps.
namespace {

// An unknown or empty id falls back to the first translation, so null means that none is loaded.
// The pointer leads into the vector and may be used only while the caller holds the lock.
const Translation* select(const std::vector<Translation>& translations, const std::optional<std::string_view>& id) {
    if (translations.empty()) return nullptr;
    if (id && !id->empty()) {
        for (const Translation& t : translations) {
            if (t.id == *id) return &t;
        }
    }
    return &translations.front();
}

}  // namespace

std::vector<VerseHit> BibleLibrary::lookup(std::string_view text,
                                           const std::optional<std::string_view>& translation) const {
    std::shared_lock lock(mutex_);
    const Translation* t = select(translations_, translation);
    if (!t) return {};
    // The finder always reads against the first translation, so the same words are understood
    // alike whichever translation is chosen. References the chosen one lacks are filtered out
    // afterwards.
    const std::vector<RawBook>& base = translations_.front().books;
    std::vector<Hit> found = find_references(aliases_, base, text);
    if (found.empty()) {
        // Spelling correction is a second attempt, made only when the plain search found nothing.
        // One good reference in the text therefore leaves misspelled books beside it uncorrected.
        const std::string corrected = fuzzy_book_correction(aliases_, book_words_, base, text);
        if (corrected != text) found = find_references(aliases_, base, corrected);
    }
    std::vector<VerseHit> hits;
    for (const Hit& h : found) {
        // Only the yes or no of this check is used. A range passes as long as its first verse
        // exists here.
        if (!check_reference(t->books, h.book, h.chapter, h.verse, h.end_verse)) continue;
        // The finder's own reference is kept, range end included: it was
        // checked against translation 0, and the text stops at this
        // translation's last verse.
        BibleRef ref{h.book, h.chapter, h.verse, h.end_verse};
        hits.push_back(make_hit(*t, ref, h.position));
    }
    return hits;
}

std::optional<VerseHit> BibleLibrary::verse_at(const std::optional<std::string_view>& translation,
                                               std::uint64_t book, std::uint64_t chapter,
                                               std::uint64_t verse) const {
    std::shared_lock lock(mutex_);
    const Translation* t = select(translations_, translation);
    if (!t) return std::nullopt;
    auto ref = check_reference(t->books, book, chapter, verse, std::nullopt);
    if (!ref) return std::nullopt;
    return make_hit(*t, *ref);
}

// The hit is labelled with the chapter but carries its first verse as text, which is empty if the
// chapter has no verses.
std::optional<VerseHit> BibleLibrary::chapter_hit(const std::optional<std::string_view>& translation,
                                                  std::uint64_t book, std::uint64_t chapter) const {
    std::shared_lock lock(mutex_);
    const Translation* t = select(translations_, translation);
    if (!t) return std::nullopt;
    auto ref = check_reference(t->books, book, chapter, std::nullopt, std::nullopt);
    if (!ref) return std::nullopt;
    return make_hit(*t, *ref);
}

std::optional<VerseHit> BibleLibrary::range_hit(const std::optional<std::string_view>& translation,
                                                std::uint64_t book, std::uint64_t chapter, std::uint64_t first,
                                                std::uint64_t last) const {
    std::shared_lock lock(mutex_);
    const Translation* t = select(translations_, translation);
    if (!t) return std::nullopt;
    // An end past the chapter is dropped here, so 18 to 25 in a chapter of 20 verses gives verse
    // 18 alone, whereas lookup would give the text up to 20.
    auto ref = check_reference(t->books, book, chapter, first, last);
    if (!ref) return std::nullopt;
    return make_hit(*t, *ref);
}

std::vector<VerseHit> BibleLibrary::verse_range(const std::optional<std::string_view>& translation,
                                                std::uint64_t book, std::uint64_t chapter, std::uint64_t first,
                                                std::uint64_t last) const {
    std::shared_lock lock(mutex_);
    const Translation* t = select(translations_, translation);
    if (!t) return {};
    auto range = check_reference(t->books, book, chapter, first, last);
    if (!range) return {};
    // The verse is always set, since first was passed in. Verses 3 to 5 give three separate hits,
    // and a dropped end gives one.
    const std::uint32_t end = range->end_verse.value_or(*range->verse);
    std::vector<VerseHit> hits;
    for (std::uint32_t v = *range->verse; v <= end; ++v) {
        if (auto ref = check_reference(t->books, book, chapter, v, std::nullopt)) hits.push_back(make_hit(*t, *ref));
    }
    return hits;
}

std::vector<BookEntry> BibleLibrary::bible_structure(const std::optional<std::string_view>& translation) const {
    std::shared_lock lock(mutex_);
    const Translation* t = select(translations_, translation);
    if (!t) return {};
    std::vector<BookEntry> entries;
    // Names are taken from the canonical list by position, so the translation's books must stand
    // in that order, and books past kBookCount are left out.
    const std::size_t count = std::min(t->books.size(), kBookCount);
    entries.reserve(count);
    for (std::size_t b = 0; b < count; ++b) {
        BookEntry entry;
        entry.name = std::string(kCanonicalBookNames[b]);
        entry.chapters.reserve(t->books[b].c.size());
        for (const auto& chapter : t->books[b].c) entry.chapters.push_back(static_cast<std::uint32_t>(chapter.size()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The result is the error message, so an empty optional means success, the reverse of the lookups
// above.
std::optional<std::string> write_file_replacing(const std::filesystem::path& path, std::string_view content) {
    auto written = files::replace_file(path, content, 0644);
    if (!written) return written.error();
    return std::nullopt;
}

std::optional<std::string> update_translation_info(BibleLibrary& library, const TranslationsDir& dir,
                                                   std::string_view id, std::string_view name,
                                                   std::string_view abbrev, std::string_view edition,
                                                   std::string_view copyright) {
    // The id is checked first because it becomes part of a file name below.
    if (auto bad = check_translation_id(id)) return bad;
    const auto file_text = library.update_translation_info(id, name, abbrev, edition, copyright);
    if (!file_text) return std::string("The bundled translations cannot be edited.");
    // The folder is looked at only after the library call, so a folder or write error is returned
    // once that call is already done.
    if (const auto* error = std::get_if<std::string>(&dir)) return *error;
    const auto& folder = std::get<std::filesystem::path>(dir);
    return write_file_replacing(folder / (std::string(id) + ".json"), *file_text);
}

std::optional<std::string> remove_translation(BibleLibrary& library, const TranslationsDir& dir,
                                              std::string_view id) {
    if (auto bad = check_translation_id(id)) return bad;
    if (!library.remove_translation(id)) return std::string("The bundled translations cannot be removed.");
    if (const auto* error = std::get_if<std::string>(&dir)) return *error;
    std::error_code ignored;
    // This overload does not throw on a file system error, and a missing file is no error to it.
    // The outcome is not passed on, so the removal from the library alone decides success.
    std::filesystem::remove(std::get<std::filesystem::path>(dir) / (std::string(id) + ".json"), ignored);
    return std::nullopt;
}

}  // namespace tolvi
