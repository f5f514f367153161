/*
 * Exercises the Bible library through its public calls: the texts built into the program, the JSON
 * file format, a folder of extra translations, the alias index, changes to a library, the import
 * helpers and the Unicode functions. Small builders make JSON text, which goes either straight to
 * the parser or through a temporary folder to a library's constructor; the results are read back
 * as list entries or inside a callback that sees the stored translations. Tests that only read
 * share one built-in library, while those that add, update or remove build their own, so they do
 * not depend on the order they run in. The process-wide library is the exception: it lasts for the
 * whole run and cannot be set up afresh.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unictype.h>

#include "../src/unicode.hpp"
#include "builtin_files.hpp"
#include "tolvi/bible.hpp"
#include "tolvi/parallel.hpp"

namespace fs = std::filesystem;
using tolvi::BibleLibrary;
using tolvi::Translation;

namespace {

// "[book, book, ...]" with `count` books; book i is written `first` when i == 0.
std::string books_json(std::size_t count, std::string_view first = {}) {
    // Commas go before each book but the first, so a count of 0 gives the valid empty array "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        // An empty `first` means no replacement, so book 0 is then generated like the others.
        if (i == 0 && !first.empty()) {
            out += first;
        } else {
            // The remainder keeps the name lookup in range for counts above 66: with 67 books,
            // index 66 wraps to 0 and Genesis comes a second time. Each generated book has two
            // chapters, of two verses and one verse.
            out += R"({"n":")" + std::string(tolvi::kCanonicalBookNames[i % 66]) + R"(","c":[["In the beginning.","Second verse."],["Chapter two."]]})";
        }
    }
    return out + "]";
}

// Puts `id` and `name` between the quotes as they are, with no escaping, so callers must pass text
// that is already legal inside a JSON string. `first_book` is raw JSON and may be malformed on
// purpose; the other 65 books stay good, so a refusal can be traced to that one book.
std::string file_json(std::string_view id, std::string_view name, std::string_view first_book = {}) {
    return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","books":)" +
           books_json(66, first_book) + "}";
}

// The library with the built-in translations alone, built once for the
// tests that only read it.
const BibleLibrary& builtin_library() {
    // A function-local static is built on first use, and the language makes that safe across
    // threads. It is const because many tests share it: a change made through it would show up in
    // whichever tests ran later.
    static const BibleLibrary library;
    return library;
}

// A fresh folder for one test, removed when the object goes out of scope. Declare it before the
// library that reads it, so that the folder outlives the library.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // apart the folders within one process: the first two end in "-0" and "-1".
        path = fs::temp_directory_path() /
               ("tolvi-bible-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // Process ids are reused, so a crashed earlier run may have left a folder of this name.
        // Clearing it first keeps stale files out of tests that count what was loaded.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // The error_code overload reports failure without throwing. An exception leaving a destructor
    // would end the whole test program instead of failing one test.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write(const std::string& name, std::string_view content) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // a library built on the next line sees the complete file. Binary mode keeps bytes such as
        // a byte-order mark or a line feed as given.
        std::ofstream(path / name, std::ios::binary) << content;
    }
    // Holding the number in a function-local static gives the struct a shared counter without a
    // definition outside it. It is a plain int with no lock, so folders are to be made from one
    // thread at a time.
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// Compares ids exactly, with no case folding, and returns the first match or null. The pointer
// leads into `list`, so it is good only while that vector lives and is not changed.
const tolvi::TranslationInfo* find_info(const std::vector<tolvi::TranslationInfo>& list, std::string_view id) {
    for (const auto& info : list) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

}  // namespace

// --- The built-in texts -------------------------------------------------------

TEST(BuiltinLibrary, EveryTranslationHasTheWholeCanon) {
    const BibleLibrary& library = builtin_library();
    // The checks run inside a callback. A failed ASSERT returns from the lambda alone, so code
    // placed after this call in the test would still run.
    library.with_translations([](const std::vector<Translation>& translations) {
        ASSERT_EQ(translations.size(), 7u);
        for (std::size_t i = 0; i < translations.size(); ++i) {
            const Translation& t = translations[i];
            EXPECT_EQ(t.id, tolvi::kBuiltinTranslations[i].id);
            EXPECT_EQ(t.name, tolvi::kBuiltinTranslations[i].name);
            // The files carry none of these: the list fills them in from the table.
            EXPECT_EQ(t.abbrev, "");
            // Empty here while the list shows values: the stored translation keeps what its file
            // said, and the table's values are added only when a list is made.
            EXPECT_EQ(t.edition, "");
            EXPECT_EQ(t.copyright, "");
            // Fatal on purpose, since the loop below indexes 66 books and would run past the end
            // of a shorter vector.
            ASSERT_EQ(t.books.size(), 66u) << t.id;
            std::size_t chapters = 0;
            for (std::size_t b = 0; b < 66; ++b) {
                EXPECT_EQ(t.books[b].n, tolvi::kCanonicalBookNames[b]) << t.id;
                chapters += t.books[b].c.size();
            }
            // The sum over the 66 books must be the 1189 chapters of the canon, so a chapter lost
            // or split in any one translation shows even though books are not counted singly.
            EXPECT_EQ(chapters, 1189u) << t.id;
        }
    });
}

TEST(BuiltinLibrary, KnownVersesOfEachTranslation) {
    // `translation` and `book` are zero-based indexes, while `chapter` and `verse` are numbered as
    // in print, from 1. The row {0, 42, 3, 16} therefore reads translations[0].books[42].c[2][15],
    // which is John 3:16 in the first translation.
    struct Case {
        std::size_t translation;
        std::size_t book, chapter, verse;
        std::string_view begins;
    };
    const Case cases[] = {
        {0, 42, 3, 16, "For God so loved the world, that he gave his only begotten Son"},
        {1, 42, 3, 16, "For God so loved the world, that he gave his only begotten Son"},
        {2, 42, 3, 16, "For God so loved the world, that he gave his only born Son"},
        {3, 42, 3, 16, "For God had such love for the world that he gave his only Son"},
        {4, 42, 3, 16, "For God so loved the world that He gave His one and only Son"},
        {5, 42, 3, 16, "for God so loved the world that He gave the only begotten Son"},
        {6, 42, 3, 16, "For God loved the world, and this is how: he gave his one and only Son"},
        {0, 0, 1, 1, "In the beginning God created the heaven and the earth."},
        {1, 18, 23, 1, "Jehovah is my shepherd; I shall not want."},
        {2, 18, 23, 1, "Yahweh is my shepherd; I shall lack nothing."},
        {3, 0, 1, 1, "At the first God made the heaven and the earth."},
        {4, 18, 23, 1, "The LORD is my shepherd; I shall not want."},
        {5, 0, 1, 1, "In [the] beginning God created the heavens and the earth,"},
        {6, 18, 23, 1, "Since the Lord is my shepherd, I have everything I need."},
    };
    const BibleLibrary& library = builtin_library();
    library.with_translations([&](const std::vector<Translation>& translations) {
        for (const Case& c : cases) {
            const auto& verses = translations[c.translation].books[c.book].c[c.chapter - 1];
            // Guards the index `verse - 1` below; a chapter that is too short ends the callback
            // here instead of reading past its end.
            ASSERT_GE(verses.size(), c.verse);
            // The rows hold only the opening words of a verse, so the test is for a prefix and not
            // for equality.
            EXPECT_THAT(std::string(verses[c.verse - 1].view()), testing::StartsWith(std::string(c.begins)))
                << translations[c.translation].id << " " << c.book << " " << c.chapter << ":" << c.verse;
        }
        const auto& kjv = translations[0].books;
        const auto& asv = translations[1].books;
        const auto& web = translations[2].books;
        const auto& fbv = translations[6].books;
        // Translations number verses differently, and the texts must keep their own numbering.
        // Here the closing doxology stands at Romans 14:24-26, which makes 23 + 3 = 26 verses in
        // chapter 14 and leaves 24 in chapter 16.
        EXPECT_EQ(web[44].c[13].size(), 26u);  // WEB Romans 14
        EXPECT_EQ(web[44].c[15].size(), 24u);  // WEB Romans 16
        EXPECT_EQ(kjv[44].c[13].size(), 23u);
        // The same letter has 15 verses here and 14 in the first translation, so code that pairs
        // verses across translations cannot assume equal chapter lengths.
        EXPECT_EQ(fbv[63].c[0].size(), 15u);  // FBV 3 John
        EXPECT_EQ(kjv[63].c[0].size(), 14u);
        EXPECT_EQ(asv[39].c[16].size(), 27u);  // ASV Matthew 17: verse 21 kept, empty
        // Index 20 is verse 21. The empty string holds its place, so that verses 22 to 27 keep
        // their numbers; dropping it would shift each of them down by one.
        EXPECT_EQ(asv[39].c[16][20], "");
        EXPECT_FALSE(kjv[39].c[16][20].empty());
        // Every verse of the built-in texts is valid UTF-8 and free of control characters.
        for (const auto& t : translations) {
            for (const auto& book : t.books) {
                for (const auto& chapter : book.c) {
                    for (const auto& verse : chapter) {
                        ASSERT_TRUE(tolvi::unicode::is_valid_utf8(verse)) << t.id;
                        ASSERT_EQ(verse.view().find_first_of("\n\r\t"), std::string::npos) << t.id;
                    }
                }
            }
        }
    });
}

// The built-in verses are read where the program holds its packs, not copied;
// a translation read from a file owns its verses (its text goes away).
TEST(BuiltinLibrary, VersesPointIntoTheEmbeddedTextsAndImportedOnesOwnTheirs) {
    // Reads the packs directly instead of through a library, so each result can be matched by
    // index with the pack it came from.
    const auto builtins = tolvi::read_builtin_translations();
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        ASSERT_TRUE(builtins[i].has_value()) << i;
        const std::string_view text = tolvi::builtin_pack(i);
        std::size_t outside = 0;
        for (const auto& book : builtins[i]->books) {
            for (const auto& chapter : book.c) {
                for (const auto& verse : chapter) {
                    // An empty verse has no bytes to locate, so where its pointer leads says
                    // nothing about copying.
                    if (verse.empty()) continue;
                    // Both ends must lie in the pack. The end test allows equality because it
                    // compares one-past-the-end positions: a verse that finishes on the pack's
                    // last byte is still inside.
                    const bool inside = verse.is_lasting() && verse.view().data() >= text.data() &&
                                        verse.view().data() + verse.size() <= text.data() + text.size();
                    // Counting, and checking once per translation, gives one failure with a total
                    // instead of one message for each of many thousands of verses.
                    if (!inside) ++outside;
                }
            }
        }
        EXPECT_EQ(outside, 0u) << builtins[i]->id;
    }
    EXPECT_EQ(builtins[0]->books[42].c[2][15],
              "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
              "should not perish, but have everlasting life.");

    // Not const, because the test overwrites it further down. The first book is given in the pair
    // form, a name followed by its chapters.
    std::string file = file_json("own", "Own", R"(["Genesis",[["In the beginning"]]])");
    auto t = Translation::from_json(file, "d", "D");
    ASSERT_TRUE(t.has_value());
    const tolvi::VerseText verse = t->books[0].c[0][0];
    EXPECT_FALSE(verse.is_lasting());
    // Same length, so the string reuses its buffer and the old bytes really are overwritten. A
    // verse that still pointed into the file's text would now read as a row of x.
    file.assign(file.size(), 'x');  // the file's text is gone; the verse is not
    EXPECT_EQ(verse, "In the beginning");
    // An owned verse must keep its text through a move as well as through the copy above, since
    // verses move along with the vectors that hold them.
    const tolvi::VerseText moved = std::move(t->books[0].c[0][0]);
    EXPECT_EQ(moved, "In the beginning");
}

TEST(BuiltinLibrary, ListCarriesTheTableValues) {
    const auto list = builtin_library().list_translations();
    ASSERT_EQ(list.size(), 7u);
    // Position matters as well as content: entry i of the list must describe row i of the table,
    // an order that other tests here rely on when they pick a translation by number.
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& b = tolvi::kBuiltinTranslations[i];
        EXPECT_EQ(list[i].id, b.id);
        EXPECT_EQ(list[i].name, b.name);
        EXPECT_EQ(list[i].abbrev, b.abbrev);
        EXPECT_EQ(list[i].edition, b.edition);
        EXPECT_EQ(list[i].copyright, b.copyright);
        EXPECT_TRUE(list[i].bundled);
    }
    EXPECT_EQ(list[2].edition, "2020 stable text edition");
    EXPECT_THAT(list[5].copyright, testing::HasSubstr("CC BY-SA 4.0"));
    EXPECT_THAT(list[6].copyright, testing::HasSubstr("CC BY-SA 4.0"));
}

TEST(BuiltinLibrary, WritingAndReadingBackGivesTheSameTranslation) {
    builtin_library().with_translations([](const std::vector<Translation>& translations) {
        const Translation& web = translations[2];
        const std::string text = web.to_json();
        // The last two arguments are the id and name used when the text has none. They differ from
        // the real ones, so a written id or name that failed to come back would show.
        auto back = Translation::from_json(text, "x", "X");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->id, web.id);
        EXPECT_EQ(back->name, web.name);
        ASSERT_EQ(back->books.size(), 66u);
        // Names and chapters are compared book by book, which makes a failure point at the book
        // that differs.
        for (std::size_t b = 0; b < 66; ++b) {
            EXPECT_EQ(back->books[b].n, web.books[b].n);
            EXPECT_EQ(back->books[b].c, web.books[b].c);
        }
        // The built-in file is already compact with the same key order up to "books".
        const std::string original = tolvi::testing_files::builtin_file(2);
        ASSERT_FALSE(original.empty());
        // The last "]" closes the array of books, because the built-in file has no arrays after
        // it. Everything up to that offset must be the same bytes in both texts, so the offset
        // also fits the newly written one.
        const auto books_end = original.rfind(']');
        EXPECT_EQ(text.substr(0, books_end + 1), original.substr(0, books_end + 1));
        // What follows the books in the written text: the three optional fields, present even when
        // empty. This tail is the one place where the output is expected to differ from the
        // built-in file.
        EXPECT_EQ(text.substr(books_end + 1), R"(,"abbrev":"","edition":"","copyright":""})");
    });
}

TEST(BuiltinLibrary, ReadingSideBySideGivesTheSameLibraryInTableOrder) {
    // The second argument decides how the separate reads are run; here each gets a thread. They
    // may finish in any order, so the index-by-index comparison below shows that results are
    // stored by table position and not by time of arrival.
    const BibleLibrary side_by_side(std::nullopt, tolvi::thread_per_item);
    side_by_side.with_translations([](const std::vector<Translation>& parallel) {
        builtin_library().with_translations([&](const std::vector<Translation>& serial) {
            ASSERT_EQ(parallel.size(), serial.size());
            for (std::size_t i = 0; i < serial.size(); ++i) {
                EXPECT_EQ(parallel[i].id, serial[i].id);
                EXPECT_EQ(parallel[i].name, serial[i].name);
                for (std::size_t b = 0; b < tolvi::kBookCount; ++b) EXPECT_EQ(parallel[i].books[b].c, serial[i].books[b].c);
            }
        });
    });
    EXPECT_EQ(side_by_side.aliases().size(), builtin_library().aliases().size());
}

TEST(BuiltinLibrary, BuiltFromTextsReadBeforehandLikeOneThatReadsThem) {
    // Read first (as the application does while it starts), then the folder.
    TempDir dir;
    dir.write("mine.json", file_json("mine", "Mine"));
    // This file claims a built-in id. When a folder is loaded the built-in text wins and the file
    // is skipped, unlike add_translation_json, which replaces the text.
    dir.write("kjv.json", file_json("kjv", "Not the built-in one"));
    const BibleLibrary early(tolvi::read_builtin_translations(tolvi::thread_per_item), dir.path);
    const BibleLibrary late(dir.path);
    // Seven built-in translations and "mine"; the file with the built-in id adds nothing.
    EXPECT_EQ(early.list_translations().size(), 8u);
    early.with_translations([&](const std::vector<Translation>& a) {
        late.with_translations([&](const std::vector<Translation>& b) {
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].id, b[i].id);
                EXPECT_EQ(a[i].name, b[i].name);
                for (std::size_t k = 0; k < tolvi::kBookCount; ++k) EXPECT_EQ(a[i].books[k].c, b[i].books[k].c);
            }
            // Translations from the folder come after the built-in ones, so the single accepted
            // file is the last entry.
            EXPECT_EQ(a.back().id, "mine");
        });
    });
    EXPECT_EQ(early.aliases().size(), late.aliases().size());
}

// --- Reading the file format -------------------------------------------------

TEST(TranslationFile, ValidityRules) {
    const std::string good_book = R"({"n":"Genesis","c":[["a"]]})";
    struct Case {
        std::string name;
        std::string text;
        bool valid;
    };
    // Most rows change one thing in an otherwise good document, so a wrong answer names the rule
    // at fault. Rows without an id or name can still be valid, since only the books are required.
    // Keys that are not used may hold any value, but that value must itself be well-formed JSON
    // and not too deeply nested: 100 levels pass and 200 do not.
    const std::vector<Case> cases = {
        {"plain", file_json("x", "X"), true},
        {"byte-order mark", "\xEF\xBB\xBF" + file_json("x", "X"), false},
        {"65 books", R"({"books":)" + books_json(65) + "}", false},
        {"67 books", R"({"books":)" + books_json(67) + "}", false},
        {"no books", R"({"id":"x","name":"X"})", false},
        {"books twice", R"({"books":)" + books_json(66) + R"(,"books":)" + books_json(66) + "}", false},
        {"books not an array", R"({"books":{}})", false},
        {"verse null", file_json("x", "X", R"({"n":"Genesis","c":[["a",null]]})"), false},
        {"verse number", file_json("x", "X", R"({"n":"Genesis","c":[[1]]})"), false},
        {"chapter not an array", file_json("x", "X", R"({"n":"Genesis","c":["a"]})"), false},
        {"chapters not an array", file_json("x", "X", R"({"n":"Genesis","c":"a"})"), false},
        {"name not a string", file_json("x", "X", R"({"n":1,"c":[["a"]]})"), false},
        {"n twice", file_json("x", "X", R"({"n":"Genesis","n":"Genesis","c":[["a"]]})"), false},
        {"c twice", file_json("x", "X", R"({"n":"Genesis","c":[["a"]],"c":[["a"]]})"), false},
        {"n missing", file_json("x", "X", R"({"c":[["a"]]})"), false},
        {"c missing", file_json("x", "X", R"({"n":"Genesis"})"), false},
        {"book as a pair", file_json("x", "X", R"(["Genesis",[["a"]]])"), true},
        {"book as a single", file_json("x", "X", R"(["Genesis"])"), false},
        {"book as a triple", file_json("x", "X", R"(["Genesis",[["a"]],[]])"), false},
        {"book as a pair, name a number", file_json("x", "X", R"([1,[["a"]]])"), false},
        {"book as a string", file_json("x", "X", R"("Genesis")"), false},
        {"book with other keys", file_json("x", "X", R"({"x":{"y":[1,2.5e3,true,null]},"n":"Genesis","c":[["a"]],"z":"q"})"), true},
        {"empty chapters and verses", file_json("x", "X", R"({"n":"Genesis","c":[[],[""]]})"), true},
        {"other top-level keys", R"({"meta":{"a":[1,{"b":null}]},"books":)" + books_json(66) + R"(,"z":false})", true},
        {"other key not JSON", R"({"meta":tru,"books":)" + books_json(66) + "}", false},
        {"other key with a bad number", R"({"meta":01,"books":)" + books_json(66) + "}", false},
        {"other key missing a comma", R"({"meta":[1 2],"books":)" + books_json(66) + "}", false},
        {"huge number ignored", R"({"meta":123456789012345678901234567890,"books":)" + books_json(66) + "}", true},
        {"trailing word", file_json("x", "X") + " x", false},
        {"trailing brace", file_json("x", "X") + "}", false},
        {"second document", file_json("x", "X") + "{}", false},
        {"trailing white space", " \n" + file_json("x", "X") + " \r\n\t", true},
        {"unclosed", file_json("x", "X").substr(0, 200), false},
        {"trailing comma", R"({"books":)" + books_json(66) + ",}", false},
        {"top level array", "[" + books_json(66) + "]", false},
        {"top level string", R"("books")", false},
        {"empty text", "", false},
        {"not JSON", "books", false},
        {"raw control character", file_json("x", "X", "{\"n\":\"Genesis\",\"c\":[[\"a\x01\"]]}"), false},
        {"raw tab in a string", file_json("x", "X", "{\"n\":\"Genesis\",\"c\":[[\"a\tb\"]]}"), false},
        {"invalid UTF-8", file_json("x", "X", "{\"n\":\"Genesis\",\"c\":[[\"a\xC3\"]]}"), false},
        {"lone surrogate escape", file_json("x", "X", R"({"n":"Genesis","c":[["\ud800"]]})"), false},
        {"bad escape", file_json("x", "X", R"({"n":"Genesis","c":[["\x"]]})"), false},
        {"id twice", R"({"id":"a","id":"b","books":)" + books_json(66) + "}", false},
        {"ignored value nested 100 deep",
         R"({"m":)" + std::string(100, '[') + std::string(100, ']') + R"(,"books":)" + books_json(66) + "}", true},
        {"ignored value nested 200 deep",
         R"({"m":)" + std::string(200, '[') + std::string(200, ']') + R"(,"books":)" + books_json(66) + "}", false},
    };
    for (const Case& c : cases) {
        // The parser reports a bad file as an empty result and not by throwing, so one loop can
        // treat good and bad texts alike.
        EXPECT_EQ(Translation::from_json(c.text, "d", "D").has_value(), c.valid) << c.name;
    }
}

TEST(TranslationFile, FieldsAndDefaults) {
    struct Case {
        std::string head;  // top-level fields written before "books"
        std::string id, name, abbrev, edition, copyright;
    };
    // A field of the wrong type counts as absent: an id of 5 gives the default "imported". An
    // empty string is a value of its own, so "name":"" stays empty instead of becoming "Imported".
    // Ids are lower-cased, while names keep their case and outer spaces.
    const std::vector<Case> cases = {
        {"", "imported", "Imported", "", "", ""},
        {R"("id":"MyBible","name":"  My Bible ",)", "mybible", "  My Bible ", "", "", ""},
        {R"("id":5,"name":null,"abbrev":[],)", "imported", "Imported", "", "", ""},
        {R"("name":"",)", "imported", "", "", "", ""},
        {R"("abbrev":"MB","edition":"1912","copyright":"Public domain.",)", "imported", "Imported", "MB", "1912",
         "Public domain."},
        // Ids are lower-cased with Unicode rules: Latin-1, Latin Extended, Greek (final sigma), Cyrillic.
        {R"("id":"ÉGLISE-ŁÓDŹ",)", "église-łódź", "Imported", "", "", ""},
        {R"("id":"ΒΊΒΛΟΣ",)", "βίβλος", "Imported", "", "", ""},
        {R"("id":"БИБЛИЯ-Синодальный",)", "библия-синодальный", "Imported", "", "", ""},
        // An escaped key is the same key.
        {R"("\u0069d":"ESCAPED",)", "escaped", "Imported", "", "", ""},
        {R"("name":"Tab\tQuote\" \u00e9",)", "imported", "Tab\tQuote\" \xC3\xA9", "", "", ""},
    };
    for (const Case& c : cases) {
        // `head` must be empty or end with a comma, because the "books" key follows it directly.
        const std::string text = "{" + c.head + R"("books":)" + books_json(66) + "}";
        auto t = Translation::from_json(text, "imported", "Imported");
        ASSERT_TRUE(t.has_value()) << c.head;
        EXPECT_EQ(t->id, c.id) << c.head;
        EXPECT_EQ(t->name, c.name) << c.head;
        EXPECT_EQ(t->abbrev, c.abbrev) << c.head;
        EXPECT_EQ(t->edition, c.edition) << c.head;
        EXPECT_EQ(t->copyright, c.copyright) << c.head;
        EXPECT_EQ(t->books.size(), 66u);
    }
}

TEST(TranslationFile, BooksAreKeptAsWritten) {
    const std::string text =
        file_json("x", "X", R"(["Génesis",[["  spaced  ","esc\"aped\\ \n"],[],["",""]]])");
    auto t = Translation::from_json(text, "d", "D");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->books[0].n, "Génesis");
    // Nothing is trimmed or dropped on reading: outer spaces, the empty chapter and the empty
    // verses all stay. Chapter and verse numbers are positions in these vectors, so removing an
    // empty entry would renumber those after it.
    const std::vector<std::vector<tolvi::VerseText>> expected = {{"  spaced  ", "esc\"aped\\ \n"}, {}, {"", ""}};
    EXPECT_EQ(t->books[0].c, expected);
    // The book after the unusual first one is checked to show that the parser picked up again at
    // the right place.
    EXPECT_EQ(t->books[1].n, "Exodus");
}

TEST(TranslationFile, WritesCompactJsonInKeyOrder) {
    Translation t;
    t.id = "my-bible";
    // One name with the cases a JSON writer must tell apart: quote, backslash, the short escapes
    // for line feed and tab, a control character with no short form, multi-byte letters, and DEL,
    // which JSON allows unescaped.
    t.name = "Quote\" back\\slash\nline \x01 tab\t é ✝ \x7F";
    t.abbrev = "MB";
    t.edition = "";
    t.copyright = "© 2024";
    for (std::size_t b = 0; b < 66; ++b) {
        // The chapters cover an empty verse, an empty chapter and a verse with quotes, where a
        // hand-made writer most easily misplaces a comma or bracket.
        t.books.push_back({std::string(tolvi::kCanonicalBookNames[b]), {{"a", ""}, {}, {"\"q\""}}});
    }
    const std::string text = t.to_json();
    // The same document as the JSON library writes it, keys in the file's order.
    nlohmann::ordered_json j;
    // Insertion order is the expected order, so these assignments must stay in sequence. The
    // ordered type is needed because the library's plain json type sorts its keys.
    j["id"] = t.id;
    j["name"] = t.name;
    j["books"] = nlohmann::ordered_json::array();
    for (const auto& book : t.books) {
        nlohmann::ordered_json jb;
        jb["n"] = book.n;
        jb["c"] = book.c;
        j["books"].push_back(jb);
    }
    j["abbrev"] = t.abbrev;
    j["edition"] = t.edition;
    j["copyright"] = t.copyright;
    EXPECT_EQ(text, j.dump());
    EXPECT_THAT(text, testing::StartsWith(R"({"id":"my-bible","name":"Quote\" back\\slash\nline \u0001 tab\t é ✝ )"));
    auto back = Translation::from_json(text, "d", "D");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, t.name);
    EXPECT_EQ(back->books[65].c, t.books[65].c);
}

TEST(TranslationFile, WritingReplacesMalformedUtf8) {
    Translation t;
    t.id = "x";
    // Malformed bytes need a test of their own without the JSON library as reference, because its
    // dump() throws on invalid UTF-8 by default.
    t.name = "bad \xC3 byte \xFF end";
    for (std::size_t b = 0; b < 66; ++b) t.books.push_back({std::string(tolvi::kCanonicalBookNames[b]), {{"v\xE2\x82"}}});
    // Reading back is itself a check: the parser refuses invalid UTF-8, so a bad byte written
    // unchanged would give no translation at all.
    auto back = Translation::from_json(t.to_json(), "d", "D");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, "bad \xEF\xBF\xBD byte \xEF\xBF\xBD end");
    // One replacement per bad byte, not per broken sequence. E2 82 is a three-byte character cut
    // short, and its two bytes become two U+FFFD.
    EXPECT_EQ(back->books[0].c[0][0], "v\xEF\xBF\xBD\xEF\xBF\xBD");
}

// --- The folder of translations ----------------------------------------------

TEST(LibraryFolder, LoadsValidFilesAndSkipsTheRest) {
    // Ten ids come out of this folder: the seven built-in ones, "mybible", "imported" and "pairs".
    // Two files share each of "mybible" and "imported", and only one of each pair is kept. The
    // others are skipped for their content (65 books, a null verse, a byte-order mark), for a
    // built-in id, or for their name: the extension must be exactly ".json" in lower case.
    TempDir dir;
    dir.write("mybible.json", file_json("mybible", "Lower"));
    dir.write("MyBibleUpper.json", file_json("MyBible", "Upper"));
    dir.write("kjv.json", file_json("kjv", "Not the King James"));
    dir.write("noid1.json", R"({"books":)" + books_json(66) + "}");
    dir.write("noid2.json", R"({"name":"Second","books":)" + books_json(66) + "}");
    dir.write("upper.JSON", file_json("upperext", "Upper extension"));
    dir.write("short.json", R"({"id":"short","books":)" + books_json(65) + "}");
    dir.write("null.json", file_json("nullverse", "Null", R"({"n":"Genesis","c":[[null]]})"));
    dir.write("bom.json", "\xEF\xBB\xBF" + file_json("bom", "BOM"));
    dir.write("pairs.json", R"({"id":"pairs","name":"Pairs","extra":1,"books":)" +
                                books_json(66, R"(["Genesis",[["p"]]])") + "}");
    dir.write("notes.txt", file_json("txt", "Text"));
    // The standard path type treats a leading dot as part of the stem, so this file name has no
    // extension at all.
    dir.write(".json", file_json("hidden", "Hidden"));
    fs::create_directory(dir.path / "folder.json");
    // A named pipe has a fitting name but is not a regular file. Opening one for reading normally
    // blocks until a writer appears, so a loader that tried would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.json").c_str(), 0600), 0);

    // Which of the two "mybible" files the listing gives first decides which is loaded.
    std::string first_mybible;
    // Directory order is unspecified, so the test lists the folder itself and expects the library
    // to meet the files in the same order. Write nothing to the folder between this loop and the
    // construction below, or the two orders may differ.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        const auto name = entry.path().filename().string();
        if (first_mybible.empty() && (name == "mybible.json" || name == "MyBibleUpper.json")) first_mybible = name;
    }

    BibleLibrary library(dir.path);
    const auto list = library.list_translations();
    std::vector<std::string> ids;
    for (const auto& info : list) ids.push_back(info.id);
    EXPECT_THAT(ids, testing::UnorderedElementsAre("kjv", "asv", "web", "bbe", "bsb", "lsv", "fbv", "mybible",
                                                   "imported", "pairs"));
    // The built-in translations must lead in table order. The comparison above ignores order
    // because the rest follow the directory's.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 7),
              (std::vector<std::string>{"kjv", "asv", "web", "bbe", "bsb", "lsv", "fbv"}));
    // The built-in name shows that kjv.json did not take over the entry that shares its id.
    EXPECT_EQ(list[0].name, "King James Version");
    EXPECT_EQ(find_info(list, "mybible")->name, first_mybible == "mybible.json" ? "Lower" : "Upper");
    // The no-id files: whichever came first is "imported"; both default or
    // carry their own name.
    EXPECT_THAT(find_info(list, "imported")->name, testing::AnyOf("Imported", "Second"));
    library.with_translations([](const std::vector<Translation>& translations) {
        for (const Translation& t : translations) {
            // The place of "pairs" depends on directory order, so it is found by id. Its first
            // book is written as a pair and the others as objects, which may be mixed within one
            // file.
            if (t.id == "pairs") {
                EXPECT_EQ(t.books[0].c, (std::vector<std::vector<tolvi::VerseText>>{{"p"}}));
            }
        }
    });
}

TEST(LibraryFolder, CreatesAMissingFolder) {
    TempDir dir;
    // Two levels are missing, so the library has to create the parent as well as the folder
    // itself.
    const fs::path folder = dir.path / "a" / "translations";
    BibleLibrary library(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(library.list_translations().size(), 7u);
}

TEST(LibraryFolder, AFolderThatCannotBeMadeGivesTheBuiltInsAlone) {
    TempDir dir;
    // A plain file where a parent folder would have to be makes creation fail whatever the user's
    // permissions, so the test also holds when run as root.
    dir.write("file", "x");
    BibleLibrary library(dir.path / "file" / "translations");
    EXPECT_EQ(library.list_translations().size(), 7u);
}

// --- Alias index and book words -------------------------------------------------

TEST(AliasIndex, OrderAndCounts) {
    const auto& index = builtin_library().aliases();
    ASSERT_EQ(index.size(), 243u);
    std::size_t by_words[4] = {};
    // Clamping to 3 keeps the index inside the four counters; the last one stands for three words
    // or more. The template argument is spelled out because size() and the literal 3 have
    // different types.
    for (const auto& entry : index) by_words[std::min<std::size_t>(entry.words.size(), 3)]++;
    // The three counts make up the whole index: 2 + 85 + 156 = 243.
    EXPECT_EQ(by_words[3], 2u);
    EXPECT_EQ(by_words[2], 85u);
    EXPECT_EQ(by_words[1], 156u);
    using W = std::vector<std::string>;
    // Longer aliases come first, so a search that takes the first match finds "song of solomon"
    // before the one-word "song". The counts fix where each group starts: three-word entries at 0,
    // two-word ones at 2, and one-word ones at 2 + 85 = 87.
    EXPECT_EQ(index[0].words, (W{"song", "of", "solomon"}));
    EXPECT_EQ(index[0].book, 21);
    EXPECT_EQ(index[1].words, (W{"song", "of", "songs"}));
    EXPECT_EQ(index[2].words, (W{"1", "samuel"}));
    EXPECT_EQ(index[2].book, 8);
    EXPECT_EQ(index[3].words, (W{"first", "samuel"}));
    EXPECT_EQ(index[87].words, (W{"genesis"}));
    EXPECT_EQ(index[240].words, (W{"revelation"}));
    EXPECT_EQ(index[241].words, (W{"rev"}));
    EXPECT_EQ(index[242].words, (W{"revelations"}));
    EXPECT_EQ(index[242].book, 65);
    // Within one word count, entries keep book order.
    for (std::size_t i = 1; i < index.size(); ++i) {
        // The book number falls back at each change of word count, as from the last two-word entry
        // to "genesis", so only neighbours with equal counts are compared.
        if (index[i].words.size() == index[i - 1].words.size()) {
            EXPECT_GE(index[i].book, index[i - 1].book) << i;
        }
    }
    // The table keeps one list per book in its own order, long and short aliases mixed. The index
    // takes these same aliases and regroups them by word count.
    EXPECT_EQ(tolvi::book_aliases(21),
              (std::vector<std::string_view>{"song of solomon", "song of songs", "songs", "sos", "canticles", "song"}));
    // 66 is one past the last book; the answer is an empty list and not an error.
    EXPECT_TRUE(tolvi::book_aliases(66).empty());
}

TEST(AliasIndex, BookWords) {
    const auto& words = builtin_library().book_words();
    // The distinct words of more than three bytes taken from the aliases, in order of first
    // appearance. "gen" and "rev" are too short to be kept, which is why "revelation" is directly
    // followed by "revelations" although "rev" stands between them in the index.
    ASSERT_EQ(words.size(), 97u);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 6),
              (std::vector<std::string>{"genesis", "exodus", "leviticus", "numbers", "deuteronomy", "deut"}));
    EXPECT_EQ(std::vector<std::string>(words.end() - 3, words.end()),
              (std::vector<std::string>{"jude", "revelation", "revelations"}));
    for (const auto& w : words) {
        EXPECT_GT(w.size(), 3u);
        // A word used by several aliases, such as "song", must still be listed once.
        EXPECT_EQ(std::count(words.begin(), words.end(), w), 1) << w;
    }
    EXPECT_THAT(words, testing::Not(testing::Contains("gen")));
    EXPECT_THAT(words, testing::Contains("song"));
}

// --- Finding, adding, updating, removing ------------------------------------------

TEST(LibraryOperations, TranslationIndex) {
    const BibleLibrary& library = builtin_library();
    // There is no "not found" result: an absent, empty or unknown id gives 0, the first
    // translation. A caller that has to tell these apart must check the id itself.
    EXPECT_EQ(library.translation_index(std::nullopt), 0u);
    EXPECT_EQ(library.translation_index(""), 0u);
    EXPECT_EQ(library.translation_index("asv"), 1u);
    EXPECT_EQ(library.translation_index("fbv"), 6u);
    // This gives 0 with or without case folding, since 0 is also the fallback. The upper-case
    // "ASV" below is what tells the two apart.
    EXPECT_EQ(library.translation_index("KJV"), 0u);
    EXPECT_EQ(library.translation_index("ASV"), 0u);  // no case folding
    EXPECT_EQ(library.translation_index("xyz"), 0u);
}

TEST(LibraryOperations, AddReplacesInPlaceOrAppends) {
    BibleLibrary library;
    // The result is a variant: a message on failure, or the id and name of what was stored. A
    // refused text must leave the library as it was, which the count below checks.
    auto bad = library.add_translation_json(R"({"books":[]})");
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad),
              "Not a valid translation file: expected {\"id\", \"name\", \"books\"} with 66 books.");
    EXPECT_EQ(library.list_translations().size(), 7u);

    // The id is lower-cased before it is looked up, so "ASV" finds the built-in "asv" and takes
    // its place in the list instead of being appended.
    auto asv = library.add_translation_json(file_json("ASV", "My ASV"));
    ASSERT_TRUE(std::holds_alternative<tolvi::ImportedTranslation>(asv));
    EXPECT_EQ(std::get<tolvi::ImportedTranslation>(asv).id, "asv");
    EXPECT_EQ(std::get<tolvi::ImportedTranslation>(asv).name, "My ASV");
    auto list = library.list_translations();
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[1].name, "My ASV");
    // The flag follows the id and not the origin of the text: a replaced built-in translation
    // still counts as bundled.
    EXPECT_TRUE(list[1].bundled);
    EXPECT_EQ(list[1].abbrev, "ASV");  // none of its own: the table's

    auto added = library.add_translation_json(R"({"books":)" + books_json(66) + "}");
    ASSERT_TRUE(std::holds_alternative<tolvi::ImportedTranslation>(added));
    EXPECT_EQ(std::get<tolvi::ImportedTranslation>(added).id, "imported");
    EXPECT_EQ(std::get<tolvi::ImportedTranslation>(added).name, "Imported");
    // `list` is a copy made earlier, so it has to be fetched again to show the addition.
    list = library.list_translations();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[7].id, "imported");
    EXPECT_FALSE(list[7].bundled);
    // The alias index stays as it was built.
    EXPECT_EQ(library.aliases().size(), 243u);
}

TEST(LibraryOperations, UpdateTrimsCutsAndRefusesBuiltIns) {
    BibleLibrary library;
    ASSERT_TRUE(std::holds_alternative<tolvi::ImportedTranslation>(
        library.add_translation_json(file_json("mine", "Old name"))));
    // An empty result means refused, and it is the same for a built-in id as for one that does not
    // exist.
    EXPECT_FALSE(library.update_translation_info("kjv", "n", "a", "e", "c").has_value());
    EXPECT_FALSE(library.update_translation_info("nothere", "n", "a", "e", "c").has_value());

    struct Case {
        std::string name, abbrev, edition, copyright;
        std::string want_name, want_abbrev, want_edition, want_copyright;
    };
    // "é" takes two bytes, so these strings show that limits count characters and not bytes: a
    // name cut to 80 keeps 160 bytes.
    std::string e100, e80;
    for (int i = 0; i < 100; ++i) e100 += "é";
    for (int i = 0; i < 80; ++i) e80 += "é";
    const std::vector<Case> cases = {
        {"   ", "  X  ", "", "", "Old name", "X", "", ""},
        {"\xC2\xA0\xE2\x80\x83New\xE3\x80\x80", "ABCDEFGHIJKLM", " 1912 ", std::string(700, 'c'), "New",
         "ABCDEFGHIJKL", "1912", std::string(600, 'c')},
        {e100, "", std::string(130, 'e'), "", e80, "", std::string(120, 'e'), ""},
        {"", "ΑΒΓΔΕΖΗΘΙΚΛΜΝ", "", "", e80, "ΑΒΓΔΕΖΗΘΙΚΛΜ", "", ""},
    };
    for (const Case& c : cases) {
        auto text = library.update_translation_info("mine", c.name, c.abbrev, c.edition, c.copyright);
        ASSERT_TRUE(text.has_value());
        const auto list = library.list_translations();
        const auto* info = find_info(list, "mine");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, c.want_name);
        EXPECT_EQ(info->edition, c.want_edition);
        EXPECT_EQ(info->copyright, c.want_copyright);
        // The abbreviation is checked on the stored translation because the list replaces an empty
        // one with a derived one, which would hide that the field was cleared.
        library.with_translations([&](const std::vector<Translation>& translations) {
            // "mine" was added last and updating does not move it, so it is still at the back.
            const Translation& t = translations.back();
            EXPECT_EQ(t.abbrev, c.want_abbrev);
            // A successful update returns the translation's complete JSON after the change, so a
            // caller can save it without a second lookup.
            EXPECT_EQ(*text, t.to_json());
        });
    }
}

TEST(LibraryOperations, Remove) {
    BibleLibrary library;
    ASSERT_TRUE(std::holds_alternative<tolvi::ImportedTranslation>(
        library.add_translation_json(file_json("mine", "Mine"))));
    EXPECT_FALSE(library.remove_translation("kjv"));
    EXPECT_FALSE(library.remove_translation("nothere"));
    EXPECT_TRUE(library.remove_translation("mine"));
    // The first removal succeeded, so the id is now unknown and the same call gives false.
    EXPECT_FALSE(library.remove_translation("mine"));
    EXPECT_EQ(library.list_translations().size(), 7u);
    // A built-in id stays even when an added text has replaced it.
    ASSERT_TRUE(std::holds_alternative<tolvi::ImportedTranslation>(
        library.add_translation_json(file_json("web", "Other WEB"))));
    EXPECT_FALSE(library.remove_translation("web"));
    // Updates follow the same rule as removal: what counts is that the id is a built-in one, not
    // whose text is stored under it.
    EXPECT_FALSE(library.update_translation_info("web", "n", "", "", "").has_value());
}

TEST(LibraryOperations, DerivedAbbreviations) {
    struct Case {
        std::string id, name, want;
    };
    // Trailing "-imported" parts are taken off the id first, repeatedly if need be. What is left
    // is upper-cased if it has at least two letters and no more than 6 bytes: "luther" has 6 and
    // gives LUTHER, "lutherbibel" has 11 and does not. Otherwise the first character of each word
    // in the name is used if it is a letter or digit, so "Luther Bibel 1912" gives LB1 and a word
    // opening with « adds nothing. A name without such initials is shown itself. The byte limit
    // applies before upper-casing, so "ßb" may grow to SSB.
    const std::vector<Case> cases = {
        {"luther-imported", "Luther Bibel 1912", "LUTHER"},
        {"lutherbibel-imported", "Luther Bibel 1912", "LB1"},
        {"de-imported", "Luther Bibel 1912", "DE"},
        {"kjv-imported", "King James", "KJV"},
        {"abc-imported-imported", "x", "ABC"},
        {"my-long-id", "My Bible 2024", "MB2"},
        {"my-long-id", "", ""},
        {"x-imported", "", ""},
        {"ab-imported", "", "AB"},
        {"longer-id", "«Ökumenische»  Übersetzung\u3000neu", "ÜN"},
        {"longer-id", "-- ..", "-- .."},
        {"äb", "Name", "ÄB"},
        {"straße", "Name", "N"},  // 7 bytes: too long for the id form
        {"ßb", "Name", "SSB"},
        {"библия", "Name", "N"},  // 12 bytes
        {"βί", "Name", "ΒΊ"},
    };
    BibleLibrary library;
    // One library takes the rows in turn. An id that comes again, such as "my-long-id", replaces
    // the earlier text, so the entry found is that of the current row.
    for (const Case& c : cases) {
        const std::string text = R"({"id":")" + c.id + R"(","name":")" + c.name + R"(","books":)" + books_json(66) + "}";
        ASSERT_TRUE(std::holds_alternative<tolvi::ImportedTranslation>(library.add_translation_json(text))) << c.id;
        const auto list = library.list_translations();
        // Looks up the id as written in the row, which works because the rows hold lower-case ids;
        // the library would have lower-cased anything else.
        const auto* info = find_info(list, c.id);
        ASSERT_NE(info, nullptr) << c.id;
        EXPECT_EQ(info->abbrev, c.want) << c.id << " / " << c.name;
        EXPECT_EQ(info->edition, "");
        EXPECT_EQ(info->copyright, "");
        EXPECT_FALSE(info->bundled);
    }
}

TEST(LibraryOperations, OwnFieldsWinOverTheTable) {
    BibleLibrary library;
    (void)library.add_translation_json(
        R"({"id":"kjv","abbrev":"AV","edition":"1611","copyright":"Mine","books":)" + books_json(66) + "}");
    const auto list = library.list_translations();
    // The name does not fall back to the table as the other fields do: parsing has already filled
    // in the default "Imported" for a file without one.
    EXPECT_EQ(list[0].name, "Imported");
    EXPECT_EQ(list[0].abbrev, "AV");
    EXPECT_EQ(list[0].edition, "1611");
    EXPECT_EQ(list[0].copyright, "Mine");
    EXPECT_TRUE(list[0].bundled);
}

TEST(LibraryOperations, CheckTranslationId) {
    // Accepted are 1 to 40 ASCII letters of either case, digits and hyphens. Dots and slashes are
    // refused, so an accepted id cannot name another folder when used in a path.
    const std::pair<std::string, bool> cases[] = {
        {"kjv", true},          {"My-Bible-2", true},  {std::string(40, 'a'), true}, {"-", true},
        {"", false},            {std::string(41, 'a'), false}, {"a b", false},      {"a_b", false},
        {"a.b", false},         {"../x", false},       {"é", false},                {"a/b", false},
    };
    for (const auto& [id, ok] : cases) {
        // The result is the error message, so an empty optional means that the id is good.
        const auto result = tolvi::check_translation_id(id);
        if (ok) {
            EXPECT_FALSE(result.has_value()) << id;
        } else {
            // Comparing with a whole optional makes an unexpectedly empty result an ordinary
            // failure, where dereferencing it would be undefined.
            EXPECT_EQ(result, std::optional<std::string>("bad translation id")) << id;
        }
    }
}

// --- Import builders -------------------------------------------------------------

TEST(ImportBuilders, PutVerse) {
    // Books are numbered from 0 here, chapters and verses from 1 to 200. The five calls below each
    // step just outside one of these limits and must be ignored, leaving the grid without a single
    // chapter.
    tolvi::BookGrid grid;
    tolvi::put_verse(grid, 0, 0, 1, "no");
    tolvi::put_verse(grid, 0, 201, 1, "no");
    tolvi::put_verse(grid, 0, 1, 0, "no");
    tolvi::put_verse(grid, 0, 1, 201, "no");
    tolvi::put_verse(grid, 66, 1, 1, "no");
    for (const auto& book : grid) EXPECT_TRUE(book.empty());

    tolvi::put_verse(grid, 1, 3, 2, "  two \t words\u00A0and\n\u3000more  ");
    // The grid grows as far as the verse needs: chapter 3, verse 2 creates two empty chapters
    // before it and one empty verse, so positions keep matching the printed numbers.
    ASSERT_EQ(grid[1].size(), 3u);
    EXPECT_TRUE(grid[1][0].empty());
    EXPECT_TRUE(grid[1][1].empty());
    EXPECT_EQ(grid[1][2], (std::vector<std::string>{"", "two words and more"}));
    // A second text for the same verse replaces the first. The next call has nothing but white
    // space, and verse 1 stays the empty placeholder it was.
    tolvi::put_verse(grid, 1, 3, 2, "later");
    tolvi::put_verse(grid, 1, 3, 1, "   ");
    // The highest place allowed, showing that both limits are inclusive. Chapters 4 to 199 are
    // filled in as empty ones.
    tolvi::put_verse(grid, 1, 200, 200, "last");
    EXPECT_EQ(grid[1][2], (std::vector<std::string>{"", "later"}));
    EXPECT_EQ(grid[1].size(), 200u);
    EXPECT_EQ(grid[1][199].size(), 200u);
    tolvi::put_verse(grid, 2, 1, 1, "bad \xFF byte");
    EXPECT_EQ(grid[2][0][0], "bad \xEF\xBF\xBD byte");

    // The grid is handed over by move and must not be read after this line.
    const auto books = tolvi::assemble_books(std::move(grid));
    ASSERT_EQ(books.size(), 66u);
    for (std::size_t b = 0; b < 66; ++b) EXPECT_EQ(books[b].n, tolvi::kCanonicalBookNames[b]);
    // A book that received no verses is still present under its name, with no chapters. The result
    // therefore always has 66 books, as the file format requires.
    EXPECT_TRUE(books[0].c.empty());
    EXPECT_EQ(books[1].c.size(), 200u);
    EXPECT_EQ(books[1].c[2][1], "later");
}

TEST(ImportBuilders, JsonNumber) {
    using nlohmann::json;
    // A value counts if it is a non-negative integer, or a string that after trimming is at most
    // one plus sign followed by ASCII digits. 3.0 is refused although whole, because JSON floats
    // are a separate type. The largest 64-bit value, 18446744073709551615, is accepted, and one
    // more gives nothing instead of wrapping to 0. One string is written in two pieces because
    // \xA0 followed by 12 would be read as a single longer escape.
    const std::pair<json, std::optional<std::uint64_t>> cases[] = {
        {json(5), 5},
        {json(0), 0},
        {json(std::uint64_t{18446744073709551615u}), std::uint64_t{18446744073709551615u}},
        {json(-1), std::nullopt},
        {json(2.5), std::nullopt},
        {json(3.0), std::nullopt},
        {json(" 42 "), 42},
        {json("+7"), 7},
        {json("007"), 7},
        {json("\xC2\xA0" "12\xE2\x80\x83"), 12},
        {json("+"), std::nullopt},
        {json(""), std::nullopt},
        {json("  "), std::nullopt},
        {json("-3"), std::nullopt},
        {json("++1"), std::nullopt},
        {json("+ 1"), std::nullopt},
        {json("1a"), std::nullopt},
        {json("1.0"), std::nullopt},
        {json("١٢"), std::nullopt},  // Arabic-Indic digits are not ASCII digits
        {json("18446744073709551615"), std::uint64_t{18446744073709551615u}},
        {json("18446744073709551616"), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
        {json::array({1}), std::nullopt},
        {json::object({{"a", 1}}), std::nullopt},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(tolvi::json_number(value), want) << value.dump();
}

// --- Serialised forms --------------------------------------------------------------

TEST(Serialisation, KeyOrders) {
    tolvi::VerseHit hit;
    hit.label = "John 3:16";
    hit.text = "For God";
    hit.reference = tolvi::BibleRef{42, 3, 16, std::nullopt};
    hit.translation = "King James Version";
    // Set so that the output can show its absence: the position is used inside the program and is
    // not part of the written form.
    hit.position = 7;
    EXPECT_EQ(nlohmann::ordered_json(hit).dump(),
              R"({"label":"John 3:16","text":"For God","reference":{"book":42,"chapter":3,"verse":16,"end_verse":null},"translation":"King James Version"})");
    // An unset verse is written as null and its key is kept, so readers can count on the same four
    // keys for a chapter as for a verse.
    hit.reference = tolvi::BibleRef{42, 3, std::nullopt, std::nullopt};
    EXPECT_EQ(nlohmann::ordered_json(*hit.reference).dump(), R"({"book":42,"chapter":3,"verse":null,"end_verse":null})");
    // With no reference at all, the key holds a single null and not an object full of nulls.
    hit.reference.reset();
    EXPECT_EQ(nlohmann::ordered_json(hit).dump(),
              R"({"label":"John 3:16","text":"For God","reference":null,"translation":"King James Version"})");
    EXPECT_EQ(nlohmann::ordered_json(tolvi::BibleRef{1, 2, 3, 5}).dump(),
              R"({"book":1,"chapter":2,"verse":3,"end_verse":5})");
    EXPECT_EQ(nlohmann::ordered_json(tolvi::TranslationInfo{"a", "B", "C", "D", "E", true}).dump(),
              R"({"id":"a","name":"B","abbrev":"C","edition":"D","copyright":"E","bundled":true})");
    EXPECT_EQ(nlohmann::ordered_json(tolvi::BookEntry{"Genesis", {31, 25}}).dump(),
              R"({"name":"Genesis","chapters":[31,25]})");
    EXPECT_EQ(nlohmann::ordered_json(tolvi::ImportedTranslation{"x", "Y"}).dump(), R"({"id":"x","name":"Y"})");
    EXPECT_EQ(nlohmann::ordered_json(std::vector<tolvi::BookEntry>{{"Jude", {25}}}).dump(),
              R"([{"name":"Jude","chapters":[25]}])");
}

// --- The process-wide library ------------------------------------------------------

TEST(ProcessLibrary, FirstStoredWins) {
    // Whatever built it first, every caller gets the same library.
    std::vector<BibleLibrary*> seen(4, nullptr);
    // Several threads ask at once, so that if the library has not been built yet they compete to
    // build it.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it. Each thread writes only
        // its own element of a vector whose size is already fixed, so no lock is needed.
        threads.emplace_back([&seen, i] { seen[i] = &tolvi::bible_library(); });
    }
    // Joining comes before the comparison: it makes the threads' writes visible here, and a thread
    // object destroyed while still joinable would end the program.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);

    // A later initialisation with a folder changes nothing.
    TempDir dir;
    dir.write("late.json", file_json("late", "Late"));
    // The calls above have already settled which library the process uses, so this folder is not
    // taken up. To have an effect, initialisation must come before the first use.
    tolvi::init_bible_library(dir.path);
    EXPECT_EQ(&tolvi::bible_library(), seen[0]);
    // Only the comparison with null is made, within this one expression, so it does not matter
    // that the list may be gone afterwards.
    EXPECT_EQ(find_info(tolvi::bible_library().list_translations(), "late"), nullptr);
}

// --- Unicode helpers -----------------------------------------------------------------

TEST(UnicodeHelpers, CaseMapping) {
    // A capital sigma becomes ς at the end of a word and σ elsewhere, so the mapping has to look
    // at neighbouring letters and cannot go character by character. The title-case digraph ǅ is
    // lowered like a capital, and a bad byte comes out as U+FFFD.
    const std::pair<std::string, std::string> lower[] = {
        {"ABC-xyz-09", "abc-xyz-09"},
        {"ÀÉÎÕÜÇÑØÅÆÞ", "àéîõüçñøåæþ"},
        {"ŁĘŚĆŻŹŃŐŰĞŞ", "łęśćżźńőűğş"},
        {"ΣΟΦΙΑ ΟΔΟΣ", "σοφια οδος"},  // final sigma
        {"ЁЛКА ЇЖАК", "ёлка їжак"},
        {"ǅ", "ǆ"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [in, want] : lower) EXPECT_EQ(tolvi::unicode::to_lower(in), want) << in;
    // One character may become two: ß gives SS and the ligature ﬁ gives FI. Callers cannot assume
    // that the result has as many characters as the input.
    EXPECT_EQ(tolvi::unicode::to_upper("straße ﬁ äö"), "STRASSE FI ÄÖ");
    EXPECT_EQ(tolvi::unicode::to_upper("σοφία"), "ΣΟΦΊΑ");
}

TEST(UnicodeHelpers, WhiteSpaceIsTheUnicodeProperty) {
    // Goes through the complete code space instead of samples, so a single wrong entry in the
    // white-space test cannot go unnoticed.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and cannot occur in valid UTF-8, so they are left out.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // libunistring is the reference. The fatal form stops at the first difference, where a
        // wrong range could otherwise print thousands of failures.
        ASSERT_EQ(tolvi::unicode::is_white_space(c), uc_is_property_white_space(c))
            << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(tolvi::unicode::trim("\t\u00A0 a b \u2003\n"), "a b");
    EXPECT_EQ(tolvi::unicode::trim(" \u3000 "), "");
    // The four characters take 1 + 2 + 3 + 4 = 10 bytes, one of each UTF-8 length, so cutting by
    // bytes would give a different answer.
    EXPECT_EQ(tolvi::unicode::first_scalars("aé✝𝄞b", 4), "aé✝𝄞");
    EXPECT_EQ(tolvi::unicode::first_scalars("ab", 5), "ab");
    EXPECT_TRUE(tolvi::unicode::is_alphanumeric(U'Ö'));
    // Digits of other scripts count as numbers here, unlike in json_number, which takes ASCII
    // digits only. The Roman numeral below passes as well, being a number that is not a decimal
    // digit.
    EXPECT_TRUE(tolvi::unicode::is_alphanumeric(U'٣'));
    EXPECT_TRUE(tolvi::unicode::is_alphanumeric(U'Ⅻ'));
    EXPECT_FALSE(tolvi::unicode::is_alphanumeric(U'«'));
    EXPECT_FALSE(tolvi::unicode::is_alphanumeric(U'-'));
}
