// The seven built-in translations: their table of names and notices.
#include "tolvi/bible.hpp"

namespace tolvi {

// Holds the fixed book names, in canonical order, and the table describing the built-in
// translations, with an exact lookup over its ids. A book's position is its number: the lookups in
// book_names.cpp return an index in this order, so "John" gives 42 both here and in the OSIS id
// table. The spellings matter too, since the synonyms there point at keys made from these names,
// such as "songofsolomon".
const std::array<std::string_view, kBookCount> kCanonicalBookNames = {
    "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth",
    "1 Samuel", "2 Samuel", "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra",
    "Nehemiah", "Esther", "Job", "Psalms", "Proverbs", "Ecclesiastes", "Song of Solomon",
    "Isaiah", "Jeremiah", "Lamentations", "Ezekiel", "Daniel", "Hosea", "Joel", "Amos",
    "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk", "Zephaniah", "Haggai", "Zechariah",
    "Malachi", "Matthew", "Mark", "Luke", "John", "Acts", "Romans", "1 Corinthians",
    "2 Corinthians", "Galatians", "Ephesians", "Philippians", "Colossians", "1 Thessalonians",
    "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon", "Hebrews", "James",
    "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude", "Revelation"};

const std::array<BuiltinTranslation, 7> kBuiltinTranslations = {{
    {"kjv", "King James Version", "KJV", "1769 Oxford edition",
     "King James Version (1769). Public domain."},
    {"asv", "American Standard Version", "ASV", "1901",
     "American Standard Version (1901). Public domain."},
    {"web", "World English Bible", "WEB", "2020 stable text edition",
     "World English Bible (WEB). Public domain."},
    {"bbe", "Bible in Basic English", "BBE", "1965",
     "Bible in Basic English (1965). Public domain."},
    {"bsb", "Berean Standard Bible (BSB)", "BSB", "2016, 2020 text",
     "Berean Standard Bible (BSB). Public domain."},
    {"lsv", "Literal Standard Version (LSV)", "LSV", "2020",
     "Literal Standard Version (LSV). Copyright \xC2\xA9 2020 Covenant Press of the Covenant "
     "Christian Coalition. Licensed under CC BY-SA 4.0 "
     "(https://creativecommons.org/licenses/by-sa/4.0/). Source: eBible.org (englsv). Converted "
     "to plain text: word markup removed and the poetry line marks \"||\" replaced by spaces; the "
     "licensor does not endorse these changes."},
    {"fbv", "Free Bible Version (FBV)", "FBV", "2018",
     "Free Bible Version (FBV). Copyright \xC2\xA9 2018 Dr. Jonathan Gallagher. Licensed under "
     "CC BY-SA 4.0 (https://creativecommons.org/licenses/by-sa/4.0/). Source: eBible.org "
     "(engfbv). Converted to plain text: footnotes and headings removed and verse numbers mapped "
     "back to English numbering; the licensor does not endorse these changes."},
}};

// Compares bytes exactly, so "kjv" matches but "KJV" does not, and an empty id gives false.
bool is_builtin_id(std::string_view id) {
    for (const auto& b : kBuiltinTranslations) {
        if (b.id == id) return true;
    }
    return false;
}

}  // namespace tolvi
