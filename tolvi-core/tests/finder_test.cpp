#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tolvi/bible.hpp"
#include "tolvi/finder.hpp"
#include "tolvi/tokens.hpp"

namespace {

using tolvi::ChapterVerse;
using tolvi::Hit;

// One library for the whole file: building it reads the seven built-in packs.
const tolvi::BibleLibrary& library() {
    static const tolvi::BibleLibrary lib;
    return lib;
}

// "John 3:16-18@0": canonical name, chapter, verse, range end, position.
std::string show(const Hit& h) {
    std::ostringstream out;
    out << tolvi::kCanonicalBookNames.at(h.book) << ' ' << h.chapter;
    if (h.verse) out << ':' << *h.verse;
    if (h.end_verse) out << '-' << *h.end_verse;
    out << '@' << h.position;
    return out.str();
}

std::vector<std::string> find(const std::string& text) {
    std::vector<std::string> out;
    for (const Hit& h : tolvi::find_references(library(), text)) out.push_back(show(h));
    return out;
}

struct FindCase {
    std::string text;
    std::vector<std::string> hits;
};

void check_table(const std::vector<FindCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(find(c.text), c.hits) << '\'' << c.text << '\'';
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(FindReferences, BookNamesNumbersAndDigits) {
    check_table({
        {"John 3:16", {"John 3:16@0"}},
        {"john three sixteen", {"John 3:16@0"}},
        {"psalms one hundred and nineteen verse one", {"Psalms 119:1@0"}},
        {"first corinthians 13 4", {"1 Corinthians 13:4@0"}},
        {"1st corinthians 13 4", {"1 Corinthians 13:4@0"}},
        {"song of songs 2 1", {"Song of Solomon 2:1@0"}},
        // Spoken digits.
        {"psalm one one nine", {"Psalms 119@0"}},
        {"genesis one two verse three", {"Genesis 12:3@0"}},
        {"psalm 2 3", {"Psalms 2:3@0"}},
        {"psalm 2 3 verse 1", {"Psalms 23:1@0"}},
        {"john three one six", {"John 3:1-6@0"}},
        // Number phrases compose digits like words.
        {"john 20 1", {"John 21@0"}},
        {"romans 10 9", {}},
        {"john 10 10", {"John 10:10@0"}},
    });
}

TEST(FindReferences, RangesAndChecks) {
    check_table({
        {"john 3 16 to 18", {"John 3:16-18@0"}},
        {"john 3 16 through 18", {"John 3:16-18@0"}},
        {"john 3 16 two 18", {"John 3:16-18@0"}},
        {"john 3 16 18", {"John 3:16-18@0"}},
        {"john 3 16 and 17", {"John 3:16-17@0"}},
        {"john 3 verse 16 to verse 18", {"John 3:16@0"}},
        {"john 3 18 16", {"John 3:18@0"}},
        {"john 3 16 to 40", {"John 3:16@0"}},
        {"john 22", {}},
        {"john 3 37", {}},
        {"john 3", {"John 3@0"}},
        {"john", {}},
        {"", {}},
        {" ?!... ", {}},
    });
}

TEST(FindReferences, RunTogetherChapterAndVerse) {
    check_table({
        {"john 316", {"John 3:16@0"}},
        {"romans 828", {"Romans 8:28@0"}},
        {"psalm 151", {"Psalms 15:1@0"}},
        {"genesis 110", {"Genesis 1:10@0"}},
        {"genesis 111", {}},  // 1:11 and 11:1 both exist
        {"psalm 2316", {}},
        {"john 1016", {"John 10:16@0"}},  // 1:016 is never considered
        {"psalm 1191", {"Psalms 119:1@0"}},
        {"john 99", {}},  // two digits are never split
    });
}

TEST(FindReferences, OneChapterBooksAndTheBookOf) {
    check_table({
        {"jude verse 3", {"Jude 1:3@0"}},
        {"jude 1 3", {"Jude 1:3@0"}},
        {"jude 3", {}},
        {"the book of ruth 2 3", {"Ruth 2:3@1"}},
        {"ruth 2 3", {"Ruth 2:3@0"}},
        {"the book of jude verse 3", {"Jude 1:3@3"}},
    });
}

TEST(FindReferences, ChapterKeywordFirst) {
    check_table({
        {"the third chapter of john", {"John 3@0"}},
        {"read chapter three of john verse sixteen", {"John 3:16@0"}},
        {"chapter three of john verse sixteen", {}},
        {"in the third chapter of john verse 3 to 5", {"John 3:3@1"}},
    });
}

TEST(FindReferences, KeywordsAndDuplicates) {
    check_table({
        {"number 3 verse 4", {"Numbers 3:4@0"}},
        {"john chapter number 3", {"John 3@0"}},
        {"john 3 and verse 16", {"John 3:16@0"}},
        {"John 3 16 and John 3 16", {"John 3:16@0"}},
        {"john 3 16 and john 3 17", {"John 3:16@0", "John 3:17@4"}},
    });
}

// Rules of the grammar that the plain examples do not reach.
TEST(FindReferences, SubtleRules) {
    check_table({
        // A range word whose end does not follow the verse is not read again as a number.
        {"john 3 1 two 1", {"John 3:1@0"}},
        // A range word followed by a verse keyword never makes a range, "two" included.
        {"john 3 verse 1 two verse 5", {"John 3:1@0"}},
        // Spoken digits: "1 1 3" is the chapter 113, but typed marks keep them apart.
        {"psalm 1 1 3", {"Psalms 113@0"}},
        {"Psalm 1:1-3", {"Psalms 1:1-3@0"}},
        {"Psalm 2:1-3", {"Psalms 2:1-3@0"}},  // 213 is no psalm
        {"genesis 1 2 verse 3", {"Genesis 12:3@0"}},
        {"genesis one two", {"Genesis 1:2@0"}},  // two spoken digits need a verse keyword
        {"psalm one zero three", {"Psalms 103@0"}},
        {"psalm one oh three", {"Psalms 103@0"}},
        {"psalm one one nine verse one hundred five", {"Psalms 119:105@0"}},
        {"psalm 2 3 4", {"Psalms 2:3-4@0"}},  // 234 is no psalm
        {"john one zero", {"John 1@0"}},
        {"psalm 0", {}},
        // Spoken "10 9" is 19: the reference is lost; typed, the colon keeps it.
        {"romans 10 9 10", {}},
        {"Romans 10:9-10", {"Romans 10:9-10@0"}},
        {"john chapter no 3", {"John 3@0"}},
        {"john 3 v 16", {"John 3:16@0"}},
        {"john ch 3 vs 16", {"John 3:16@0"}},
        {"john 3 16 until 18", {"John 3:16-18@0"}},
        {"john 3 16 till 18", {"John 3:16-18@0"}},
        {"john 3 16 thru 18", {"John 3:16-18@0"}},
        {"john 3 16 too 18", {"John 3:16-18@0"}},
        {"john 3 16 to 16", {"John 3:16@0"}},
        {"john 3 16 36", {"John 3:16-36@0"}},
        {"john 21 25", {"John 21:25@0"}},
        {"john 21 26", {}},
        // One-chapter books.
        {"jude 24", {}},
        {"jude 3 5", {}},  // chapter 3 with a verse: nothing, and no split
        {"jude 1 3 to 5", {"Jude 1:3-5@0"}},
        {"obadiah verse 22", {}},
        {"jude verse", {}},
        {"jude verse 3 john 3 16", {"Jude 1:3@0", "John 3:16@3"}},
        // "book of" reads no run-together number and no one-chapter verse.
        {"the book of psalms 23", {"Psalms 23@1"}},
        {"book of john 316", {}},
        {"book of jude 3", {}},
        {"book of genesis", {}},
        // The chapter keyword first.
        {"chapter 5 of matthew", {}},
        {"in chapter 5 of matthew", {"Matthew 5@0"}},
        {"look at chapter 5 of matthew verse 3", {"Matthew 5:3@0"}},
        {"3 chapter john", {"John 3@0"}},
        {"third chapter of john verse sixteen", {"John 3:16@0"}},
        {"the third chapter of john verse 40", {}},
        {"the thirtieth chapter of john", {}},
        {"let us read the fifth chapter of matthew", {"Matthew 5@3"}},
        // Both passes: position order, first pass first at equal positions, duplicates across passes.
        {"the third chapter of john 3 16", {"John 3:3@0", "John 3:16@4"}},
        {"john 3 chapter of romans", {"John 3@0", "Romans 3@0"}},
        {"john 3 and the third chapter of john", {"John 3@0"}},
        {"john 3 16 and john 3 16 17", {"John 3:16@0", "John 3:16-17@4"}},
    });
}

// What preachers say and operators type, with the results the grammar gives.
TEST(FindReferences, EverydayForms) {
    check_table({
        {"turn with me to the book of Romans chapter eight verse twenty eight", {"Romans 8:28@5"}},
        {"First John one nine", {"1 John 1:9@0"}},
        {"Ps 23", {"Psalms 23@0"}},
        {"Gen 1:1-3", {"Genesis 1:1-3@0"}},
        {"Song of Songs 2:1", {"Song of Solomon 2:1@0"}},
        {"second Timothy three sixteen and seventeen", {"2 Timothy 3:16-17@0"}},
        {"jn 3 16", {"John 3:16@0"}},
        {"Rom. 8:28", {"Romans 8:28@0"}},
        {"ROMANS 8:28", {"Romans 8:28@0"}},
        {"rom 12 1 2", {"Romans 12:1-2@0"}},
        {"Romans 12:1,2", {"Romans 12:1-2@0"}},
        {"psalm twenty three", {"Psalms 23@0"}},
        {"Psalm 23 verse 1", {"Psalms 23:1@0"}},
        {"Psalms 23:1-6", {"Psalms 23:1-6@0"}},
        {"psalm one hundred nineteen verse one hundred five", {"Psalms 119:105@0"}},
        {"Psalm 119:105", {"Psalms 119:105@0"}},
        {"psalm ninety one", {"Psalms 91@0"}},
        {"the lord is my shepherd psalm twenty three one", {"Psalms 23:1@5"}},
        {"the twenty third psalm", {}},  // no grammar for an ordinal before the book
        {"John chapter three verse sixteen", {"John 3:16@0"}},
        {"John 3:16\xE2\x80\x93" "18", {"John 3:16-18@0"}},
        {"we are going to be in John chapter 15 this morning", {"John 15@6"}},
        {"open your bibles to Romans chapter 12", {"Romans 12@4"}},
        {"if you have your bibles turn to Ephesians chapter two verse eight and nine", {"Ephesians 2:8-9@7"}},
        {"ephesians two eight nine", {"Ephesians 2:8-9@0"}},
        {"Matthew 5 3 through 12", {"Matthew 5:3-12@0"}},
        {"Matthew chapter five verses three to twelve", {"Matthew 5:3-12@0"}},
        {"Mt 5:9", {"Matthew 5:9@0"}},
        {"Matthew 28 19 20", {"Matthew 28:19-20@0"}},
        {"isaiah fifty three five", {"Isaiah 53:5@0"}},
        {"isaiah forty thirty one", {"Isaiah 40:31@0"}},
        {"Isaiah forty one", {"Isaiah 41@0"}},  // "forty one" is 41
        {"jeremiah twenty nine eleven", {"Jeremiah 29:11@0"}},
        {"Phil 4 13", {"Philippians 4:13@0"}},
        {"hebrews eleven one", {"Hebrews 11:1@0"}},
        {"Proverbs 3 5 and 6", {"Proverbs 3:5-6@0"}},
        {"proverbs three five and six", {"Proverbs 3:5-6@0"}},
        {"acts two thirty eight", {"Acts 2:38@0"}},
        {"the second chapter of acts", {"Acts 2@0"}},
        {"romans ten nine and ten", {}},  // "ten nine" is 19: no such chapter
        {"Romans 3:23; 6:23", {"Romans 3:23@0"}},
        {"John 3:16 and Romans 5:8", {"John 3:16@0", "Romans 5:8@4"}},
        {"1 Corinthians 13 4 through 7", {"1 Corinthians 13:4-7@0"}},
        {"1 Cor 13", {"1 Corinthians 13@0"}},
        {"1cor 13 4", {"1 Corinthians 13:4@0"}},
        {"I Corinthians 13", {"1 Corinthians 13@0"}},
        {"second Corinthians five seventeen", {"2 Corinthians 5:17@0"}},
        {"2 Tim 3:16", {"2 Timothy 3:16@0"}},
        {"II Timothy 3:16", {"2 Timothy 3:16@0"}},
        {"Second Chronicles seven fourteen", {"2 Chronicles 7:14@0"}},
        {"first peter five seven", {"1 Peter 5:7@0"}},
        {"first thessalonians five sixteen through eighteen", {"1 Thessalonians 5:16-18@0"}},
        {"gal five twenty two and twenty three", {"Galatians 5:22-23@0"}},
        {"in the beginning genesis one one through three", {"Genesis 1:1-3@3"}},
        {"genesis one one", {"Genesis 1:1@0"}},
        {"Jude verse 24", {"Jude 1:24@0"}},
        {"Jude 1:24", {"Jude 1:24@0"}},
        {"philemon verse six", {"Philemon 1:6@0"}},
        {"third John verse four", {"3 John 1:4@0"}},
        {"Revelations 3 20", {"Revelation 3:20@0"}},
        {"john eleven thirty five", {"John 11:35@0"}},
        {"Luke 2 10 11", {"Luke 2:10-11@0"}},
        {"Lamentations 3 22 23", {"Lamentations 3:22-23@0"}},
        {"Eccl 3:1", {"Ecclesiastes 3:1@0"}},
        // Spoken "20 3" is read as 23; typed with a colon it is 20:3.
        {"ex 20 3", {"Exodus 23@0"}},
        {"ex 20:3", {"Exodus 20:3@0"}},
        {"Exodus 20:13", {"Exodus 20:13@0"}},
        {"number six verse twenty four", {"Numbers 6:24@0"}},
        {"book of ruth chapter one verse sixteen", {"Ruth 1:16@0"}},
        {"micah five two", {"Micah 5:2@0"}},
        {"James 1 2 to 4", {"James 1:2-4@0"}},
        {"i love john 3 16", {"John 3:16@2"}},
        {"and Jesus wept", {}},
        {"look at verse 5", {}},
        // Short aliases are ordinary words too.
        {"i lost my job 2 years ago", {"Job 2@3"}},
    });
}

// A typed mark between two numbers ("20:3", "10.9", "1:1-3") keeps them
// apart; numbers separated by white space are read as spoken, as before.
TEST(FindReferences, TypedMarksKeepNumbersApart) {
    check_table({
        {"Exodus 20:3", {"Exodus 20:3@0"}},
        {"Psalm 100:1", {"Psalms 100:1@0"}},
        {"Romans 10:9", {"Romans 10:9@0"}},
        {"Psalm 1:1-3", {"Psalms 1:1-3@0"}},
        {"John 3:16-18", {"John 3:16-18@0"}},
        {"Romans 10:9-10", {"Romans 10:9-10@0"}},
        {"Romans 10:9,10", {"Romans 10:9-10@0"}},
        {"Matt 10:1", {"Matthew 10:1@0"}},
        {"Acts 20:7", {"Acts 20:7@0"}},
        {"Gen 1:1", {"Genesis 1:1@0"}},
        {"Psalm 119:105", {"Psalms 119:105@0"}},
        {"1 John 1:9", {"1 John 1:9@0"}},
        {"Psalm 23", {"Psalms 23@0"}},
        {"John 20:1-3", {"John 20:1-3@0"}},
        {"Psalm 90:2", {"Psalms 90:2@0"}},
        {"Psalm 100:1-5", {"Psalms 100:1-5@0"}},
        {"Luke 10.9", {"Luke 10:9@0"}},
        {"Exodus 20,3", {"Exodus 20:3@0"}},
        {"Exodus 20/3", {"Exodus 20:3@0"}},
        {"Psalm 40:1\xE2\x80\x93" "3", {"Psalms 40:1-3@0"}},   // en dash
        {"Psalm 30\xE2\x80\x94" "5", {"Psalms 30:5@0"}},       // em dash
        {"Psalm 1:1\xE2\x80\x93" "3", {"Psalms 1:1-3@0"}},
        {"Jude 1:3", {"Jude 1:3@0"}},
        {"Jn 10:10", {"John 10:10@0"}},
        {"Isaiah 40:31", {"Isaiah 40:31@0"}},
        {"Romans 10:9 and John 20:1", {"Romans 10:9@0", "John 20:1@4"}},
        {"Matthew chapter 10:1", {"Matthew 10:1@0"}},
        {"read with me Psalm 100:1 today", {"Psalms 100:1@3"}},
        // Marks with white space beside them, and white space of any kind, keep the spoken reading.
        {"Exodus 20 : 3", {"Exodus 23@0"}},
        {"Exodus 20: 3", {"Exodus 23@0"}},
        {"Exodus 20\xC2\xA0" "3", {"Exodus 23@0"}},   // no-break space
        {"Exodus 20\xE2\x80\x89" "3", {"Exodus 23@0"}},  // thin space
        {"Exodus 20\t3", {"Exodus 23@0"}},
        // Only marks between two digits break: words are read as spoken whatever the marks.
        {"exodus twenty:three", {"Exodus 23@0"}},
        {"John 3:16a", {"John 3:16@0"}},  // "16a" is still "16 8"; 8 is not after 16
        {"Psalm 1:1-3a", {"Psalms 1:1-3@0"}},
        // The spoken forms beside them are unchanged.
        {"exodus 20 3", {"Exodus 23@0"}},
        {"psalm 100 1", {"Psalms 101@0"}},
        {"romans 10 9", {}},
        {"john 20 1", {"John 21@0"}},
        {"psalm 2 3 verse 1", {"Psalms 23:1@0"}},
        {"psalm 1 1 3", {"Psalms 113@0"}},
    });
}

// A misheard book name in a typed reference: the correction keeps the numbers apart.
TEST(FindReferences, TypedMarksSurviveTheFuzzyCorrection) {
    const auto corrected = [](const char* text) { return find(tolvi::fuzzy_book_correction(library(), text)); };
    EXPECT_EQ(corrected("Exodos 20:3"), (std::vector<std::string>{"Exodus 20:3@0"}));
    EXPECT_EQ(corrected("Romens 10:9-10"), (std::vector<std::string>{"Romans 10:9-10@0"}));
    EXPECT_EQ(corrected("exodos 20 3"), (std::vector<std::string>{"Exodus 23@0"}));
}

TEST(ParseChapterVerse, ReadsAndStopsWhereTheGrammarSays) {
    struct Case {
        std::string tokens;
        std::uint64_t chapters;
        std::optional<ChapterVerse> result;
    };
    const std::vector<Case> cases = {
        {"3 16", 21, ChapterVerse{3, 16, std::nullopt, 2}},
        {"chapter 3 verse 16 to 18 amen", 21, ChapterVerse{3, 16, 18, 6}},
        {"chapter number 3", 21, ChapterVerse{3, std::nullopt, std::nullopt, 3}},
        // With a verse keyword and nothing after it, next is the keyword.
        {"3 verse", 21, ChapterVerse{3, std::nullopt, std::nullopt, 1}},
        {"3 16 to verse 18", 21, ChapterVerse{3, 16, std::nullopt, 2}},
        // The chapter is not checked; spoken digits are.
        {"316", 21, ChapterVerse{316, std::nullopt, std::nullopt, 1}},
        {"one one nine", 150, ChapterVerse{119, std::nullopt, std::nullopt, 3}},
        {"one one nine", 21, ChapterVerse{1, 1, 9, 3}},
        {"one two verse three", 50, ChapterVerse{12, 3, std::nullopt, 4}},
        {"one two verse three", 5, ChapterVerse{1, 2, std::nullopt, 2}},
        {"3 and verse 16", 21, ChapterVerse{3, 16, std::nullopt, 4}},
        {"3 16 18 16", 21, ChapterVerse{3, 16, 18, 3}},
        {"verse 3", 1, std::nullopt},
        {"chapter", 21, std::nullopt},
        {"", 21, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tokens = split(c.tokens);
        EXPECT_EQ(tolvi::parse_chapter_verse(tokens, 0, c.chapters), c.result) << c.tokens;
    }
    // With hard breaks: no number phrase and no spoken digits across one.
    struct BreakCase {
        std::string tokens;
        std::vector<std::uint8_t> breaks;
        std::uint64_t chapters;
        std::optional<ChapterVerse> result;
    };
    const std::vector<BreakCase> break_cases = {
        {"20 3", {0, 1}, 40, ChapterVerse{20, 3, std::nullopt, 2}},
        {"20 3", {0, 0}, 40, ChapterVerse{23, std::nullopt, std::nullopt, 2}},
        {"1 1 3", {0, 1, 1}, 150, ChapterVerse{1, 1, 3, 3}},
        {"1 1 3", {0, 0, 1}, 150, ChapterVerse{1, 1, 3, 3}},  // no third digit: "1 1" alone is no candidate
        {"1 1 3", {0, 0, 0}, 150, ChapterVerse{113, std::nullopt, std::nullopt, 3}},
        {"1 2 verse 3", {0, 1, 0, 0}, 50, ChapterVerse{1, 2, std::nullopt, 2}},
        {"10 9 10", {0, 1, 1}, 16, ChapterVerse{10, 9, 10, 3}},
        {"chapter 100 1", {0, 0, 1}, 150, ChapterVerse{100, 1, std::nullopt, 3}},
        // A list of breaks shorter than the tokens: the rest have none.
        {"20 3", {}, 40, ChapterVerse{23, std::nullopt, std::nullopt, 2}},
    };
    for (const auto& c : break_cases) {
        const auto tokens = split(c.tokens);
        EXPECT_EQ(tolvi::parse_chapter_verse(tokens, c.breaks, 0, c.chapters), c.result) << c.tokens;
    }

    // From the middle of a list.
    const auto tokens = split("john 3 16");
    EXPECT_EQ(tolvi::parse_chapter_verse(tokens, 1, 21), (ChapterVerse{3, 16, std::nullopt, 3}));
    EXPECT_EQ(tolvi::parse_chapter_verse(tokens, 3, 21), std::nullopt);
}

// The finder over explicit data: the alias order decides, and a book the
// structure lacks is never reported.
TEST(FindReferences, ExplicitAliasTableAndStructure) {
    auto book = [](std::size_t chapters, std::size_t verses) {
        tolvi::RawBook b;
        b.c.assign(chapters, std::vector<tolvi::VerseText>(verses));
        return b;
    };
    const std::vector<tolvi::RawBook> books = {book(3, 10), book(1, 5)};
    const std::vector<tolvi::AliasEntry> aliases = {
        {{"first", "alpha"}, 1},
        {{"alpha"}, 0},
        {{"beta"}, 1},
        {{"gamma"}, 7},  // no such book in the structure
    };
    auto run = [&](std::string_view text) {
        std::vector<std::string> out;
        for (const Hit& h : tolvi::find_references(aliases, books, text)) {
            out.push_back(std::to_string(h.book) + " " + std::to_string(h.chapter) + ":" +
                          (h.verse ? std::to_string(*h.verse) : "-") + "@" + std::to_string(h.position));
        }
        return out;
    };
    EXPECT_EQ(run("alpha 2 3"), (std::vector<std::string>{"0 2:3@0"}));
    EXPECT_EQ(run("first alpha verse 4"), (std::vector<std::string>{"1 1:4@0"}));
    EXPECT_EQ(run("first alpha 4"), (std::vector<std::string>{}));  // a chapter, not a verse
    EXPECT_EQ(run("beta verse 5 alpha 3"), (std::vector<std::string>{"1 1:5@0", "0 3:-@3"}));
    EXPECT_EQ(run("beta 6"), (std::vector<std::string>{}));
    EXPECT_EQ(run("gamma 1 1"), (std::vector<std::string>{}));
    EXPECT_EQ(run("gamma verse 1"), (std::vector<std::string>{}));
}

TEST(FindReferences, LibraryFormMatchesExplicitForm) {
    const auto& lib = library();
    const std::string text = "read chapter three of john verse sixteen and romans 828";
    const auto via_library = tolvi::find_references(lib, text);
    const auto explicit_form = lib.with_translations([&](const std::vector<tolvi::Translation>& ts) {
        return tolvi::find_references(lib.aliases(), ts.front().books, text);
    });
    EXPECT_EQ(via_library, explicit_form);
    ASSERT_EQ(via_library.size(), 2U);
}

TEST(OsaDistance, Table) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t d;
    };
    const std::vector<Case> cases = {
        {"", "", 0},           {"", "abc", 3},          {"abc", "", 3},          {"john", "john", 0},
        {"jhon", "john", 1},   {"ca", "ac", 1},         {"abc", "ca", 3},        {"kitten", "sitting", 3},
        {"roma", "roms", 1},   {"romance", "romans", 2}, {"roman", "romans", 1}, {"numbered", "numbers", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvi::osa_distance(c.a, c.b), c.d) << c.a << " / " << c.b;
        EXPECT_EQ(tolvi::osa_distance(c.b, c.a), c.d) << c.b << " / " << c.a;
    }
    // Words longer than the stack rows.
    EXPECT_EQ(tolvi::osa_distance(std::string(40, 'a'), std::string(38, 'a') + "b"), 2U);
    EXPECT_EQ(tolvi::osa_distance(std::string(50, 'x') + "ab", std::string(50, 'x') + "ba"), 1U);
}

TEST(FuzzyBookCorrection, Table) {
    struct Case {
        std::string text;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"roman 8 28", "romans 8 28"},
        {"roma 8 28", "roms 8 28"},  // the alias "roms" is one edit away
        {"romance 8 28", "romance 8 28"},
        {"corinthians 13 4", "corinthians 13 4"},
        {"palm 23", "palm 23"},
        {"jhon 3 16", "john 3 16"},
        {"look at romens 8 28 today", "look at romans 8 28 today"},
        // The corrected text is the normalised one, a typed mark between two numbers
        // written ":"; an uncorrected text comes back as given.
        {"Jhon 3:16!", "john 3:16"},
        {"jhon 3 16!", "john 3 16"},
        {"Exodos 20:3-5.", "exodus 20:3:5"},
        {"Exodos 20 3", "exodus 20 3"},
        {"Hello, World!", "Hello, World!"},
        // A replacement that finds nothing is dropped before the next word is tried.
        {"genesys and jhon 3 16", "genesys and john 3 16"},
        // Only one word is ever replaced.
        {"jhon 3 16 and romens 8 28", "john 3 16 and romens 8 28"},
        // Equal distances: the first book word in order wins ("zeph" before "zech").
        {"zepch 1 7", "zeph 1 7"},
        {"revalation 3 20", "revelation 3 20"},
        {"phillippians 4 13", "philippians 4 13"},
        {"mathew 5 3", "matthew 5 3"},
        {"galations 5 22", "galatians 5 22"},
        {"numbered 3 4", "numbered 3 4"},  // in the stop list, though two edits from "numbers"
        {"jhn 3 16", "jhn 3 16"},          // three letters are never corrected
        {"roman holiday", "roman holiday"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvi::fuzzy_book_correction(library(), c.text), c.out) << '\'' << c.text << '\'';
    }
    // The corrected text then names the reference.
    EXPECT_EQ(find(tolvi::fuzzy_book_correction(library(), "look at romens 8 28 today")),
              (std::vector<std::string>{"Romans 8:28@2"}));
}

// `count` filler words that name nothing and hold nothing to correct.
std::string filler(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i % 2 ? "and " : "we ";
    return out;
}

TEST(FuzzyBookCorrection, LongTexts) {
    // Far from both ends of a long text, a misheard name is still corrected,
    // and the answer is the whole text with that one word replaced.
    const std::string text = filler(3000) + "romens 8 28 " + filler(3000);
    const std::string corrected = tolvi::fuzzy_book_correction(library(), text);
    EXPECT_EQ(corrected, tolvi::normalize_text(filler(3000) + "romans 8 28 " + filler(3000)));
    EXPECT_EQ(find(corrected), (std::vector<std::string>{"Romans 8:28@3000"}));

    // A correction is only made when the whole text then names a reference.
    // "jhon" read with a window that ends after "john 3" would seem to find
    // John 3, but the whole text goes on to verse 37, which John 3 lacks.
    const std::string cut = filler(30) + "jhon " + filler(22) + "john 3 37 " + filler(30);
    EXPECT_TRUE(find(cut).empty());
    EXPECT_EQ(tolvi::fuzzy_book_correction(library(), cut), cut);
    // The same text with a number after the misheard name is corrected.
    const std::string named = filler(30) + "jhon 3 16 " + filler(22) + "john 3 37 " + filler(30);
    EXPECT_EQ(find(tolvi::fuzzy_book_correction(library(), named)), (std::vector<std::string>{"John 3:16@30"}));
}

TEST(FuzzyBookCorrection, StopList) {
    for (const char* w : {"that", "book", "palm", "king", "games", "arts", "part", "parts", "numbered", "one"}) {
        EXPECT_TRUE(tolvi::is_fuzzy_stop_word(w)) << w;
    }
    for (const char* w : {"romans", "kings", "psalm", ""}) EXPECT_FALSE(tolvi::is_fuzzy_stop_word(w)) << w;
}

}  // namespace
