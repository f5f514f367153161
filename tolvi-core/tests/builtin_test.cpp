#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "../src/bible_pack.hpp"
#include "builtin_files.hpp"
#include "tolvi/bible.hpp"

namespace {

using tolvi::Translation;
using tolvi::VerseText;

void expect_same(const Translation& a, const Translation& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.abbrev, b.abbrev);
    EXPECT_EQ(a.edition, b.edition);
    EXPECT_EQ(a.copyright, b.copyright);
    ASSERT_EQ(a.books.size(), b.books.size());
    for (std::size_t k = 0; k < a.books.size(); ++k) {
        EXPECT_EQ(a.books[k].n, b.books[k].n);
        EXPECT_EQ(a.books[k].c, b.books[k].c) << a.id << " " << a.books[k].n;
    }
}

Translation small_translation() {
    Translation t;
    t.id = "mine";
    t.name = "Mine \xC3\xA9";
    t.abbrev = "MN";
    t.copyright = "(c)";
    t.books.resize(tolvi::kBookCount);
    for (std::size_t b = 0; b < tolvi::kBookCount; ++b) t.books[b].n = std::string(tolvi::kCanonicalBookNames[b]);
    t.books[0].c = {{VerseText("In the beginning"), VerseText(""), VerseText("\"quoted\"\n")}, {}};
    t.books[42].c.resize(3);
    t.books[42].c[2] = {VerseText("a"), VerseText("\xE2\x80\x94 b")};
    return t;
}

}  // namespace

// Every pack the program carries holds exactly what its file says, read as
// the program reads a translation file.
TEST(BuiltinPacks, HoldWhatTheFilesSay) {
    const auto builtins = tolvi::read_builtin_translations();
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        const auto& b = tolvi::kBuiltinTranslations[i];
        const auto file = Translation::from_json(tolvi::testing_files::builtin_file(i), b.id, b.name);
        ASSERT_TRUE(file.has_value()) << b.id;
        ASSERT_TRUE(builtins[i].has_value()) << b.id;
        expect_same(*builtins[i], *file);
    }
    EXPECT_TRUE(tolvi::builtin_pack(7).empty());
}

TEST(BuiltinPacks, PackReadsBackWhole) {
    const Translation t = small_translation();
    const std::string pack = tolvi::pack_translation(t);
    const auto back = tolvi::read_packed_translation(pack);
    ASSERT_TRUE(back.has_value());
    expect_same(*back, t);
    EXPECT_TRUE(back->books[0].c[0][0].is_lasting());
    EXPECT_TRUE(back->books[0].c[1].empty());
}

// A pack that is not whole is refused, never read past its end.
TEST(BuiltinPacks, BrokenPacksAreRefused) {
    const std::string pack = tolvi::pack_translation(small_translation());
    Translation few = small_translation();
    few.books.pop_back();
    std::string wrong_mark = pack;
    wrong_mark[0] = 'X';
    std::string big_block = pack;
    big_block.replace(8, 4, "\xFF\xFF\xFF\xFF");  // the block's size, past the pack's end
    // The index starts after the mark and the block's size: the id's offset
    // and size, four more fields, the book count, the first book's name, then
    // its chapter count.
    const auto with_number = [&pack](std::size_t at, std::uint32_t value) {
        std::string changed = pack;
        std::memcpy(changed.data() + 12 + at * 4, &value, sizeof value);
        return changed;
    };
    const struct {
        const char* what;
        std::string pack;
    } cases[] = {
        {"empty", ""},
        {"mark only", pack.substr(0, 8)},
        {"wrong mark", wrong_mark},
        {"cut in the index", pack.substr(0, 40)},
        {"cut in the texts", pack.substr(0, pack.size() - 1)},
        {"one byte more", pack + "x"},
        {"block larger than the pack", big_block},
        {"a text past the block", with_number(1, 0xFFFFFFFFu)},
        {"a text that starts past the block", with_number(0, 0x7FFFFFFFu)},
        {"more chapters than the index holds", with_number(13, 0x7FFFFFFFu)},
        {"more verses than the index holds", with_number(14, 0x7FFFFFFFu)},
        {"65 books", tolvi::pack_translation(few)},
    };
    for (const auto& c : cases) EXPECT_FALSE(tolvi::read_packed_translation(c.pack).has_value()) << c.what;
}
