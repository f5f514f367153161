// Songbook import and load: the checks, the exact-byte copy, and what a
// refused or failed import leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/songbook/songbook.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace fs = std::filesystem;

namespace kelvara::songbook {
namespace {

using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_bytes;

class Songbook : public ::testing::Test {
protected:
    // The path handed to xdg_ is built from tmp_, which works because members are initialised in
    // declaration order and tmp_ comes first.
    Songbook() : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()) {}
    fs::path media() const { return tmp_.path() / "xdg" / "com.kelvara.desktop" / "media"; }
    // The counter gives each call its own name, picked1.json, then picked2.json, so a later pick
    // never overwrites an earlier one within a test.
    fs::path picked(const std::string& bytes) {
        const fs::path p = tmp_.path() / ("picked" + std::to_string(++n_) + ".json");
        write_bytes(p, bytes);
        return p;
    }

    TempDir tmp_;
    ScopedEnv xdg_;
    int n_ = 0;
};

TEST_F(Songbook, FirstLoadIsEmptyAndMakesTheMediaFolder) {
    auto r = load_songbook();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "");
    EXPECT_TRUE(fs::is_directory(media()));
}

TEST_F(Songbook, RefusedFilesKeepThePreviousCopy) {
    // The refused texts below mostly differ from this one in a single point: letter case, a
    // trailing space in the format, songs as an object, a missing key, an array around it, a
    // byte-order mark, or text after the end. The form feed is there because JSON does not count
    // it as white space.
    const std::string good = "{\"format\":\"kelvara-songbook\",\"songs\":[]}";
    ASSERT_TRUE(import_songbook(picked(good)).ok());
    const char* refused[] = {
        "{\"format\":\"Kelvara-Songbook\",\"songs\":[]}",
        "{\"format\":\"kelvara-songbook \",\"songs\":[]}",
        "{\"format\":\"kelvara-songbook\",\"songs\":{}}",
        "{\"format\":\"kelvara-songbook\"}",
        "{\"songs\":[]}",
        "[{\"format\":\"kelvara-songbook\",\"songs\":[]}]",
        "\xEF\xBB\xBF{\"format\":\"kelvara-songbook\",\"songs\":[]}",
        "{\"format\":\"kelvara-songbook\",\"songs\":[]} x",
        "{\"format\":\"kelvara-songbook\",\"songs\":[]}\f",
        "",
        "not json",
    };
    for (const char* text : refused) {
        auto r = import_songbook(picked(text));
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), kNotSongbook) << text;
    }
    // Eleven refusals later the stored bytes are still those of the first import, so a refusal
    // must come before the old copy is touched.
    EXPECT_EQ(read_bytes(media() / "songbook.json"), good);
}

// The text holds zero bytes, so it is built with its length of 6. A plain C string would end after
// the first three bytes.
TEST_F(Songbook, NotUtf8OrMissingGivesTheSystemText) {
    // "{}" in UTF-16 with its byte-order mark.
    auto utf16 = import_songbook(picked(std::string("\xFF\xFE{\0}\0", 6)));
    ASSERT_FALSE(utf16.ok());
    // Text that cannot be decoded is a different failure from readable text that is not a
    // songbook, and the two must stay distinguishable.
    EXPECT_NE(utf16.error(), kNotSongbook);
    EXPECT_FALSE(utf16.error().empty());
    auto missing = import_songbook(tmp_.path() / "nothing.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(media() / "songbook.json"));
}

TEST_F(Songbook, KeepsTheExactBytesAndLoadsThemBack) {
    // Parsing and writing this back would change it: 2.50 would become 2.5, and the escape, tabs
    // and line ends would be lost. The 3 among the songs shows that an import does not require
    // each entry to be an object.
    const std::string odd =
        "\r\n {  \"name\" : \"Hymns \\u00e9\",\t\"extra\": [1, 2.50, null],\n"
        "  \"songs\": [ {\"title\": \"Amazing\", \"audioUrl\": \"https://x/y.mp3\"}, 3 ],\n"
        "  \"format\": \"kelvara-songbook\"  }\n\n";
    auto r = import_songbook(picked(odd));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), odd);
    EXPECT_EQ(read_bytes(media() / "songbook.json"), odd);
    auto loaded = load_songbook();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value(), odd);
    // Only the songbook remains: no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(media()), fs::directory_iterator()), 1);
}

TEST_F(Songbook, UnreadableCopyLoadsAsEmpty) {
    fs::create_directories(media());
    // These two bytes are an overlong form, which is invalid UTF-8. Loading reports success with
    // empty text, the same result as a first load.
    write_bytes(media() / "songbook.json", "\xC0\xAF");
    auto r = load_songbook();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "");
}

TEST_F(Songbook, NoDataFolderIsAnError) {
    // A file where the data folder's parent should be: the media folder cannot be made.
    write_bytes(tmp_.path() / "blocked", "x");
    ScopedEnv blocked("XDG_DATA_HOME", (tmp_.path() / "blocked").string());
    EXPECT_FALSE(load_songbook().ok());
    EXPECT_FALSE(import_songbook(picked("{\"format\":\"kelvara-songbook\",\"songs\":[]}")).ok());
}

}  // namespace
}  // namespace kelvara::songbook
