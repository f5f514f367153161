/*
 * Feeds Zefania, OpenSong and OSIS documents to the XML importer and checks the translation that
 * comes back, or that none does. Input is a fixture read from disk or a string built in the test,
 * passed with a file stem that serves as the name when the root gives none. A result holds its
 * books in canonical order from index 0, each with a vector of chapters that are vectors of verse
 * texts, so chapter 3 sits at index 2. The tests share helpers but no state and can run in any
 * order. The refusal table calls import_bible_file, the others import_bible_xml or the book-name
 * lookups directly.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolvi/import.hpp"

namespace tolvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Binary mode hands the importer the bytes exactly as stored, which matters for line ends and
// encoding cases. A file that can't be opened is reported here and then gives an empty string.
// Refusal tests depend on that report, because an empty text is refused too and a missing fixture
// would otherwise pass unnoticed.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TOLVI_FIXTURES) + "/import/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Zero-based positions in the canonical order, one less than the Zefania bnumber: Deuteronomy is
// book 5 and index 4.
constexpr std::size_t kGenesis = 0, kDeuteronomy = 4, kFirstSamuel = 8, kPsalms = 18, kSong = 21, kJohn = 42;

// A Zefania document with one book around the given chapters.
std::string zefania(const std::string& chapters, const std::string& bnumber = "1") {
    // Both arguments are pasted in without escaping, so callers can pass broken markup, bad
    // references or odd numbers on purpose.
    return "<XMLBIBLE biblename=\"Test\"><BIBLEBOOK bnumber=\"" + bnumber + "\">" + chapters +
           "</BIBLEBOOK></XMLBIBLE>";
}

// Returns a copy of the chapters. The outer index is the chapter number minus one. The inner index
// is a position in the chapter, which for Zefania need not match the verse number.
std::vector<std::vector<VerseText>> chapters_of(const Translation& t, std::size_t book) { return t.books[book].c; }

TEST(ImportXml, ZefaniaAsExportedReadsTextNotesAndOrder) {
    // The stem is passed as well, but the name found in the file takes precedence over it.
    auto t = import_bible_xml(fixture("zefania_segond.xml"), "zefania_segond");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Louis Segond 1910");
    // The id is the name in lower case with the spaces gone.
    EXPECT_EQ(t->id, "louissegond1910");
    EXPECT_EQ(t->abbrev, "");
    // Books without text keep their place in the vector, so a fixed index finds the right book.
    // This has to hold before the indexing below, hence ASSERT.
    ASSERT_EQ(t->books.size(), kBookCount);
    EXPECT_EQ(t->books[kGenesis].n, "Genesis");  // canonical names, whatever the file says

    // The declaration says ISO-8859-1, but the text was decoded already: é stays é.
    EXPECT_THAT(chapters_of(*t, kGenesis)[0],
                ElementsAre("Au commencement, Dieu créa les cieux et la terre.",
                            "La terre était informe et vide: il y avait des ténèbres à la surface de l’abîme, et "
                            "l’esprit de Dieu se mouvait au-dessus des eaux.",
                            "Dieu dit: Que la lumière soit! Et la lumière fut. Ou: devint.",
                            "Dieu vit que la lumière était bonne; et Dieu sépara la lumière d’avec les ténèbres."));
    // A chapter without verses still takes a slot, which keeps chapter 3 at index 2.
    EXPECT_THAT(chapters_of(*t, kGenesis)[1], IsEmpty());
    EXPECT_THAT(chapters_of(*t, kGenesis)[2],
                ElementsAre("Le serpent était le plus rusé de tous les animaux des champs."));
    // The vector reaches up to the highest chapter number: Psalm 117 makes 117 slots and is read
    // at index 116. ASSERT stops the test before that index is used.
    ASSERT_EQ(chapters_of(*t, kPsalms).size(), 117u);
    EXPECT_EQ(chapters_of(*t, kPsalms)[116][0],
              "Louez l’Éternel, vous toutes les nations, Célébrez-le, vous tous les peuples!");
    // Verse numbers are not kept: John 3:16 alone becomes the chapter's first verse.
    EXPECT_THAT(chapters_of(*t, kJohn)[2], ElementsAre("Car Dieu a tant aimé le monde qu’il a donné son Fils unique."));
    // A book with no text has no chapters at all, not one empty chapter.
    EXPECT_THAT(chapters_of(*t, 1), IsEmpty());
}

TEST(ImportXml, OpenSongRecognisesBookNamesAndMergesBooks) {
    auto t = import_bible_xml(fixture("opensong_rv1909.xml"), "RV1909-es");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "RV1909-es");  // no cleaning of the file stem for XML
    EXPECT_EQ(t->id, "rv1909es");
    // "Génesis" and "1 Mose" are not names this import knows: skipped, not guessed.
    EXPECT_THAT(chapters_of(*t, kGenesis)[0],
                ElementsAre("En el principio crió Dios los cielos y la tierra.",
                            "Y la tierra estaba desordenada y vacía, y las tinieblas estaban sobre la haz del abismo."));
    EXPECT_THAT(chapters_of(*t, kGenesis)[1], ElementsAre("Y fueron acabados los cielos y la tierra."));
    ASSERT_EQ(chapters_of(*t, kPsalms).size(), 23u);
    EXPECT_THAT(chapters_of(*t, kPsalms)[22], ElementsAre("Jehová es mi pastor; nada me faltará."));
    EXPECT_EQ(chapters_of(*t, kFirstSamuel).size(), 1u);
    EXPECT_EQ(chapters_of(*t, kSong).size(), 1u);
    // Counts the books that received at least one chapter. The four are Genesis, 1 Samuel, Psalms
    // and Song; a name filed under a wrong book would raise the count even though that book isn't
    // looked at above.
    std::size_t books_with_text = 0;
    for (const auto& b : t->books) books_with_text += b.c.empty() ? 0 : 1;
    EXPECT_EQ(books_with_text, 4u);
}

TEST(ImportXml, OsisVerseContainersPlacedByNumber) {
    auto t = import_bible_xml(fixture("osis_kjv.xml"), "kjv-osis");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "kjv-osis");  // the header's title is not read
    EXPECT_EQ(t->id, "kjvosis");
    // No space is expected between "light." and "Light": pieces of text inside a verse are joined
    // exactly as they stand.
    EXPECT_THAT(chapters_of(*t, kGenesis)[0],
                ElementsAre("In the beginning God created the heaven and the earth.",
                            "And the earth was without form, and void; and darkness was upon the face of the deep.",
                            "And God said, Let there be light: and there was light.Light precedes the sun."));
    ASSERT_EQ(chapters_of(*t, kPsalms).size(), 23u);
    EXPECT_THAT(chapters_of(*t, kPsalms)[22], ElementsAre("The LORD is my shepherd; I shall not want."));
}

TEST(ImportXml, OsisWithPrefixedNamesAndGaps) {
    // An element counts with or without a prefix, but the attribute must be unprefixed, while its
    // letter case doesn't matter. Verses 16, 18 and 20 are therefore read and 17 is not. In
    // "John.3.20.x" the first three parts are enough.
    const std::string text =
        "<osis:osis xmlns:osis=\"http://www.bibletechnologies.net/2003/OSIS/namespace\"><osis:osisText>"
        "<osis:verse osisID=\"John.3.16\">For God so loved</osis:verse>"
        "<osis:verse osis:osisID=\"John.3.17\">prefixed attribute: not read</osis:verse>"
        "<osis:verse osisid=\"John.3.18\">lower-case attribute name</osis:verse>"
        "<verse osisID=\"John.3.20.x\">extra parts ignored</verse>"
        "</osis:osisText></osis:osis>";
    auto t = import_bible_xml(text, "x");
    ASSERT_TRUE(t);
    const auto& john3 = t->books[kJohn].c.at(2);
    // The highest number read sets the size, and verse n goes to index n - 1. Verses 17 and 19
    // stay as empty strings at 16 and 18. Zefania differs here: its gaps close up.
    ASSERT_EQ(john3.size(), 20u);
    EXPECT_EQ(john3[15], "For God so loved");
    EXPECT_EQ(john3[16], "");
    EXPECT_EQ(john3[17], "lower-case attribute name");
    EXPECT_EQ(john3[18], "");
    EXPECT_EQ(john3[19], "extra parts ignored");
}

// Zefania verses are sorted by number, with equal numbers left in file order, and then simply
// appended. Numbers 2, 0, 2 with texts x, z, y give z, x, y. A verse with no number, with a number
// such as " 1" that has a space in it, or with no text left after trimming is dropped and leaves
// no gap.
TEST(ImportXml, ZefaniaNumbersAndOrder) {
    struct Case {
        // Printed on failure, since all rows run through the same assertions.
        const char* what;
        std::string chapters;
        std::string bnumber;
        std::size_t book;
        // The complete chapters of the book, so a surplus chapter or verse fails as well. Unlike
        // verses, chapters keep their numbers: chapter 3 alone gives two empty chapters before it.
        // Chapter 201 is skipped and must not lengthen the vector.
        std::vector<std::vector<VerseText>> expected;
    };
    // In the white space row, U+00A0, U+0085, U+3000 and U+2003 count as spaces: they are trimmed
    // at the ends and shrink to one space inside. U+2028 alone leaves nothing, so that verse is
    // dropped, whereas U+200B is not white space and stays as a verse. The literal is split before
    // "b" because a hex escape takes in all hex digits that follow, and b is one.
    const std::vector<Case> cases = {
        {"verses sorted by number", "<CHAPTER cnumber=\"1\"><VERS vnumber=\"3\">c</VERS><VERS vnumber=\"1\">a</VERS>"
                                    "<VERS vnumber=\"2\">b</VERS></CHAPTER>",
         "1", kGenesis, {{"a", "b", "c"}}},
        {"a missing number closes up", "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS><VERS vnumber=\"2\">b</VERS>"
                                       "<VERS vnumber=\"4\">d</VERS></CHAPTER>",
         "1", kGenesis, {{"a", "b", "d"}}},
        {"equal numbers keep file order and verse 0 counts",
         "<CHAPTER cnumber=\"1\"><VERS vnumber=\"2\">x</VERS><VERS vnumber=\"0\">z</VERS><VERS vnumber=\"2\">y</VERS>"
         "<VERS>no number</VERS><VERS vnumber=\" 1\">spaced</VERS><VERS vnumber=\"1\"/></CHAPTER>",
         "1", kGenesis, {{"z", "x", "y"}}},
        {"chapter 3 alone", "<CHAPTER cnumber=\"3\"><VERS vnumber=\"1\">a</VERS></CHAPTER>", "1", kGenesis,
         {{}, {}, {"a"}}},
        {"later chapter of the same number wins",
         "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">old</VERS></CHAPTER>"
         "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">new</VERS></CHAPTER>",
         "1", kGenesis, {{"new"}}},
        {"chapters 0, absurd and not numbers skipped",
         "<CHAPTER cnumber=\"0\"><VERS vnumber=\"1\">a</VERS></CHAPTER>"
         "<CHAPTER cnumber=\"4000000000\"><VERS vnumber=\"1\">b</VERS></CHAPTER>"
         "<CHAPTER cnumber=\"201\"><VERS vnumber=\"1\">c</VERS></CHAPTER>"
         "<CHAPTER cnumber=\"2a\"><VERS vnumber=\"1\">d</VERS></CHAPTER>"
         "<CHAPTER cnumber=\"2\"><VERS vnumber=\"1\">e</VERS></CHAPTER>",
         "1", kGenesis, {{}, {"e"}}},
        {"bnumber with a plus", "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER>", "+5", kDeuteronomy,
         {{"a"}}},
        {"nested formatting joined without separators",
         "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">In the <STYLE fs=\"bold\">beginning</STYLE> God</VERS>"
         "<VERS vnumber=\"2\"><NOTE>only a note</NOTE></VERS><VERS vnumber=\"3\"></VERS>"
         "<VERS vnumber=\"4\">a<!-- comment -->b<?pi x?>c</VERS></CHAPTER>",
         "1", kGenesis, {{"In the beginning God", "only a note", "abc"}}},
        {"Unicode white space collapsed",
         "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">\xC2\xA0\xC2\x85 a\xE3\x80\x80\xE2\x80\x83" "b\r\n\t</VERS>"
         "<VERS vnumber=\"2\">\xE2\x80\xA8</VERS><VERS vnumber=\"3\">\xE2\x80\x8B</VERS></CHAPTER>",
         "1", kGenesis, {{"a b", "\xE2\x80\x8B"}}},
    };
    for (const auto& c : cases) {
        auto t = import_bible_xml(zefania(c.chapters, c.bnumber), "s");
        // ASSERT leaves the test at the first row that fails to import, because the next line
        // dereferences the result.
        ASSERT_TRUE(t) << c.what;
        EXPECT_EQ(t->books[c.book].c, c.expected) << c.what;
    }
}

// A later book replaces the earlier one whole. Merging would give {"new"} followed by {"old"},
// since the first book has only chapter 2 and the second only chapter 1. The third book has no
// usable chapter and so must not wipe out what the second one gave.
TEST(ImportXml, ZefaniaLaterBookReplacesEarlier) {
    auto t = import_bible_xml("<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"2\"><VERS vnumber=\"1\">old</VERS>"
                              "</CHAPTER></BIBLEBOOK><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">"
                              "<VERS vnumber=\"1\">new</VERS></CHAPTER></BIBLEBOOK>"
                              "<BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"x\"/></BIBLEBOOK></XMLBIBLE>",
                              "s");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->books[kGenesis].c, (std::vector<std::vector<VerseText>>{{"new"}}));
}

// The name is the root's attribute with outer white space trimmed, or the stem when nothing is
// left. The id keeps only ASCII letters and digits of that name, in lower case, so the two umlauts
// in "Ökumenische Übersetzung" vanish rather than turn into o and u. A name with no such
// character, like the Cyrillic one, gets the id "imported".
TEST(ImportXml, NameAndId) {
    struct Case {
        std::string root_attributes;
        std::string stem;
        std::string name;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"biblename=\"  King James Version \"", "x", "King James Version", "kingjamesversion"},
        {"biblename=\"KJV\"", "x", "KJV", "kjv"},  // no suffix for XML, even for a built-in id
        {"", "de_bible_1951", "de_bible_1951", "debible1951"},
        {"biblename=\"   \"", "Luther 1912", "Luther 1912", "luther1912"},
        {"", "Библия", "Библия", "imported"},
        {"biblename=\"Ökumenische Übersetzung\"", "x", "Ökumenische Übersetzung", "kumenischebersetzung"},
        {"biblename=\"A very long name for a translation that goes on\"", "x",
         "A very long name for a translation that goes on", "averylongnameforatranslationthatgoeson"},
        // A longer key is cut to 40 characters, the most the edit and remove
        // commands take: its first 32, "-" and a hash of the whole key.
        {"biblename=\"The Holy Bible containing the Old and New Testaments, Authorized Version\"", "x",
         "The Holy Bible containing the Old and New Testaments, Authorized Version",
         "theholybiblecontainingtheoldandn-448b9f0"},
        // Exactly 40: kept whole.
        {"biblename=\"Forty letters make up this long Bible name abcde\"", "x",
         "Forty letters make up this long Bible name abcde", "fortylettersmakeupthislongbiblenameabcde"},
    };
    for (const auto& c : cases) {
        // The attributes go into the root tag as written; the rest is the smallest book that
        // imports, so only name and id vary between rows.
        auto t = import_bible_xml("<XMLBIBLE " + c.root_attributes +
                                      "><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS>"
                                      "</CHAPTER></BIBLEBOOK></XMLBIBLE>",
                                  c.stem);
        ASSERT_TRUE(t) << c.stem;
        EXPECT_EQ(t->name, c.name);
        EXPECT_EQ(t->id, c.id);
    }
    // OpenSong carries the name in the translation attribute instead of biblename, with the same
    // trimming and the same id rule.
    auto opensong = import_bible_xml("<bible translation=\" Reina Valera \"><b n=\"Gen\"><c n=\"1\"><v n=\"1\">a</v>"
                                     "</c></b></bible>",
                                     "x");
    ASSERT_TRUE(opensong);
    EXPECT_EQ(opensong->name, "Reina Valera");
    EXPECT_EQ(opensong->id, "reinavalera");
}

TEST(ImportXml, OpenSongBookNames) {
    // Letter case and the space after a number don't matter, and a leading 1 may also be written
    // "I" or "First". The whole string must be a book name, so "Gen 1" finds nothing. No match
    // means nullopt, which makes the importer skip that book and keep the rest of the file.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"Psalms", kPsalms},   {"psalm", kPsalms},    {"PS", kPsalms},        {"1 Samuel", kFirstSamuel},
        {"1sam", kFirstSamuel}, {"I Samuel", kFirstSamuel}, {"First Samuel", kFirstSamuel},
        {"Song of Songs", kSong}, {"1 Kings", 10},     {"1Kings", 10},          {"Jn", kJohn},
        {"Revelations", 65},   {"1 Mose", std::nullopt}, {"Qoheleth", std::nullopt}, {"", std::nullopt},
        {"Gen 1", std::nullopt},
    };
    for (const auto& [name, book] : cases) EXPECT_EQ(xml_book_alias(name), book) << name;
}

// OSIS ids are matched letter for letter, unlike the OpenSong names: "Gen" is found and "gen" is
// not. "Tob" has no index among the books held here.
TEST(ImportXml, OsisBookIdsAreExact) {
    EXPECT_EQ(osis_book_index("Gen"), kGenesis);
    EXPECT_EQ(osis_book_index("1Sam"), kFirstSamuel);
    EXPECT_EQ(osis_book_index("Rev"), 65u);
    EXPECT_EQ(osis_book_index("gen"), std::nullopt);
    EXPECT_EQ(osis_book_index("Tob"), std::nullopt);
}

// These go through import_bible_file, so a text that isn't accepted as XML must not get in by
// another format either.
TEST(ImportXml, Refused) {
    // A complete, readable book. In the rows that use it, the refusal has to come from what stands
    // around it.
    const std::string verse = "<BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS>"
                              "</CHAPTER></BIBLEBOOK>";
    struct Case {
        const char* what;
        std::string text;
    };
    // One error in the markup refuses the whole document, even when good verses surround it. The
    // OSIS row with "Gen.x.1" is just as strict although its first verse is fine, whereas a
    // Zefania chapter with a bad number is only skipped. In the milestone row the verse elements
    // are empty and the words stand between them, so no verse has text. The bytes E9 and 61 are
    // written as two escapes because a plain "a" would be read as part of the first one.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"blank", " \n\t"},
        {"plain text", "In the beginning God created the heaven and the earth."},
        {"not well formed", "<XMLBIBLE>" + verse},
        {"root of another case", "<XMLBible>" + verse + "</XMLBible>"},
        {"OpenSong root of another case", "<Bible><b n=\"Gen\"><c n=\"1\"><v n=\"1\">a</v></c></b></Bible>"},
        {"unknown root", fixture("not_a_bible.xml")},
        {"no verse", "<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"/></BIBLEBOOK></XMLBIBLE>"},
        {"only unknown OpenSong names", "<bible><b n=\"1 Mose\"><c n=\"1\"><v n=\"1\">a</v></c></b></bible>"},
        {"document type", "<!DOCTYPE XMLBIBLE><XMLBIBLE>" + verse + "</XMLBIBLE>"},
        {"billion laughs", fixture("billion_laughs.xml")},
        {"undeclared entity", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a&nbsp;b</VERS></CHAPTER>")},
        {"entity in attribute", zefania("<CHAPTER cnumber=\"&one;\"><VERS vnumber=\"1\">a</VERS></CHAPTER>")},
        {"bare ampersand", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a & b</VERS></CHAPTER>")},
        {"surrogate reference", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">&#xD800;</VERS></CHAPTER>")},
        {"NUL reference", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">&#0;</VERS></CHAPTER>")},
        {"two roots", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER>") + "<XMLBIBLE/>"},
        {"text after the root", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER>") + "junk"},
        {"duplicate attribute", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\" vnumber=\"2\">a</VERS></CHAPTER>")},
        {"unquoted attribute", zefania("<CHAPTER cnumber=1><VERS vnumber=\"1\">a</VERS></CHAPTER>")},
        {"osis chapter not a number",
         "<osis><verse osisID=\"Gen.1.1\">a</verse><verse osisID=\"Gen.x.1\">b</verse></osis>"},
        {"osis range", "<osisText><verse osisID=\"Gen.1.1-Gen.1.3\">a</verse></osisText>"},
        {"osis list", "<osisText><verse osisID=\"Gen.1.1 Gen.1.2\">a</verse></osisText>"},
        {"osis milestones only",
         "<osis><osisText><chapter osisID=\"Gen.1\"><verse sID=\"Gen.1.1\" osisID=\"Gen.1.1\"/>In the beginning"
         "<verse eID=\"Gen.1.1\"/></chapter></osisText></osis>"},
        {"a Latin-1 byte that was never decoded",
         zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">cr\xE9\x61</VERS></CHAPTER>")},
        {"blank line before the declaration", "\n<?xml version=\"1.0\"?>" + zefania(verse)},
        {"declaration after the root", zefania(verse) + "<?xml version=\"1.0\"?>"},
        {"declaration in the text", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a<?XML x?></VERS></CHAPTER>")},
        {"raw U+000B in a verse", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a\vb</VERS></CHAPTER>")},
        {"raw U+0001 in an attribute", zefania("<CHAPTER cnumber=\"1\" x=\"\x01\"><VERS vnumber=\"1\">a</VERS></CHAPTER>")},
        {"U+FFFF in a verse", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a\xEF\xBF\xBF</VERS></CHAPTER>")},
        {"literal ]]> in text", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a ]]> b</VERS></CHAPTER>")},
        {"instruction without a target", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a<? x?></VERS></CHAPTER>")},
    };
    // EXPECT lets the remaining rows run after a failure.
    for (const auto& c : cases) EXPECT_FALSE(import_bible_file(c.text, "s")) << c.what;
}

TEST(ImportXml, WellFormedNeighboursOfTheRefusedAreRead) {
    // What the checks for misplaced declarations, control characters and
    // "]]>" must let through.
    const std::string verse = "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER>";
    // The CDATA row spells "]]>" across two sections, "a ]]" and "> b", because those three
    // characters would end a single section. Together they read "a ]]> b", which is refused as
    // plain text. The reference &gt; is one of XML's predefined ones and needs no declaration.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"declaration at the start", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + zefania(verse)},
        {"declaration after a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + zefania(verse)},
        {"a stylesheet instruction", "<?xml version=\"1.0\"?><?xml-stylesheet href=\"b.css\"?>" + zefania(verse)},
        {"tab, line feed and carriage return", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a\t\r\nb</VERS></CHAPTER>")},
        {"]]> inside CDATA", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\"><![CDATA[a ]]]]><![CDATA[> b]]></VERS></CHAPTER>")},
        {"]] and > apart", zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a ]] &gt; b</VERS></CHAPTER>")},
    };
    for (const auto& [what, text] : cases) {
        auto t = import_bible_xml(text, "s");
        ASSERT_TRUE(t) << what;
        // Asks only that some text arrived, not how its white space came out. With .at, a missing
        // chapter or verse throws instead of being read out of range.
        EXPECT_FALSE(t->books[kGenesis].c.at(0).at(0).empty()) << what;
    }
}

// Two marks in a row are skipped, and neither may end up in the text.
TEST(ImportXml, ByteOrderMarksAreTolerated) {
    auto t = import_bible_xml("\xEF\xBB\xBF\xEF\xBB\xBF" + zefania("<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS>"
                                                                    "</CHAPTER>"),
                              "s");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->books[kGenesis].c, (std::vector<std::vector<VerseText>>{{"a"}}));
}

TEST(ImportXml, DeepNestingIsRefusedAndModestNestingRead) {
    // Builds the markup with loops, so the test itself needs no deep stack. The depth counts the i
    // elements alone; four more enclose them.
    auto nested = [](std::size_t depth) {
        std::string s = "<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">";
        for (std::size_t i = 0; i < depth; ++i) s += "<i>";
        s += "deep";
        for (std::size_t i = 0; i < depth; ++i) s += "</i>";
        return s + "</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
    };
    // 204 levels in all. The importer's limit must also stay above the 253 levels that
    // NestedVersesNeverMultiplyTheText needs.
    auto modest = import_bible_xml(nested(200), "s");
    ASSERT_TRUE(modest);
    EXPECT_EQ(modest->books[kGenesis].c[0][0], "deep");
    // A million levels must come back as an ordinary refusal; a reader that recursed without a
    // limit would overflow the stack here.
    EXPECT_FALSE(import_bible_xml(nested(1'000'000), "s"));
}

// The bytes of all verse texts of a translation.
std::size_t verse_bytes(const Translation& t) {
    // Counts UTF-8 bytes rather than characters, so the sum can be compared with the size of the
    // file.
    std::size_t n = 0;
    for (const auto& book : t.books)
        for (const auto& chapter : book.c)
            for (const auto& verse : chapter) n += verse.size();
    return n;
}

TEST(ImportXml, SelfNestedElementsAreReadOnce) {
    // Chains of BIBLEBOOK in BIBLEBOOK, CHAPTER in CHAPTER and VERS in VERS:
    // read naively each verse text is walked once per enclosing book and
    // chapter. An element inside one of its own kind belongs to the outer one.
    std::string chain;
    for (int i = 0; i < 80; ++i) chain += "<BIBLEBOOK bnumber=\"1\">";
    for (int i = 0; i < 80; ++i) chain += "<CHAPTER cnumber=\"1\">";
    // Each opening tag is followed by its own "v", so the outermost verse holds all 80 of them and
    // the innermost one.
    for (int i = 0; i < 80; ++i) chain += "<VERS vnumber=\"1\">v";
    for (int i = 0; i < 80; ++i) chain += "</VERS>";
    for (int i = 0; i < 80; ++i) chain += "</CHAPTER>";
    for (int i = 0; i < 80; ++i) chain += "</BIBLEBOOK>";
    std::string text = "<XMLBIBLE>";
    // All the copies are book 1, so each replaces the one before and a single verse of 80 letters
    // remains. Reading every verse again under every enclosing book and chapter would walk 80 * 80
    // * 3240 letters per chain, about 4.1 billion for the 200.
    for (int i = 0; i < 200; ++i) text += chain;
    text += "</XMLBIBLE>";
    auto t = import_bible_xml(text, "s");
    ASSERT_TRUE(t);
    EXPECT_EQ(chapters_of(*t, kGenesis), (std::vector<std::vector<VerseText>>{{std::string(80, 'v')}}));
}

TEST(ImportXml, NestedVersesNeverMultiplyTheText) {
    // Verse elements nested `depth` deep, each with its own number and a word
    // of its own, in all three formats. Each word is read once, into the
    // outermost verse, so the verse texts together never exceed the file.
    for (std::size_t depth : {2u, 50u, 250u}) {
        std::string zef_open, zef_close, song_open, song_close, osis_open, osis_close, words;
        for (std::size_t v = 1; v <= depth; ++v) {
            // The space after each word keeps it apart from the next, since nested text is joined
            // without a separator. The one after the last word is trimmed.
            zef_open += "<VERS vnumber=\"" + std::to_string(v) + "\">w" + std::to_string(v) + " ";
            zef_close += "</VERS>";
            song_open += "<v n=\"" + std::to_string(v) + "\">w" + std::to_string(v) + " ";
            song_close += "</v>";
            osis_open += "<verse osisID=\"Gen.1." + std::to_string(v) + "\">w" + std::to_string(v) + " ";
            osis_close += "</verse>";
            // The text expected of the outermost verse: "w1 w2" at depth 2. The inner numbers 2
            // and up must not produce verses of their own.
            words += (v > 1 ? " w" : "w") + std::to_string(v);
        }
        const std::vector<std::pair<const char*, std::string>> files = {
            {"Zefania", zefania("<CHAPTER cnumber=\"1\">" + zef_open + zef_close + "</CHAPTER>")},
            {"OpenSong", "<bible><b n=\"Genesis\"><c n=\"1\">" + song_open + song_close + "</c></b></bible>"},
            {"OSIS", "<osis><osisText>" + osis_open + osis_close + "</osisText></osis>"},
        };
        for (const auto& [format, text] : files) {
            auto t = import_bible_xml(text, "s");
            ASSERT_TRUE(t) << format << ' ' << depth;
            EXPECT_EQ(chapters_of(*t, kGenesis), (std::vector<std::vector<VerseText>>{{words}}))
                << format << ' ' << depth;
            // The check above doesn't end the test, so growth beyond the file size is reported
            // even when the text already differs.
            EXPECT_LE(verse_bytes(*t), text.size()) << format << ' ' << depth;
        }
    }
}

TEST(ImportXml, FiftyMegabytes) {
    // A Bible with long verses is read whole; the same size of empty elements
    // would need gigabytes of tree and is refused before parsing.
    std::string verse(1000, 'x');
    std::string text = "<XMLBIBLE biblename=\"Big\">";
    // The size is tested between books, so the last one is always complete. A book takes a little
    // over 100 kB, which makes about 490 books.
    for (int b = 1; text.size() < 50'000'000; ++b) {
        // Numbers run from 1 to 66 and start over, so b = 67 is book 1 again. Each book is written
        // several times and the last copy is the one kept.
        text += "<BIBLEBOOK bnumber=\"" + std::to_string((b - 1) % 66 + 1) + "\"><CHAPTER cnumber=\"1\">";
        for (int v = 1; v <= 100; ++v) text += "<VERS vnumber=\"" + std::to_string(v) + "\">" + verse + "</VERS>";
        text += "</CHAPTER></BIBLEBOOK>";
    }
    text += "</XMLBIBLE>";
    auto big = import_bible_xml(text, "s");
    ASSERT_TRUE(big);
    // Index 65 is the last book, so the text was read through to the end of the canon.
    EXPECT_EQ(big->books[65].c[0].size(), 100u);

    // At four bytes each this gives some 12.5 million elements, against about 49,000 verses in the
    // text above.
    std::string empties = "<osis>";
    while (empties.size() < 50'000'000) empties += "<a/>";
    empties += "</osis>";
    EXPECT_FALSE(import_bible_xml(empties, "s"));
}

}  // namespace
}  // namespace tolvi
