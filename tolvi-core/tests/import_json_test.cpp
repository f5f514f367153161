/*
 * Checks how Bible files in several JSON and XML layouts become translations, and how importing
 * one changes the library and the disk. The first tests cover the pure steps: deriving a name and
 * id from the file name, recognising book names, and turning JSON text into books, chapters and
 * verses. They mostly build a document with small helpers, dump it to text and compare the parsed
 * chapters. The later tests use a fixture around import_translation, whose result is either the
 * imported id and name or an error string. They share one library, so imports stay visible from
 * test to test, while each test writes below a temporary folder of its own.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "builtin_files.hpp"
#include "tolvi/import.hpp"
#include "tolvi/scripture.hpp"

namespace tolvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Chapters = std::vector<std::vector<tolvi::VerseText>>;

// Zero-based positions in Translation::books. The "book" numbers in verse records start at 1, so
// John is 42 here but 43 in a record.
constexpr std::size_t kGenesis = 0, kPsalms = 18, kJohn = 42;

// A book map of the first `books` canonical books, one verse each.
json book_map(std::size_t books) {
    // The keys are strings even where they look like numbers, because operator[] on an empty json
    // value creates a nested object. The default json object type sorts its keys, so the dumped
    // text lists books alphabetically, not in canonical order.
    json doc = json::object();
    for (std::size_t b = 0; b < books; ++b) doc[std::string(kCanonicalBookNames[b])]["1"]["1"] = "v";
    return doc;
}

// One chapter holding the verse "v".
json one_chapter() { return json::parse(R"([["v"]])"); }

// An item of the "books" list layout. It carries its canonical name, so its place in the list does
// not decide which book it fills.
json entry(std::size_t book) {
    json e = json::object();
    e["name"] = kCanonicalBookNames[book];
    e["chapters"] = one_chapter();
    return e;
}

// A book counts once it has a chapter entry, even if the verses in it are empty strings.
std::size_t books_with_chapters(const Translation& t) {
    std::size_t n = 0;
    for (const auto& b : t.books) n += b.c.empty() ? 0 : 1;
    return n;
}

// Dumps the document to text first, so layout detection and parsing run as they would for a real
// file. It also expects that the result was not recognised as the program's own translation
// format; tests for that format call import_bible_file directly.
std::optional<Translation> import_json(const json& doc, std::string_view stem = "test") {
    auto bible = import_bible_file(doc.dump(), stem);
    if (!bible) return std::nullopt;
    EXPECT_FALSE(bible->translation_file);
    return bible->translation;
}

TEST(ImportJson, FileStem) {
    // Both slash and backslash separate folders. Only the last extension goes, so "my.bible.json"
    // keeps "my.bible", and a leading dot does not start an extension, so ".json" stays whole.
    // Where no usable name is left, as for "", ".." or no file name, the stem is "imported".
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"KJV-Bible.json", "KJV-Bible"},
        {"my.bible.json", "my.bible"},
        {".json", ".json"},
        {"C:\\Users\\Ann\\Bibles\\Luther.xml", "Luther"},
        {"/home/ann/bibles/web.json", "web"},
        {"noextension", "noextension"},
        {"trailing.", "trailing"},
        {"dir/", "dir"},
        {"dir/..", "imported"},
        {"", "imported"},
        {std::nullopt, "imported"},
    };
    for (const auto& [filename, stem] : cases) EXPECT_EQ(file_stem(filename), stem) << filename.value_or("(none)");
}

TEST(ImportJson, NameAndIdFromStem) {
    // Underscores and hyphens become spaces in the name, and the word "bible" is dropped wherever
    // it stands. If nothing would remain, the stem is kept as it is, as with "bible" and "___".
    // The id keeps lower-case letters and digits, cut to 24 characters: "Holy Scriptures Revised
    // Standard..." ends inside "standard" as "holyscripturesrevisedsta". "KJV" gets the suffix
    // "-imported", which keeps it apart from the built-in id "kjv".
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"KJV-Bible", "KJV", "kjv-imported"},
        {"world_english_bible", "world english", "worldenglish"},
        {"Revised-Version_1885", "Revised Version 1885", "revisedversion1885"},
        {"Good_News-Bible-2nd_ed", "Good News 2nd ed", "goodnews2nded"},
        {"bible", "bible", "bible"},
        {"BIBLE_json", "BIBLE_json", "biblejson"},
        {"Holy Scriptures Revised Standard Edition 2020", "Holy Scriptures Revised Standard Edition 2020",
         "holyscripturesrevisedsta"},
        {"___", "___", "imported"},
        {"imported", "imported", "imported"},
        {"Biblia Reina-Valera", "Biblia Reina Valera", "bibliareinavalera"},
    };
    for (const auto& [stem, name, id] : cases) {
        auto d = name_from_stem(stem);
        EXPECT_EQ(d.name, name) << stem;
        EXPECT_EQ(d.id, id) << stem;
    }
}

TEST(ImportJson, BookNames) {
    // Case and surrounding spaces do not matter, and the number of a book may be a digit, a Roman
    // numeral or a word. Abbreviations such as "Gen" and "Jn" are not accepted. "name" must give
    // no book, since that key can stand beside the books in a book map.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"Genesis", 0},      {"GENESIS", 0},        {" 1 Samuel ", 8},  {"1samuel", 8},
        {"I Samuel", 8},     {"First Samuel", 8},   {"III John", 63},    {"II Kings", 11},
        {"Song of Songs", 21}, {"Canticles", 21},   {"Psalm", 18},       {"Qoheleth", 20},
        {"Revelation of John", 65}, {"The Revelation", 65}, {"Apocalypse", 65}, {"Isaiah", 22},
        {"Gen", std::nullopt}, {"Jn", std::nullopt}, {"1 Sam", std::nullopt}, {"name", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, book] : cases) EXPECT_EQ(book_index_from_name(name), book) << name;
}

TEST(ImportJson, BookMapNeedsTwentyKeysAndTwentySevenBooks) {
    EXPECT_FALSE(import_json(book_map(19)));
    // 26 books pass the limit of twenty keys but miss the 27 books needed, so this case tests the
    // second limit; 19 fails the first.
    EXPECT_FALSE(import_json(book_map(26)));
    EXPECT_FALSE(import_json(json{{"Genesis", {{"1", {{"1", "In the beginning"}}}}}}));
    auto t = import_json(book_map(27), "KJV-Bible");
    ASSERT_TRUE(t);
    EXPECT_EQ(books_with_chapters(*t), 27u);
    EXPECT_EQ(t->name, "KJV");
    EXPECT_EQ(t->id, "kjv-imported");
    // Absent books still have an entry without chapters, so index 65 is valid and positions stay
    // canonical.
    EXPECT_TRUE(t->books[65].c.empty());
    EXPECT_EQ(t->books[0].n, "Genesis");
}

TEST(ImportJson, BookMapChapterForms) {
    json doc = book_map(27);
    doc["name"] = "ignored in this layout";
    // In chapter 1 the number 5 is no text, so verse 2 becomes "" and "c" stays verse 3. "+2"
    // reads as chapter 2, where only verse 1 survives: 7 is not a string, "x" is not a number and
    // 201 is too far, so none of them pads the chapter. Chapters "0", "three" and "4" add nothing,
    // which leaves exactly two chapters.
    doc["Genesis"] = json::parse(R"({"1": ["a", 5, "c"], "+2": {"1": "x", "2": 7, "x": "y", "201": "far"},
                                     "0": ["zero"], "three": ["not a number"], "4": "not a chapter"})");
    doc["Psalm"] = json::parse(R"({"1": {"1": "from Psalm", "2": "only Psalm"}})");
    doc["Psalms"] = json::parse(R"({"1": {"1": "from Psalms"}})");
    // A book may also be an array of chapters, numbered by position from 1.
    doc["John"] = json::parse(R"([["j1", "j2"], ["k1"]])");
    auto t = import_json(doc, "plain");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "plain");
    EXPECT_EQ(t->books[kGenesis].c, (Chapters{{"a", "", "c"}, {"x"}}));
    // "Psalms" sorts after "Psalm", so its text wins where both give a verse.
    EXPECT_EQ(t->books[kPsalms].c, (Chapters{{"from Psalms", "only Psalm"}}));
    EXPECT_EQ(t->books[kJohn].c, (Chapters{{"j1", "j2"}, {"k1"}}));
}

TEST(ImportJson, VerseRecords) {
    json records = json::array();
    // Enough books to be accepted; the cases follow.
    for (int b = 1; b <= 27; ++b) records.push_back({{"book", b}, {"chapter", 1}, {"verse", 1}, {"text", "x"}});
    // The records fill only John 3. The dropped ones mostly aim at verse 6, 7 or 8, so accepting
    // one would lengthen the chapter past verse 5. The record with verse 5.0 aims at verse 5 and
    // would replace its text, but a fractional number type is not taken as a verse number.
    const std::vector<json> john = {
        {{"book", 43}, {"chapter", 3}, {"verse", 1}, {"text", "number"}},
        {{"book", "43"}, {"chapter", "3"}, {"verse", 2}, {"text", "string number"}},
        {{"book_name", "John"}, {"book", 1}, {"chapter", 3}, {"verse", "+5"}, {"text", "  name   and plus "}},
        {{"book", 0}, {"chapter", 3}, {"verse", 6}, {"text", "book 0"}},
        {{"book", 67}, {"chapter", 3}, {"verse", 6}, {"text", "book 67"}},
        {{"book", "Jn"}, {"chapter", 3}, {"verse", 6}, {"text", "abbreviation"}},
        {{"book", -1}, {"chapter", 3}, {"verse", 6}, {"text", "negative"}},
        {{"book", 43}, {"verse", 6}, {"text", "no chapter"}},
        {{"book", 43}, {"chapter", 3}, {"verse", 5.0}, {"text", "fraction"}},
        {{"book", 43}, {"chapter", 3}, {"verse", 7}, {"text", nullptr}},
        {{"book_name", "Jn"}, {"book", 43}, {"chapter", 3}, {"verse", 8}, {"text", "book_name wins"}},
        {{"book", 43}, {"chapter", 3}, {"verse", 2}, {"text", "later text"}},
    };
    for (const auto& r : john) records.push_back(r);
    auto t = import_json(records);
    ASSERT_TRUE(t);
    // Chapters 1 and 2 are empty because no record names them, and verses 3 and 4 are "" for the
    // same reason. Verse 2 holds the later of its two records. Verse 5 shows book_name beating
    // "book": 1, and runs of spaces reduced to one. An unknown book_name such as "Jn" does not
    // fall back to "book", so verse 8 is missing.
    EXPECT_EQ(t->books[kJohn].c, (Chapters{{}, {}, {"number", "later text", "", "", "name and plus"}}));
    EXPECT_EQ(t->name, "test");

    // The same flat records may sit under "books", which leaves room for a title beside them. The
    // title is trimmed before use.
    json wrapped = {{"translation", "  Luther 1912 "}, {"books", records}};
    auto named = import_json(wrapped, "x");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "Luther 1912");
    EXPECT_EQ(named->id, "x");  // the document's name does not change the id
}

TEST(ImportJson, DocumentName) {
    auto list = [] {
        json books = json::array();
        for (std::size_t b = 0; b < 27; ++b) books.push_back(entry(b));
        return books;
    };
    struct Case {
        json extra;
        std::string name;
    };
    // A "name" member decides by being present: when it is blank, null or a number, the name comes
    // from the file stem and "translation" is not consulted.
    const std::vector<Case> cases = {
        {{{"name", "My Bible"}, {"translation", "other"}}, "My Bible"},
        {{{"translation", "Translation Name"}}, "Translation Name"},
        {{{"name", "   "}, {"translation", "other"}}, "stem"},
        {{{"name", nullptr}, {"translation", "other"}}, "stem"},
        {{{"name", 12}}, "stem"},
    };
    for (const auto& c : cases) {
        json doc = c.extra;
        doc["books"] = list();
        auto t = import_json(doc, "stem");
        ASSERT_TRUE(t) << c.extra;
        EXPECT_EQ(t->name, c.name) << c.extra;
    }
}

TEST(ImportJson, BookListByNameOrPosition) {
    json unnamed = json::array();
    // With exactly 66 entries the position in the list can stand in for a missing or unknown name.
    for (int b = 0; b < 66; ++b) unnamed.push_back({{"chapters", one_chapter()}});
    unnamed[42]["name"] = "not a book";  // falls back to its position
    unnamed[0]["book"] = "Revelation";   // named: goes to Revelation, and Genesis stays empty
    auto all = import_json(unnamed);
    ASSERT_TRUE(all);
    // 66 entries fill 65 books, because entry 0 and entry 65 both land in Revelation.
    EXPECT_EQ(books_with_chapters(*all), 65u);
    EXPECT_TRUE(all->books[kGenesis].c.empty());
    EXPECT_EQ(all->books[kJohn].c, (Chapters{{"v"}}));

    json short_list = unnamed;
    short_list.erase(short_list.size() - 1);  // 65 entries: only named ones count
    // Entries 1 to 30 now have names, and entry 0 still names Revelation through "book", which
    // makes 31 books. The others, including "not a book" at 42, have no position to fall back on
    // and are dropped.
    for (int b = 1; b <= 30; ++b) short_list[b]["name"] = kCanonicalBookNames[b];
    auto some = import_json(short_list);
    ASSERT_TRUE(some);
    EXPECT_EQ(books_with_chapters(*some), 31u);
}

TEST(ImportJson, ChapterFormsOfBookList) {
    json books = json::array();
    for (std::size_t b = 0; b < 27; ++b) books.push_back(entry(b));
    // A chapter's own number beats its position, so the first item becomes chapter 3. The second
    // has none and becomes chapter 2, where "by position" is verse 2, "seven" is verse 7 and the
    // bare 4 adds nothing. The third item has no verses and leaves chapter 3 alone. The fourth is
    // chapter 4, where the unnumbered "no number" in second place does not displace "object
    // verse".
    books[0]["chapters"] = json::parse(R"([
        {"chapter": "3", "verses": ["a", "b"]},
        {"verses": [{"verse": 7, "text": "seven"}, {"text": "by position"}, 4]},
        {"text": "no verses member"},
        [{"verse": "2", "text": "object verse"}, {"text": "no number"}]
    ])");
    auto t = import_json(json{{"books", books}});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->books[kGenesis].c,
              (Chapters{{}, {"", "by position", "", "", "", "", "seven"}, {"a", "b"}, {"", "object verse"}}));
}

TEST(ImportJson, TranslationFileKeepsItsOwnFields) {
    // The stem differs from the file's own id and name, so using it by mistake would show in the
    // checks below.
    auto asv = import_bible_file(testing_files::builtin_file(1), "Some-File");
    ASSERT_TRUE(asv);
    EXPECT_TRUE(asv->translation_file);
    EXPECT_EQ(asv->translation.id, "asv");
    EXPECT_EQ(asv->translation.name, "American Standard Version");

    // KJV's text has no id or name: the ones derived from the file name apply.
    auto kjv = import_bible_file(testing_files::builtin_file(0), "KJV-Bible");
    ASSERT_TRUE(kjv);
    EXPECT_TRUE(kjv->translation_file);
    EXPECT_EQ(kjv->translation.id, "kjv-imported");
    EXPECT_EQ(kjv->translation.name, "KJV");
}

TEST(ImportJson, FormatRecognition) {
    const std::string doc = book_map(27).dump();
    // Repeated byte order marks and white space, including the Unicode em space, are skipped
    // before the JSON begins. After it, extra text makes the whole file invalid.
    EXPECT_TRUE(import_bible_file("\xEF\xBB\xBF\xEF\xBB\xBF \r\n\t\xE2\x80\x83" + doc, "s"));
    EXPECT_FALSE(import_bible_file(doc + " trailing", "s"));
    EXPECT_FALSE(import_bible_file("", "s"));
    EXPECT_FALSE(import_bible_file("{", "s"));
    EXPECT_FALSE(import_bible_file("[1, 2, 3]", "s"));
    EXPECT_FALSE(import_bible_file("{\"books\": {}}", "s"));
    // Invalid UTF-8 inside a verse.
    std::string bad = doc;
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it.
    bad.replace(bad.find("\"v\""), 3, "\"\xC3\x28\"");
    EXPECT_FALSE(import_bible_file(bad, "s"));
    std::string bad_file = testing_files::builtin_file(1);
    // Offset 3 is the "b" of "beginning". 0xFF never occurs in UTF-8, so this repeats the check
    // for the translation file format.
    bad_file[bad_file.find("In the beginning") + 3] = '\xFF';
    EXPECT_FALSE(import_bible_file(bad_file, "s"));
}

TEST(ImportJson, HostileSizesAreRefusedQuickly) {
    // The brackets are balanced, so this is well-formed JSON, refused for its depth. A parser that
    // recursed for each bracket could run out of stack here.
    std::string deep(100'000, '[');
    EXPECT_FALSE(import_bible_file(deep + std::string(100'000, ']'), "s"));
    // Flat but huge: 50 MB at two bytes a number is about 25 million values, which would take far
    // more memory as a tree than as text.
    std::string zeros = "[0";
    while (zeros.size() < 50'000'000) zeros += ",0,0,0,0,0,0,0,0";
    zeros += "]";
    EXPECT_FALSE(import_bible_file(zeros, "s"));
}

TEST(ImportJson, FiftyMegabyteBibleIsRead) {
    json doc = book_map(27);
    // 27 books of 95 verses at 20,000 bytes give 51.3 million bytes of text, just over the size
    // asserted below. Size alone must not cause a refusal.
    const std::string verse(20'000, 'w');
    for (std::size_t b = 0; b < 27; ++b) {
        json chapter = json::array();
        for (int v = 0; v < 95; ++v) chapter.push_back(verse);
        doc[std::string(kCanonicalBookNames[b])] = {{"1", chapter}};
    }
    std::string text = doc.dump();
    ASSERT_GT(text.size(), 50'000'000u);
    auto t = import_bible_file(text, "big");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->translation.books[26].c[0].size(), 95u);
}

// --- The import command ------------------------------------------------------

class ImportCommand : public ::testing::Test {
protected:
    // The library lives as long as the suite, so translations added by one test are still there in
    // the next. Tests therefore use ids of their own and compare counts before and after instead
    // of expecting a fixed total.
    static void SetUpTestSuite() { library_ = std::make_unique<BibleLibrary>(); }
    static void TearDownTestSuite() { library_.reset(); }

    void SetUp() override {
        // The process id and test name keep parallel runs apart. The folder is only cleared, not
        // created, so tests can check that an import creates it or leaves it absent.
        dir_ = fs::temp_directory_path() / ("tolvi-import-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode returns the bytes unchanged. A file that cannot be opened gives an empty string.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string fixture(const std::string& name) { return read(fs::path(TOLVI_FIXTURES) / "import" / name); }

    static std::unique_ptr<BibleLibrary> library_;
    fs::path dir_;
};
std::unique_ptr<BibleLibrary> ImportCommand::library_;

TEST_F(ImportCommand, WritesTheFileAndAddsTheTranslation) {
    fs::path folder = dir_ / "translations";  // missing: created
    auto r = import_translation(*library_, book_map(27).dump(), "KJV-Bible.json", folder);
    // The streamed message is evaluated only when the assertion fails, so std::get<std::string> is
    // not reached while the result holds the other type.
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<ImportedTranslation>(r).id, "kjv-imported");
    EXPECT_EQ(std::get<ImportedTranslation>(r).name, "KJV");

    std::string written = read(folder / "kjv-imported.json");
    // The id must come from the written text itself, because the call is given only "x" besides
    // it.
    auto back = Translation::from_json(written, "x", "x");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, "kjv-imported");
    EXPECT_EQ(back->books[0].c, (Chapters{{"v"}}));
    EXPECT_EQ(written.find('\n'), std::string::npos);  // compact

    auto ids = library_->list_translations();
    EXPECT_EQ(ids[0].id, "kjv");  // the built-in KJV is untouched
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const auto& i) { return i.id == "kjv-imported"; }), 1);

    // Importing again replaces it and overwrites the file.
    json changed = book_map(28);
    auto again = import_translation(*library_, changed.dump(), "KJV-Bible.json", folder);
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(again));
    ids = library_->list_translations();
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const auto& i) { return i.id == "kjv-imported"; }), 1);
    EXPECT_EQ(Translation::from_json(read(folder / "kjv-imported.json"), "x", "x")->books[27].c.size(), 1u);
}

// Two Bibles whose names agree in their first 40 letters: each keeps its own
// id and file, and importing one again still replaces only that one.
TEST_F(ImportCommand, LongNamesThatAgreeInTheirFirst40LettersDoNotReplaceEachOther) {
    fs::path folder = dir_ / "translations";
    // One book is enough in XML; the minimum of 27 books belongs to the JSON layouts.
    auto zefania = [](const std::string& name, const std::string& verse) {
        return "<XMLBIBLE biblename=\"" + name +
               "\"><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">" + verse +
               "</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
    };
    const std::string first = "The Holy Bible containing the Old and New Testaments, First Edition";
    const std::string second = "The Holy Bible containing the Old and New Testaments, Second Edition";
    auto a = import_translation(*library_, zefania(first, "one"), "a.xml", folder);
    auto b = import_translation(*library_, zefania(second, "two"), "b.xml", folder);
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(a));
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(b));
    const std::string id_a = std::get<ImportedTranslation>(a).id;
    const std::string id_b = std::get<ImportedTranslation>(b).id;
    EXPECT_NE(id_a, id_b);
    for (const std::string& id : {id_a, id_b}) {
        EXPECT_EQ(id.size(), 40u);
        // rfind with position 0 tests the prefix: 32 characters of the name in lower case without
        // spaces, then "-". The seven characters after it tell the two ids apart.
        EXPECT_EQ(id.rfind("theholybiblecontainingtheoldandn-", 0), 0u) << id;
        EXPECT_FALSE(check_translation_id(id).has_value()) << id;  // editable and removable
        EXPECT_TRUE(fs::exists(folder / (id + ".json"))) << id;
    }
    auto count = [&](const std::string& id) {
        auto ids = library_->list_translations();
        return std::count_if(ids.begin(), ids.end(), [&](const auto& i) { return i.id == id; });
    };
    EXPECT_EQ(count(id_a), 1);
    EXPECT_EQ(count(id_b), 1);
    // translation_index gives a position in the same order as list_translations. The stored name
    // is the full one; only the id is shortened.
    EXPECT_EQ(library_->list_translations()[library_->translation_index(id_a)].name, first);

    // The same Bible again: the same id, replacing only itself.
    const std::size_t before = library_->list_translations().size();
    // The file name differs from the first import, yet the id is the same, because here it derives
    // from the name inside the document.
    auto again = import_translation(*library_, zefania(first, "uno"), "a-again.xml", folder);
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(again));
    EXPECT_EQ(std::get<ImportedTranslation>(again).id, id_a);
    EXPECT_EQ(library_->list_translations().size(), before);
    EXPECT_EQ(Translation::from_json(read(folder / (id_a + ".json")), "x", "x")->books[0].c, (Chapters{{"uno"}}));
    EXPECT_EQ(Translation::from_json(read(folder / (id_b + ".json")), "x", "x")->books[0].c, (Chapters{{"two"}}));
}

TEST_F(ImportCommand, XmlFilesEndToEnd) {
    fs::path folder = dir_ / "translations";
    auto zefania = import_translation(*library_, fixture("zefania_segond.xml"), "segond.xml", folder);
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(zefania));
    EXPECT_EQ(std::get<ImportedTranslation>(zefania).id, "louissegond1910");
    EXPECT_TRUE(fs::exists(folder / "louissegond1910.json"));
    std::size_t index = library_->translation_index("louissegond1910");
    // Index 0 is also the answer for an unknown id, so a value other than 0 proves that the
    // translation was added.
    ASSERT_NE(index, 0u);
    // The book index starts at 0, chapter and verse at 1, so this is Genesis 1:1.
    auto hit = library_->verse_at("louissegond1910", 0, 1, 1);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, "Au commencement, Dieu créa les cieux et la terre.");

    auto osis = import_translation(*library_, fixture("osis_kjv.xml"), "kjv_osis.xml", folder);
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(osis));
    EXPECT_EQ(std::get<ImportedTranslation>(osis).id, "kjvosis");
}

TEST_F(ImportCommand, Refusals) {
    fs::path folder = dir_ / "translations";
    auto bad = import_translation(*library_, "not a bible", "x.txt", folder);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad), kImportFailedMessage);

    // A translation file's own id must be a safe file name.
    json file = json::parse(testing_files::builtin_file(2));
    // Joined to the folder, this id would name a file one level above it.
    file["id"] = "../library";
    auto escaping = import_translation(*library_, file.dump(), "web.json", folder);
    ASSERT_TRUE(std::holds_alternative<std::string>(escaping));
    EXPECT_EQ(std::get<std::string>(escaping), "bad translation id");
    // Neither refusal may leave a trace on disk, not even the folder, nor an entry in the library.
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_EQ(library_->translation_index("../library"), 0u);
}

TEST_F(ImportCommand, NoDataFolderOrUnwritableFileKeepsTheTranslationForThisRun) {
    // The folder argument can carry an error text in place of a path, and that text comes back as
    // the result. The nonzero index shows that the translation was still added in memory, so an
    // error string does not mean that nothing changed.
    auto no_folder = import_translation(*library_, book_map(27).dump(), "nofolder.json",
                                        TranslationsFolder(std::string("unknown path")));
    ASSERT_TRUE(std::holds_alternative<std::string>(no_folder));
    EXPECT_EQ(std::get<std::string>(no_folder), "unknown path");
    EXPECT_NE(library_->translation_index("nofolder"), 0u);

    // The folder's place is taken by a file: neither folder nor file can be made.
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the file exists before the
    // import begins.
    std::ofstream(dir_ / "translations") << "x";
    auto unwritable = import_translation(*library_, book_map(27).dump(), "unwritable.json", dir_ / "translations");
    ASSERT_TRUE(std::holds_alternative<std::string>(unwritable));
    EXPECT_EQ(std::get<std::string>(unwritable), "Not a directory");
    EXPECT_NE(library_->translation_index("unwritable"), 0u);
}

TEST_F(ImportCommand, AFailedReimportLeavesThePreviousFileWhole) {
    // A disk that fills up while the new file is written: the file-size limit
    // of the process stops the write part-way, as a full disk would.
    fs::path folder = dir_ / "translations";
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(
        import_translation(*library_, book_map(27).dump(), "Whole.json", folder)));
    const std::string before = read(folder / "whole.json");

    json bigger = book_map(66);
    // 66 verses of 2,000 bytes make more than 132,000 bytes, far above the limit set below.
    for (auto& [book, chapters] : bigger.items()) chapters["1"]["1"] = std::string(2000, 'x');
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error that
    // the import can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, so it can be raised again afterwards. It exceeds the old file by
    // 1,000 bytes, so writing starts and then stops part-way.
    small.rlim_cur = before.size() + 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Limit and signal handler are restored straight after this call and before the assertions,
    // since a failing ASSERT returns at once and would leave the limit on for later tests.
    auto failed = import_translation(*library_, bigger.dump(), "Whole.json", folder);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_EQ(std::get<std::string>(failed), "File too large");
    EXPECT_EQ(read(folder / "whole.json"), before);  // the previous translation, whole
    // One directory entry means that the partly written data is gone, under whatever name it was
    // written.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no leftover
}

TEST_F(ImportCommand, ALongNameGivesAnIdThatCanBeRemoved) {
    fs::path folder = dir_ / "translations";
    const std::string name(60, 'n');
    auto r = import_translation(*library_,
                                "<XMLBIBLE biblename=\"" + name + "\"><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">"
                                "<VERS vnumber=\"1\">a</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>",
                                "long.xml", folder);
    ASSERT_TRUE(std::holds_alternative<ImportedTranslation>(r)) << std::get<std::string>(r);
    const std::string id = std::get<ImportedTranslation>(r).id;
    // Cut to 40 characters: the first 32, "-" and a hash of the whole key.
    EXPECT_EQ(id, std::string(32, 'n') + "-8da40c4");
    EXPECT_TRUE(fs::exists(folder / (id + ".json")));
    // Both calls return an error text, or nullopt on success. Renaming leaves the id as it was, so
    // the removal below still finds the translation.
    EXPECT_EQ(update_translation_info(*library_, folder, id, "Renamed", "", "", ""), std::nullopt);
    EXPECT_EQ(remove_translation(*library_, folder, id), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / (id + ".json")));
}

}  // namespace
}  // namespace tolvi
