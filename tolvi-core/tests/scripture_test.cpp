/*
 * Checks how typed text and numeric book, chapter and verse values become verse hits, and how
 * translations are added, renamed, saved and removed. Read-only tests share one built-in library,
 * while tests that change translations build their own, with a temporary folder where files are
 * written. Expected verse texts are read back from the library's stored books through small
 * helpers, so the tests fix which verses are chosen and how they are joined, not their wording.
 * Labels, references, counts and error messages are spelled out in tables. The last test runs
 * lookups against a library that another thread keeps changing.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolvi/bible.hpp"
#include "tolvi/scripture.hpp"

namespace fs = std::filesystem;
using tolvi::BibleLibrary;
using tolvi::BibleRef;
using tolvi::VerseHit;

namespace {

// Fits each optional in the tables, so the same word stands for no translation id, no verse, no
// range end, no hit and no error.
constexpr auto kNone = std::nullopt;

// The library is built on the first call and then shared by the tests, so it is handed out as
// const. A test that adds or removes a translation needs its own BibleLibrary, or it would change
// the results of the others.
const BibleLibrary& builtin_library() {
    static const BibleLibrary library;
    return library;
}

// The stored text of one verse of a built-in translation.
std::string verse(std::size_t translation, std::size_t book, std::size_t chapter, std::size_t v) {
    // Translation and book are zero-based, chapter and verse are one-based, so John 3:16 in the
    // first translation is (0, 42, 3, 16). The at() calls throw on a wrong number instead of
    // reading past the end. The text is copied into a string before the callback ends, so the
    // result does not depend on the library's storage.
    return builtin_library().with_translations([&](const std::vector<tolvi::Translation>& translations) {
        return std::string(translations.at(translation).books.at(book).c.at(chapter - 1).at(v - 1).view());
    });
}

// Builds the text expected for a range. A space is added before each later verse even when that
// verse is empty, which gives two spaces in a row. With last below first, the result is just the
// first verse.
std::string joined(std::size_t translation, std::size_t book, std::size_t chapter, std::size_t first,
                   std::size_t last) {
    std::string text = verse(translation, book, chapter, first);
    for (std::size_t v = first + 1; v <= last; ++v) {
        text += ' ';
        text += verse(translation, book, chapter, v);
    }
    return text;
}

// A translation file whose every book is named "{prefix}{canonical name}"
// and has two chapters of two verses, except where `book0` overrides book 0.
std::string small_translation(std::string_view id, std::string_view name, std::string_view prefix,
                              std::string_view book0 = {}) {
    // The JSON is put together by hand with no escaping, so the id, name and prefix must not
    // contain quotes or backslashes. In the default book, chapter 1 holds "one" and "two" and
    // chapter 2 holds "three" and "four", so verse 2:1 is "three".
    std::string books = "[";
    for (std::size_t b = 0; b < tolvi::kBookCount; ++b) {
        if (b) books += ',';
        // The override is pasted in as a complete JSON object, with its own "n" and "c" keys, and
        // takes the place of Genesis. The other books keep their default form, so the count stays
        // at kBookCount.
        if (b == 0 && !book0.empty()) {
            books += book0;
            continue;
        }
        const std::string n = std::string(prefix) + std::string(tolvi::kCanonicalBookNames[b]);
        books += R"({"n":")" + n + R"(","c":[["one","two"],["three","four"]]})";
    }
    return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","books":)" + books + "]}";
}

// Gives a test its own empty folder and deletes it with its contents when the test ends, also when
// an ASSERT leaves the test early.
struct TempDir {
    fs::path path;
    TempDir() {
        static int n = 0;
        // The process id separates test programs running side by side, and the counter separates
        // folders within one run.
        path = fs::temp_directory_path() / ("tolvi-scripture-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        // A process id can come round again, so a folder left by an earlier run is cleared before
        // use. Tests that expect an empty folder depend on this.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // Passing an error code keeps remove_all from throwing a filesystem error out of the
        // destructor, which would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_file(const fs::path& path) {
    // Binary mode gives the bytes as they are on disk, which the exact comparisons of written
    // files need. An empty file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The result points into the list passed in, so the caller must keep that list in a variable for
// as long as it uses the pointer. Null means that no entry has this id.
const tolvi::TranslationInfo* find_info(const std::vector<tolvi::TranslationInfo>& list, std::string_view id) {
    for (const auto& info : list) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

// The part of a hit that the lookup table compares. Text, translation name and position are left
// to the test after it.
struct Want {
    std::string label;
    BibleRef ref;
};

std::vector<Want> summary(const std::vector<VerseHit>& hits) {
    std::vector<Want> out;
    // A hit without a reference gets book 999, which no expected row uses, so it shows up as a
    // mismatch rather than being dropped or read through an empty optional.
    for (const auto& h : hits) out.push_back({h.label, h.reference.value_or(BibleRef{999, 0, kNone, kNone})});
    return out;
}

// ElementsAreArray compares through this operator. It sits in the same namespace as Want so that
// argument-dependent lookup finds it from inside the matcher.
bool operator==(const Want& a, const Want& b) { return a.label == b.label && a.ref == b.ref; }

// GoogleTest finds this by its name and prints a mismatch as, for example, John 3:16
// {42,3,16,null} instead of raw bytes.
void PrintTo(const Want& w, std::ostream* os) {
    *os << w.label << " {" << w.ref.book << "," << w.ref.chapter << ","
        << (w.ref.verse ? std::to_string(*w.ref.verse) : "null") << ","
        << (w.ref.end_verse ? std::to_string(*w.ref.end_verse) : "null") << "}";
}

}  // namespace

// --- Typed lookup ------------------------------------------------------------------

TEST(Lookup, ReferencesInTypedText) {
    struct Case {
        std::string input;
        std::optional<std::string> translation;
        std::vector<Want> want;
    };
    // Books count from 0, so John is 42 and Jude 64, while chapters and verses count from 1. An
    // unknown or empty translation id gives the same result as none. John has 21 chapters and its
    // chapter 3 has 36 verses, so 22:1 and 3:37 find nothing. Jude has a single chapter, so "Jude
    // verse 3" becomes chapter 1, verse 3, and the label leaves the chapter out.
    const std::vector<Case> cases = {
        {"John 3:16", kNone, {{"John 3:16", {42, 3, 16, kNone}}}},
        {"John 3:16", "xyz", {{"John 3:16", {42, 3, 16, kNone}}}},
        {"John 3:16", "", {{"John 3:16", {42, 3, 16, kNone}}}},
        {"John 3", kNone, {{"John 3", {42, 3, kNone, kNone}}}},
        {"Psalms 23:1", kNone, {{"Psalm 23:1", {18, 23, 1, kNone}}}},
        {"Psalms 23", kNone, {{"Psalm 23", {18, 23, kNone, kNone}}}},
        {"Ps 119:105", kNone, {{"Psalm 119:105", {18, 119, 105, kNone}}}},
        {"John 22:1", kNone, {}},
        {"John 3:37", kNone, {}},
        // WEB's Romans 16 has 24 verses against KJV's 27 (ASV keeps its
        // empty Matthew 17:21, so its Matthew 17 is as long as KJV's).
        {"Romans 16:25", "web", {}},
        {"Romans 16:25", kNone, {{"Romans 16:25", {44, 16, 25, kNone}}}},
        {"Romans 16:20-27", "web", {{"Romans 16:20-27", {44, 16, 20, 27}}}},
        {"Matthew 17:20-27", "asv", {{"Matthew 17:20-27", {39, 17, 20, 27}}}},
        {"John 3:16-18", "web", {{"John 3:16-18", {42, 3, 16, 18}}}},
        {"Welcome everyone to the morning service", kNone, {}},
        {"", kNone, {}},
        {"...", kNone, {}},
        {"jhon 3 16", kNone, {{"John 3:16", {42, 3, 16, kNone}}}},
        {"roman 8 28", kNone, {{"Romans 8:28", {44, 8, 28, kNone}}}},
        {"Jude verse 3", kNone, {{"Jude 3", {64, 1, 3, kNone}}}},
        {"jude 1 3-5", kNone, {{"Jude 3-5", {64, 1, 3, 5}}}},
        {"john 3 16 and john 3 17", kNone, {{"John 3:16", {42, 3, 16, kNone}}, {"John 3:17", {42, 3, 17, kNone}}}},
        {"1 Cor 13:4", "bbe", {{"1 Corinthians 13:4", {45, 13, 4, kNone}}}},
        // Every reference is first checked against KJV's structure: WEB's
        // Romans 14:24-26 is never found, and WEB lacks KJV's Romans 16:25.
        {"Romans 14:24", "web", {}},
        {"3 John 1:15", "fbv", {}},
    };
    const BibleLibrary& library = builtin_library();
    for (const Case& c : cases) {
        // The view refers to the string inside the case, which outlives the call. A present but
        // empty id stays distinct from no id, so both are passed to the lookup.
        const auto id = c.translation ? std::optional<std::string_view>(*c.translation) : std::nullopt;
        EXPECT_THAT(summary(library.lookup(c.input, id)), testing::ElementsAreArray(c.want))
            << c.input << " / " << c.translation.value_or("none");
    }
}

TEST(Lookup, HitsCarryTextTranslationAndPosition) {
    const BibleLibrary& library = builtin_library();
    auto hits = library.lookup("John 3:16", kNone);
    ASSERT_EQ(hits.size(), 1u);
    // Translation 0 is the King James Version, which also answers when the id is missing or
    // unknown.
    EXPECT_EQ(hits[0].text, verse(0, 42, 3, 16));
    EXPECT_EQ(hits[0].translation, "King James Version");
    EXPECT_EQ(hits[0].position, 0u);

    hits = library.lookup("John 3:16", "xyz");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].translation, "King James Version");

    hits = library.lookup("read with me John 3:16 to 18", "web");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].label, "John 3:16-18");
    // Translation 2 is the World English Bible. The three verses come back as one hit, joined with
    // single spaces.
    EXPECT_EQ(hits[0].text, joined(2, 42, 3, 16, 18));
    EXPECT_EQ(hits[0].translation, "World English Bible");
    // Position counts the words before the reference, not characters: "read", "with" and "me" make
    // 3.
    EXPECT_EQ(hits[0].position, 3u);

    hits = library.lookup("John 3", kNone);
    ASSERT_EQ(hits.size(), 1u);
    // A reference to a whole chapter carries just its first verse as text.
    EXPECT_EQ(hits[0].text, verse(0, 42, 3, 1));

    // The range end that KJV allows survives in WEB, whose Romans 16 is
    // three verses shorter; the text stops at WEB's last verse.
    hits = library.lookup("Romans 16:20-27", "web");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].reference, (BibleRef{44, 16, 20, 27}));
    EXPECT_EQ(hits[0].text, joined(2, 44, 16, 20, 24));

    // An empty verse inside the span leaves two spaces between its neighbours.
    hits = library.lookup("Matthew 17:20-22", "asv");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].text, verse(1, 39, 17, 20) + "  " + verse(1, 39, 17, 22));

    hits = library.lookup("john 3 16 and john 3 17", kNone);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].position, 0u);
    // The words before the second reference are "john", "3", "16" and "and", so its position is 4.
    EXPECT_EQ(hits[1].position, 4u);
}

TEST(Lookup, LabelsUseTheTranslationsOwnBookNames) {
    BibleLibrary library;
    (void)library.add_translation_json(small_translation("de", "Deutsch", "Buch "));
    // The typed name is the canonical one, yet the label uses the name stored in the translation
    // file, here "Buch John".
    const auto hits = library.lookup("John 2:1", "de");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].label, "Buch John 2:1");
    EXPECT_EQ(hits[0].text, "three");
    EXPECT_EQ(hits[0].translation, "Deutsch");
    // John 3 does not exist in this translation.
    EXPECT_TRUE(library.lookup("John 3:1", "de").empty());
}

// --- Single verse, chapter, range ---------------------------------------------------

TEST(VerseAt, ChecksEveryNumber) {
    struct Case {
        std::uint64_t book, chapter, verse;
        std::optional<std::string> label;
    };
    // Valid books run from 0 to 65, so 66 is the first one past the end. The values built on 2^32
    // catch a number cut to 32 bits before it is checked: 2^32 + 3 would turn into chapter 3 and
    // wrongly find John 3:16.
    const std::vector<Case> cases = {
        {42, 3, 36, "John 3:36"},
        {42, 3, 37, kNone},
        {42, 3, 0, kNone},
        {42, 0, 1, kNone},
        {42, 22, 1, kNone},
        {66, 1, 1, kNone},
        {std::uint64_t{1} << 40, 1, 1, kNone},
        {42, (std::uint64_t{1} << 32) + 3, 16, kNone},
        {42, 3, (std::uint64_t{1} << 32) + 16, kNone},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, kNone},
        {64, 1, 3, "Jude 3"},
        {18, 23, 1, "Psalm 23:1"},
    };
    const BibleLibrary& library = builtin_library();
    for (const Case& c : cases) {
        const auto hit = library.verse_at(kNone, c.book, c.chapter, c.verse);
        // The check stops the test on a mismatch, so below it a hit and an expected label are
        // either both present or both absent.
        ASSERT_EQ(hit.has_value(), c.label.has_value()) << c.book << " " << c.chapter << ":" << c.verse;
        if (!hit) continue;
        EXPECT_EQ(hit->label, *c.label);
        EXPECT_EQ(hit->reference, (BibleRef{static_cast<std::uint32_t>(c.book), static_cast<std::uint32_t>(c.chapter),
                                            static_cast<std::uint32_t>(c.verse), kNone}));
        EXPECT_EQ(hit->text, verse(0, c.book, c.chapter, c.verse));
        EXPECT_EQ(hit->position, 0u);
    }
    // Verse counts are each translation's own.
    EXPECT_TRUE(library.verse_at("web", 44, 14, 26).has_value());
    EXPECT_FALSE(library.verse_at("kjv", 44, 14, 24).has_value());
    EXPECT_FALSE(library.verse_at("web", 44, 16, 25).has_value());
    EXPECT_TRUE(library.verse_at("fbv", 63, 1, 15).has_value());
    EXPECT_EQ(library.verse_at("fbv", 63, 1, 15)->label, "3 John 15");
    // The verse has a place in the ASV but no words, so it is found with empty text. A number past
    // the end of the chapter gives no hit at all.
    EXPECT_EQ(library.verse_at("asv", 39, 17, 21)->text, "");
}

TEST(ChapterHit, LabelAndFirstVerse) {
    const BibleLibrary& library = builtin_library();
    auto hit = library.chapter_hit(kNone, 42, 3);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->label, "John 3");
    EXPECT_EQ(hit->text, verse(0, 42, 3, 1));
    EXPECT_EQ(hit->reference, (BibleRef{42, 3, kNone, kNone}));
    hit = library.chapter_hit(kNone, 64, 1);
    ASSERT_TRUE(hit.has_value());
    // In a book of one chapter the label is the book name alone, though the reference still says
    // chapter 1.
    EXPECT_EQ(hit->label, "Jude");
    EXPECT_EQ(library.chapter_hit(kNone, 18, 23)->label, "Psalm 23");
    EXPECT_FALSE(library.chapter_hit(kNone, 64, 2).has_value());
    EXPECT_FALSE(library.chapter_hit(kNone, 42, 0).has_value());
    EXPECT_FALSE(library.chapter_hit(kNone, 66, 1).has_value());
}

TEST(RangeHit, OneHitForTheRange) {
    const BibleLibrary& library = builtin_library();
    auto hit = library.range_hit(kNone, 42, 3, 16, 18);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->label, "John 3:16-18");
    EXPECT_EQ(hit->text, joined(0, 42, 3, 16, 18));
    EXPECT_EQ(hit->reference, (BibleRef{42, 3, 16, 18}));
    // An end equal to the start, before it, or past the chapter's last verse, 36, is dropped
    // rather than moved to the nearest valid verse. The hit then covers verse 16 alone and its
    // reference has no end.
    for (const auto& [first, last] : {std::pair{16, 16}, {16, 15}, {16, 37}}) {
        hit = library.range_hit(kNone, 42, 3, first, last);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->label, "John 3:16");
        EXPECT_EQ(hit->reference, (BibleRef{42, 3, 16, kNone}));
    }
    EXPECT_EQ(library.range_hit(kNone, 64, 1, 3, 5)->label, "Jude 3-5");
    // A bad first verse is treated more strictly than a bad end: with 0 or 37 as the start there
    // is no hit.
    EXPECT_FALSE(library.range_hit(kNone, 42, 3, 0, 5).has_value());
    EXPECT_FALSE(library.range_hit(kNone, 42, 3, 37, 40).has_value());
    // An empty verse inside the span leaves two spaces.
    EXPECT_EQ(library.range_hit("asv", 39, 17, 20, 22)->text,
              verse(1, 39, 17, 20) + "  " + verse(1, 39, 17, 22));
}

TEST(VerseRange, OneHitPerVerse) {
    struct Case {
        std::uint64_t first, last;
        std::vector<std::string> labels;
    };
    // The end follows the same rule as in range_hit: 16 to 40 gives verse 16 alone, not 16 to 36,
    // and 18 to 16 gives verse 18. A first verse of 0 or 37 gives an empty list.
    const std::vector<Case> cases = {
        {16, 18, {"John 3:16", "John 3:17", "John 3:18"}},
        {16, 16, {"John 3:16"}},
        {18, 16, {"John 3:18"}},
        {16, 40, {"John 3:16"}},
        {34, 36, {"John 3:34", "John 3:35", "John 3:36"}},
        {0, 5, {}},
        {37, 40, {}},
    };
    const BibleLibrary& library = builtin_library();
    for (const Case& c : cases) {
        const auto hits = library.verse_range(kNone, 42, 3, c.first, c.last);
        std::vector<std::string> labels;
        for (const auto& h : hits) {
            labels.push_back(h.label);
            // Must stop the test here, because the next lines read through the optional reference.
            ASSERT_TRUE(h.reference.has_value());
            EXPECT_FALSE(h.reference->end_verse.has_value());
            EXPECT_EQ(h.text, verse(0, 42, 3, *h.reference->verse));
        }
        EXPECT_EQ(labels, c.labels) << c.first << "-" << c.last;
    }
    EXPECT_TRUE(library.verse_range(kNone, 66, 1, 1, 2).empty());
    EXPECT_TRUE(library.verse_range(kNone, 42, 22, 1, 2).empty());
}

TEST(BibleStructure, CanonicalNamesAndCounts) {
    const BibleLibrary& library = builtin_library();
    const auto kjv = library.bible_structure(kNone);
    ASSERT_EQ(kjv.size(), 66u);
    EXPECT_EQ(kjv[0].name, "Genesis");
    ASSERT_EQ(kjv[0].chapters.size(), 50u);
    EXPECT_EQ(kjv[0].chapters[0], 31u);
    EXPECT_EQ(kjv[18].chapters.size(), 150u);
    // These vectors count from 0, unlike the chapter numbers passed to the lookup methods: index
    // 118 is Psalm 119, with 176 verses.
    EXPECT_EQ(kjv[18].chapters[118], 176u);
    EXPECT_EQ(kjv[65].name, "Revelation");
    const auto web = library.bible_structure("web");
    EXPECT_EQ(web[44].chapters[13], 26u);
    EXPECT_EQ(web[44].chapters[15], 24u);
    EXPECT_EQ(library.bible_structure("fbv")[63].chapters, (std::vector<std::uint32_t>{15}));
    // An unknown id falls back to the KJV, whose Romans 14 has 23 verses against 26 in the WEB.
    EXPECT_EQ(library.bible_structure("nope")[44].chapters[13], 23u);

    BibleLibrary own;
    (void)own.add_translation_json(small_translation("de", "Deutsch", "Buch ", R"({"n":"1. Mose","c":[["a"],[]]})"));
    const auto de = own.bible_structure("de");
    ASSERT_EQ(de.size(), 66u);
    // The structure reports canonical names even though book 0 calls itself "1. Mose" in the file.
    // The label of a chapter hit below does use the file's name.
    for (std::size_t b = 0; b < 66; ++b) EXPECT_EQ(de[b].name, tolvi::kCanonicalBookNames[b]);
    EXPECT_EQ(de[0].chapters, (std::vector<std::uint32_t>{1, 0}));
    // A chapter without verses: an empty chapter text, and no verse in it.
    const auto empty = own.chapter_hit("de", 0, 2);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->label, "1. Mose 2");
    EXPECT_EQ(empty->text, "");
    EXPECT_FALSE(own.verse_at("de", 0, 2, 1).has_value());
    EXPECT_TRUE(own.verse_range("de", 0, 2, 1, 3).empty());
}

TEST(MakeReference, KeepsOnlyWhatExists) {
    const BibleLibrary& library = builtin_library();
    struct Case {
        std::size_t translation;
        std::uint64_t book, chapter;
        std::optional<std::uint64_t> verse, end;
        std::optional<BibleRef> want;
    };
    // The first column is an index into the list of translations, not an id. An end that is equal,
    // lower or past the chapter is dropped, so 16 to 37 keeps verse 16. A verse that does not
    // exist, such as 0 or John 21:26, refuses the whole reference. The library has seven built-in
    // translations, so index 7 is the first one out of range.
    const std::vector<Case> cases = {
        {0, 42, 3, 16, 18, BibleRef{42, 3, 16, 18}},
        {0, 42, 3, 16, 36, BibleRef{42, 3, 16, 36}},
        {0, 42, 3, 16, 37, BibleRef{42, 3, 16, kNone}},
        {0, 42, 3, 16, 16, BibleRef{42, 3, 16, kNone}},
        {0, 42, 3, 16, 2, BibleRef{42, 3, 16, kNone}},
        {0, 42, 3, kNone, 5, BibleRef{42, 3, kNone, kNone}},
        {0, 42, 3, 0, kNone, kNone},
        {0, 42, 21, 25, kNone, BibleRef{42, 21, 25, kNone}},
        {0, 42, 21, 26, kNone, kNone},
        {2, 44, 14, 26, kNone, BibleRef{44, 14, 26, kNone}},
        {7, 0, 1, 1, kNone, kNone},
        {99, 0, 1, 1, kNone, kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(library.make_reference(c.translation, c.book, c.chapter, c.verse, c.end), c.want)
            << c.translation << " " << c.book << " " << c.chapter;
    }
}

TEST(Labels, OneChapterBooksAndPsalms) {
    const BibleLibrary& library = builtin_library();
    library.with_translations([](const std::vector<tolvi::Translation>& translations) {
        const auto& books = translations[0].books;
        const std::pair<BibleRef, std::string> cases[] = {
            {{64, 1, kNone, kNone}, "Jude"},
            {{64, 1, 3, kNone}, "Jude 3"},
            {{64, 1, 3, 5}, "Jude 3-5"},
            {{30, 1, 4, kNone}, "Obadiah 4"},
            {{56, 1, 1, kNone}, "Philemon 1"},
            {{61, 1, 9, kNone}, "1 John 1:9"},
            {{18, 23, kNone, kNone}, "Psalm 23"},
            {{18, 119, 1, 8}, "Psalm 119:1-8"},
            {{19, 3, 5, 6}, "Proverbs 3:5-6"},
            {{42, 3, kNone, kNone}, "John 3"},
        };
        for (const auto& [ref, want] : cases) EXPECT_EQ(tolvi::reference_label(books, ref), want);
        // Unlike make_reference, verse_text accepts an end past the chapter and stops at the last
        // verse. John 3:36-40 gives verse 36 alone, stored at chapter index 2 and verse index 35.
        EXPECT_EQ(tolvi::verse_text(books, {42, 3, 36, 40}), books[42].c[2][35]);
        // A start past the chapter, or a book past the last one, gives empty text rather than an
        // error.
        EXPECT_EQ(tolvi::verse_text(books, {42, 3, 37, kNone}), "");
        EXPECT_EQ(tolvi::verse_text(books, {66, 1, 1, kNone}), "");
    });
}

TEST(Serialisation, PositionIsNeverWritten) {
    const auto hits = builtin_library().lookup("the word of John 3:16", kNone);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].position, 3u);
    // The ordered JSON type keeps keys in the order they were added, which the exact text
    // comparison below relies on.
    const nlohmann::ordered_json j = hits;
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].size(), 4u);
    EXPECT_FALSE(j[0].contains("position"));
    // A missing range end is written as null and its key stays, so a reader finds the same four
    // keys for a single verse as for a range.
    EXPECT_EQ(j[0]["reference"].dump(), R"({"book":42,"chapter":3,"verse":16,"end_verse":null})");
}

// --- Commands that edit and remove translations -----------------------------------------

TEST(TranslationCommands, UpdateWritesTheFile) {
    TempDir dir;
    BibleLibrary library;
    (void)library.add_translation_json(small_translation("mine", "Mine", ""));
    const tolvi::TranslationsDir folder = dir.path;

    struct Case {
        std::string id;
        std::optional<std::string> error;
    };
    // The form of the id is checked apart from its existence. A well-formed id that is built in or
    // unknown gets the "bundled" message, while one that is too long, empty, or holds a space or
    // slash is a bad id. The id also names the file, as in mine.json.
    const std::vector<Case> refused = {
        {"kjv", "The bundled translations cannot be edited."},
        {"nothere", "The bundled translations cannot be edited."},
        {std::string(41, 'a'), "bad translation id"},
        {"my bible", "bad translation id"},
        {"../mine", "bad translation id"},
        {"", "bad translation id"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(tolvi::update_translation_info(library, folder, c.id, "N", "A", "E", "C"), c.error) << c.id;
    }
    // None of the refused calls may have created a file, not even a temporary one.
    EXPECT_TRUE(fs::is_empty(dir.path));

    std::ofstream(dir.path / "mine.json") << "old content";
    // The blanks around the name are trimmed before it is stored, and the old file content is
    // replaced in full.
    EXPECT_EQ(tolvi::update_translation_info(library, folder, "mine", " New name ", "NN", "2024", "Mine."), kNone);
    const std::string written = read_file(dir.path / "mine.json");
    EXPECT_FALSE(fs::exists(dir.path / "mine.part"));
    // The "x" and "X" passed here differ from the file's own id and name, so the checks below show
    // that the values in the file win.
    auto back = tolvi::Translation::from_json(written, "x", "X");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, "mine");
    EXPECT_EQ(back->name, "New name");
    EXPECT_EQ(back->abbrev, "NN");
    EXPECT_EQ(back->edition, "2024");
    EXPECT_EQ(back->copyright, "Mine.");
    EXPECT_EQ(back->books.size(), 66u);
    EXPECT_THAT(written, testing::StartsWith(R"({"id":"mine","name":"New name","books":[{"n":"Genesis","c":[["one")"));
    EXPECT_THAT(written, testing::EndsWith(R"(],"abbrev":"NN","edition":"2024","copyright":"Mine."})"));

    // A loaded file comes back the same at the next start.
    BibleLibrary next(dir.path);
    const auto list = next.list_translations();
    const auto* info = find_info(list, "mine");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "New name");
    EXPECT_EQ(info->abbrev, "NN");
}

TEST(TranslationCommands, UpdateFailuresKeepTheChangeInMemory) {
    TempDir dir;
    BibleLibrary library;
    (void)library.add_translation_json(small_translation("mine", "Mine", ""));

    // A TranslationsDir can hold an error text instead of a path. That text comes back as the
    // command's error, but the new name is already in memory, because the library is changed
    // whether or not the file can be written.
    EXPECT_EQ(tolvi::update_translation_info(library, tolvi::TranslationsDir(std::string("unknown path")), "mine",
                                             "Renamed", "", "", ""),
              std::optional<std::string>("unknown path"));
    auto list = library.list_translations();
    EXPECT_EQ(find_info(list, "mine")->name, "Renamed");

    // A folder that is not there: the system's text, nothing left behind.
    const auto missing = dir.path / "missing";
    EXPECT_EQ(tolvi::update_translation_info(library, tolvi::TranslationsDir(missing), "mine", "Again", "", "", ""),
              std::optional<std::string>("No such file or directory"));
    list = library.list_translations();
    EXPECT_EQ(find_info(list, "mine")->name, "Again");

    // The target is a folder: the rename fails and the temporary file goes.
    fs::create_directory(dir.path / "mine.json");
    fs::create_directory(dir.path / "mine.json" / "keep");
    const auto error = tolvi::update_translation_info(library, tolvi::TranslationsDir(dir.path), "mine", "Third", "", "", "");
    // The system's message for this failure can differ between platforms, so the test just asks
    // for some text.
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_FALSE(fs::exists(dir.path / "mine.part"));
    EXPECT_TRUE(fs::is_directory(dir.path / "mine.json"));
}

TEST(TranslationCommands, Remove) {
    TempDir dir;
    BibleLibrary library;
    (void)library.add_translation_json(small_translation("one", "One", ""));
    (void)library.add_translation_json(small_translation("two", "Two", ""));
    (void)library.add_translation_json(small_translation("three", "Three", ""));
    const tolvi::TranslationsDir folder = dir.path;

    // A built-in id and an unknown one get the same refusal, while an id with a slash fails the
    // check of its form.
    EXPECT_EQ(tolvi::remove_translation(library, folder, "kjv"),
              std::optional<std::string>("The bundled translations cannot be removed."));
    EXPECT_EQ(tolvi::remove_translation(library, folder, "nothere"),
              std::optional<std::string>("The bundled translations cannot be removed."));
    EXPECT_EQ(tolvi::remove_translation(library, folder, "a/b"), std::optional<std::string>("bad translation id"));

    // The content is not valid JSON, so removal has to work from the file name alone. The second
    // file shows that other files in the folder stay.
    std::ofstream(dir.path / "one.json") << "x";
    std::ofstream(dir.path / "keep.json") << "x";
    EXPECT_EQ(tolvi::remove_translation(library, folder, "one"), kNone);
    EXPECT_FALSE(fs::exists(dir.path / "one.json"));
    EXPECT_TRUE(fs::exists(dir.path / "keep.json"));

    // The file was already deleted: still a success.
    EXPECT_EQ(tolvi::remove_translation(library, folder, "two"), kNone);

    // No folder: the error, but the translation has left the library.
    EXPECT_EQ(tolvi::remove_translation(library, tolvi::TranslationsDir(std::string("unknown path")), "three"),
              std::optional<std::string>("unknown path"));

    const auto list = library.list_translations();
    // The seven built-in translations remain once the three added ones are gone, including
    // "three", whose removal returned an error.
    EXPECT_EQ(list.size(), 7u);
    EXPECT_EQ(find_info(list, "one"), nullptr);
    EXPECT_EQ(find_info(list, "two"), nullptr);
    EXPECT_EQ(find_info(list, "three"), nullptr);
}

TEST(TranslationCommands, WriteFileReplacing) {
    TempDir dir;
    const auto target = dir.path / "x.json";
    EXPECT_EQ(tolvi::write_file_replacing(target, "first"), kNone);
    EXPECT_EQ(read_file(target), "first");
    // A long text followed by an empty one shows that nothing of the earlier content is left
    // behind when the new text is shorter.
    EXPECT_EQ(tolvi::write_file_replacing(target, std::string(100000, 'z')), kNone);
    EXPECT_EQ(read_file(target), std::string(100000, 'z'));
    EXPECT_EQ(tolvi::write_file_replacing(target, ""), kNone);
    EXPECT_EQ(read_file(target), "");
    // The listing shows that three writes leave the target alone in the folder, with no temporary
    // file under any name.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x.json"});
}

// A link planted where the temporary file goes is neither followed nor
// replaced: the translation is written beside it, and the link's target keeps
// its content.
TEST(TranslationCommands, WriteFileReplacingNeverWritesThroughAPlantedLink) {
    TempDir dir;
    const auto victim = dir.path / "victim.txt";
    std::ofstream(victim) << "keep me";
    const auto target = dir.path / "x.json";
    // Covers both likely names for the temporary file: the suffix added to the full file name, and
    // the suffix in place of the extension.
    for (const auto& planted : {dir.path / "x.json.part", dir.path / "x.part"}) {
        fs::create_symlink(victim, planted);
    }
    EXPECT_EQ(tolvi::write_file_replacing(target, "new text"), kNone);
    EXPECT_EQ(read_file(target), "new text");
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir.path / "x.json.part"));
    // If the link itself had been used as the temporary file, the rename would have moved it to
    // the target's place. The target must be an ordinary file.
    EXPECT_FALSE(fs::is_symlink(target));
}

TEST(Concurrency, LookupsWhileTranslationsChange) {
    BibleLibrary library;
    const std::string text = small_translation("mine", "Mine", "");
    // Each round adds, renames and removes the same translation, so readers can meet it under its
    // first name, under a numbered name, or not at all.
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            (void)library.add_translation_json(text);
            (void)library.update_translation_info("mine", "Mine " + std::to_string(i), "", "", "");
            (void)library.remove_translation("mine");
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                for (const auto& hit : library.lookup("John 2:1", "mine")) {
                    // Either translation answers with a consistent hit.
                    EXPECT_TRUE(hit.translation == "King James Version" || hit.translation.starts_with("Mine"));
                }
                (void)library.verse_range("mine", 42, 2, 1, 2);
                (void)library.list_translations();
            }
        });
    }
    // All threads use the local library by reference, so they must be joined before the test
    // returns. The final count also needs the writer to be done: each round ends with a removal,
    // which leaves the seven built-in translations.
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(library.list_translations().size(), 7u);
}
