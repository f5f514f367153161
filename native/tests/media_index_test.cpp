// The media index file: strict reading, the exact file form, the damage rule
// (a file that cannot be read is kept aside, never silently replaced), the
// lock, ids and path resolution.
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "lib/log.hpp"
#include "lib/media/media_files.hpp"
#include "lib/media/media_index.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara::media {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// An empty file argument means the id plus ".mp3", so item("a") names a.mp3 and passing "" is the
// same as leaving it out. The id is copied rather than moved because the title and the file name
// are still built from it.
MediaItem item(std::string id, std::string folder = "song-audio", std::string file = "") {
    MediaItem m;
    m.id = id;
    m.folder = std::move(folder);
    m.kind = "audio";
    m.title = "Title " + id;
    m.file = file.empty() ? id + ".mp3" : std::move(file);
    return m;
}

// Freezes the media clock at a number of nanoseconds since 1970. The destructor installs an empty
// function, so the fixed time goes away with the scope even when an ASSERT leaves the test early.
struct ClockGuard {
    explicit ClockGuard(std::int64_t ns) { media_testing::set_wall_clock([ns] { return ns; }); }
    ~ClockGuard() { media_testing::set_wall_clock({}); }
};

TEST(MediaIndex, FileFormIsExact) {
    EXPECT_EQ(media_index_text({}), "[]");
    MediaItem a = item("a");
    a.path = "/somewhere/a.mp3";  // never stored
    MediaItem b = item("b", "general-video", "b.mp4");
    b.kind = "video";
    b.duration_s = 245;
    b.youtube_id = "dQw4w9WgXcQ";
    b.channel = "Ch";
    b.added = 1700000000;
    // Optional values that are not set are written as null, not left out, and path is written as
    // an empty text although a.path was filled in above. The whole number 245 comes out as 245.0.
    EXPECT_EQ(media_index_text({a, b}),
              "[\n"
              "  {\n"
              "    \"id\": \"a\",\n    \"folder\": \"song-audio\",\n    \"kind\": \"audio\",\n"
              "    \"title\": \"Title a\",\n    \"file\": \"a.mp3\",\n    \"duration_s\": null,\n"
              "    \"youtube_id\": null,\n    \"channel\": null,\n    \"source_url\": null,\n"
              "    \"added\": 0,\n    \"path\": \"\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"b\",\n    \"folder\": \"general-video\",\n    \"kind\": \"video\",\n"
              "    \"title\": \"Title b\",\n    \"file\": \"b.mp4\",\n    \"duration_s\": 245.0,\n"
              "    \"youtube_id\": \"dQw4w9WgXcQ\",\n    \"channel\": \"Ch\",\n    \"source_url\": null,\n"
              "    \"added\": 1700000000,\n    \"path\": \"\"\n"
              "  }\n"
              "]");
    // The answer form: compact, same key order, path kept.
    EXPECT_EQ(nlohmann::ordered_json(a).dump(),
              R"({"id":"a","folder":"song-audio","kind":"audio","title":"Title a","file":"a.mp3",)"
              R"("duration_s":null,"youtube_id":null,"channel":null,"source_url":null,"added":0,)"
              R"("path":"/somewhere/a.mp3"})");
    // JSON has no infinity. The check looks at the JSON value and not at its text, because the
    // library would print a stored infinity as null in any case.
    MediaItem inf = item("c");
    inf.duration_s = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(nlohmann::ordered_json(inf)["duration_s"].is_null());
}

TEST(MediaIndex, StrictReading) {
    // The object is left open on purpose, so that each case can append further keys before it
    // closes the brace itself.
    const std::string minimal = R"({"id":"x","folder":"song-audio","kind":"audio","title":"T","file":"x.mp3")";
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    // The refused rows are near misses: most would get through a lenient JSON reader. 1.0 and 1e3
    // are whole numbers but parse as floats, so they do not count as an integer for added. In the
    // UTF-8 row, C3 opens a two-byte sequence and 28 cannot continue it.
    const std::vector<Case> cases = {
        {"only the required keys", "[" + minimal + "}]", true},
        {"trailing white space", "[" + minimal + "}] \t\r\n", true},
        {"path and unknown keys", "[" + minimal + R"(,"path":"/etc/passwd","extra":[1,2]}])", true},
        {"optional values null", "[" + minimal + R"(,"duration_s":null,"youtube_id":null,"channel":null,"source_url":null}])", true},
        {"path of another type", "[" + minimal + R"(,"path":7}])", true},
        {"empty list", "[]", true},
        {"byte-order mark", "\xEF\xBB\xBF[" + minimal + "}]", false},
        {"duplicate key", "[" + minimal + R"(,"title":"again"}])", false},
        {"missing file", R"([{"id":"x","folder":"song-audio","kind":"audio","title":"T"}])", false},
        {"added null", "[" + minimal + R"(,"added":null}])", false},
        {"added 1.0", "[" + minimal + R"(,"added":1.0}])", false},
        {"added 1e3", "[" + minimal + R"(,"added":1e3}])", false},
        {"added negative", "[" + minimal + R"(,"added":-1}])", false},
        {"added as text", "[" + minimal + R"(,"added":"5"}])", false},
        {"title not a text", R"([{"id":"x","folder":"song-audio","kind":"audio","title":5,"file":"x.mp3"}])", false},
        {"youtube_id number", "[" + minimal + R"(,"youtube_id":5}])", false},
        {"duration as text", "[" + minimal + R"(,"duration_s":"5"}])", false},
        {"trailing garbage", "[" + minimal + "}]x", false},
        {"not a list", minimal + "}", false},
        {"entry not an object", "[1]", false},
        {"invalid UTF-8", "[" + minimal + R"(,"channel":")" + "\xC3\x28" + "\"}]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_media_index(c.text).ok(), c.readable);
    }
    // The value of added is 2^64 - 1, the largest unsigned 64-bit number. It would not survive a
    // detour through a signed integer or a double, so this pins the type it is read into.
    auto read = parse_media_index("[" + minimal + R"(,"path":"/x","duration_s":245,"added":18446744073709551615}])");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read.value().size(), 1u);
    EXPECT_EQ(read.value()[0].path, "");
    EXPECT_EQ(read.value()[0].duration_s, 245.0);
    EXPECT_EQ(read.value()[0].added, 18446744073709551615u);
    // An integer duration is written back as a float; unknown keys are gone.
    EXPECT_NE(media_index_text(read.value()).find("\"duration_s\": 245.0,"), std::string::npos);
}

TEST(MediaIndex, MissingFileIsAnEmptyLibraryAndTheFirstSaveCreatesIt) {
    TempDir tmp;
    // These tests hold the index lock around direct calls to load_media_index and
    // save_media_index, but call add_media_item without holding it.
    std::lock_guard lock(media_index_lock());
    EXPECT_TRUE(load_media_index(tmp.path()).empty());
    ASSERT_TRUE(save_media_index(tmp.path(), {}).ok());
    EXPECT_EQ(read_bytes(tmp.path() / "index.json"), "[]");
    EXPECT_FALSE(fs::exists(tmp.path() / "index.json.part"));
    EXPECT_FALSE(fs::exists(tmp.path() / "index.bad.json"));
}

TEST(MediaIndex, AnUnreadableIndexIsKeptAsideBeforeTheNextSave) {
    TempDir tmp;
    log_testing::set_log_path(tmp.path() / "kelvara.log");
    // This is well-formed JSON. The float in added alone makes it unreadable, so a breach of the
    // strict rules is handled like any other damage.
    const std::string broken = R"([{"id":"old","folder":"song-audio","kind":"audio","title":"T","file":"old.mp3","added":1.0}])";
    write_bytes(tmp.path() / "index.json", broken);
    write_bytes(tmp.path() / "index.bad.json", "earlier");  // an earlier one is not replaced
    auto after = add_media_item(tmp.path(), item("new"));
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(read_bytes(tmp.path() / "index.bad.json"), "earlier");
    // The plain name is taken, so the next numbered one is used. The bytes must be the same as
    // before, since this copy is what a user would recover the library from.
    EXPECT_EQ(read_bytes(tmp.path() / "index.bad.1.json"), broken);
    // The lambda is called on the spot so that the lock is released again before add_media_item
    // runs further down.
    auto now = [&] {
        std::lock_guard lock(media_index_lock());
        return load_media_index(tmp.path());
    }();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id, "new");
    const std::string log = read_bytes(tmp.path() / "kelvara.log");
    // The level is padded to the width of ERROR, hence the two spaces after WARN.
    EXPECT_NE(log.find("WARN  index.json could not be read ("), std::string::npos) << log;
    EXPECT_NE(log.find("kept as index.bad.1.json"), std::string::npos) << log;

    // A good index is replaced without keeping anything further.
    ASSERT_TRUE(add_media_item(tmp.path(), item("newer")).ok());
    EXPECT_FALSE(fs::exists(tmp.path() / "index.bad.2.json"));
    log_testing::set_log_path(std::nullopt);
}

TEST(MediaIndex, AnIndexRepairedBeforeTheNextChangeIsNotKeptAside) {
    TempDir tmp;
    write_bytes(tmp.path() / "index.json", "[1]");
    {
        // A damaged index loads as an empty list, just like a missing one. The inner scope gives
        // the lock back before the addition. The file is mended between the two, so the decision
        // to keep it aside must come from what is on disk at the time of the change, not from this
        // earlier failure.
        std::lock_guard lock(media_index_lock());
        EXPECT_TRUE(load_media_index(tmp.path()).empty());
    }
    write_bytes(tmp.path() / "index.json", "[]");  // mended by hand
    ASSERT_TRUE(add_media_item(tmp.path(), item("new")).ok());
    EXPECT_FALSE(fs::exists(tmp.path() / "index.bad.json"));
}

TEST(MediaIndex, AnIndexThatCannotBeKeptAsideIsNotReplaced) {
    TempDir tmp;
    // A folder where the file should be: reading fails, and it cannot be
    // linked aside, so the save is refused rather than losing it.
    fs::create_directories(tmp.path() / "index.json");
    auto after = add_media_item(tmp.path(), item("new"));
    ASSERT_FALSE(after.ok());
    EXPECT_NE(after.error().find("could not keep the unreadable index.json"), std::string::npos) << after.error();
    // A refused save must leave both the original entry and the folder around it as they were,
    // with no temporary file behind.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "index.json"));
    EXPECT_FALSE(fs::exists(tmp.path() / "index.json.part"));
}

TEST(MediaIndex, AddingAppendsEvenADuplicateIdAndAnswersExistingFilesOnly) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "song-audio");
    write_bytes(tmp.path() / "song-audio" / "a.mp3", "x");
    ASSERT_TRUE(add_media_item(tmp.path(), item("a")).ok());
    // The id is the same but the file differs. The answer lists one entry because gone.mp3 is not
    // on disk, while the stored index below holds both.
    auto second = add_media_item(tmp.path(), item("a", "song-audio", "gone.mp3"));
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second.value().size(), 1u);  // the second file does not exist
    EXPECT_EQ(second.value()[0].path, (tmp.path() / "song-audio" / "a.mp3").string());
    std::lock_guard lock(media_index_lock());
    EXPECT_EQ(load_media_index(tmp.path()).size(), 2u);
}

TEST(MediaIndex, ResolvingNeverLeavesTheMediaFolder) {
    TempDir tmp;
    const fs::path media = tmp.path() / "media";
    fs::create_directories(media / "song-audio");
    // This folder and its file really exist, so item 4 is refused for the spelling of the folder
    // name and not for a missing file.
    fs::create_directories(media / "Song-Audio");
    // The file lies directly beside the media folder, so the ".." paths in items 2 and 3 lead to
    // something that exists.
    write_bytes(tmp.path() / "secret.txt", "s");
    write_bytes(media / "song-audio" / "ok.mp3", "x");
    write_bytes(media / "Song-Audio" / "case.mp3", "x");
    write_bytes(media / "song-audio" / ".hidden", "x");
    fs::create_symlink(media / "song-audio" / "ok.mp3", media / "song-audio" / "link.mp3");
    fs::create_symlink(media / "song-audio" / "none.mp3", media / "song-audio" / "dangling.mp3");
    // Item 6 is eight bytes long with a NUL after ok.mp3. Passed on as a C string it would end
    // there and match the existing file, so the full length has to be checked.
    std::vector<MediaItem> items = {
        item("1", "song-audio", "ok.mp3"),       item("2", "..", "secret.txt"),
        item("3", "song-audio", "../../secret.txt"), item("4", "Song-Audio", "case.mp3"),
        item("5", "song-audio", ".hidden"),      item("6", "song-audio", std::string("ok.mp3\0x", 8)),
        item("7", "song-audio", "link.mp3"),     item("8", "song-audio", "dangling.mp3"),
        item("9", "song-audio", "..\\secret.txt"), item("10", "song-audio", ""),
    };
    auto out = resolve_media_paths(media, items);
    std::vector<std::string> ids;
    for (const auto& m : out) ids.push_back(m.id);
    // Item 7 stays because its link leads to an existing file inside the folder; the link of item
    // 8 leads nowhere. The accepted entries keep their input order.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "7"}));
}

// An addition reads the list, appends to it and writes it back. If two threads read the same list,
// the later save would drop the other's entry. With 16 threads adding 8 items each, all 128 must
// be there at the end.
TEST(MediaIndex, ConcurrentAdditionsAreNeverLost) {
    TempDir tmp;
    constexpr int kThreads = 16;
    constexpr int kEach = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                auto r = add_media_item(tmp.path(), item(std::to_string(t) + "-" + std::to_string(k)));
                EXPECT_TRUE(r.ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    std::lock_guard lock(media_index_lock());
    EXPECT_EQ(load_media_index(tmp.path()).size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(MediaIndex, FolderCheckIsExact) {
    for (const char* ok : {"general-video", "song-video", "song-audio", "instrumental-audio", "instrumental-lyrics"}) {
        EXPECT_TRUE(check_media_folder(ok).ok()) << ok;
    }
    // Nothing is trimmed, folded to lower case or split at a slash: the name has to match as a
    // whole.
    for (const char* bad : {"Song-Audio", " song-audio", "song-audio ", "", "../song-audio", "song-audio/x"}) {
        auto st = check_media_folder(bad);
        ASSERT_FALSE(st.ok()) << bad;
        EXPECT_EQ(st.error(), "unknown folder");
    }
}

TEST(MediaIndex, ClockBefore1970ReadsAsZero) {
    // Five seconds before 1970. The result is unsigned, so without a floor at zero the negative
    // count would wrap to a huge number.
    ClockGuard clock(-5'000'000'000);
    EXPECT_EQ(unix_now(), 0u);
    EXPECT_EQ(hex(0), "0");
}

TEST(MediaIndex, IdsFollowTheClockAndNeverRepeat) {
    // Far beyond any real clock, so ids other tests made do not interfere.
    {
        ClockGuard clock(0x7ff2f3a4b5c6d7e8);
        EXPECT_EQ(unix_now(), 0x7ff2f3a4b5c6d7e8 / 1'000'000'000);
        const std::string first = new_media_id();
        // An id is the clock's nanosecond count in lower-case hex. The steps below build on one
        // another, because the last id given out is remembered between calls.
        EXPECT_EQ(first, "7ff2f3a4b5c6d7e8");
        // The clock stands still: the next free value.
        EXPECT_EQ(new_media_id(), "7ff2f3a4b5c6d7e9");
        // A taken value is passed over.
        EXPECT_EQ(new_media_id([](std::string_view id) { return id == "7ff2f3a4b5c6d7ea"; }), "7ff2f3a4b5c6d7eb");
    }
    // The clock stepped back: still no repeat.
    ClockGuard back(0x7ff2f3a4b5c6d700);
    // The clock now reads ...d700, below the last id ...d7eb, so the next id is that last one plus
    // one and not the time.
    EXPECT_EQ(new_media_id(), "7ff2f3a4b5c6d7ec");
}

TEST(MediaFiles, NameHelpers) {
    // The last dot splits the name. A dot at the very start does not begin an extension, and a dot
    // at the very end leaves an empty one.
    EXPECT_EQ(file_extension("clip.final.MOV"), "MOV");
    EXPECT_EQ(file_title("clip.final.MOV"), "clip.final");
    EXPECT_EQ(file_extension(".png"), "");
    EXPECT_EQ(file_title(".png"), ".png");
    EXPECT_EQ(file_extension("photo."), "");
    EXPECT_EQ(file_extension("noext"), "");
    // The limit counts Unicode characters and not bytes: the accented letter takes two bytes, so
    // two characters are three bytes here. A cut by bytes could leave half a character behind.
    EXPECT_EQ(cut_scalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(cut_scalars("\xF0\x9F\x8E\xB5x", 1), "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(cut_scalars("ab", 5), "ab");
}

}  // namespace
}  // namespace kelvara::media
