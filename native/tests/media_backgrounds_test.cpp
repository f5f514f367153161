// The operator's own backgrounds through the dispatcher: "user.json", ids,
// the import filter, delete's rule, media_path; and the damage rule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "lib/media/backgrounds.hpp"
#include "lib/media/media_files.hpp"
#include "service_test_util.hpp"
#include "planted_fifo.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace kelvara::media {
namespace {

using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_bytes;

// Runs the operator's background commands against a temporary data home, with a wall clock that
// stands still so that ids and file names can be written out in full. A test puts files in a
// source folder, or writes user.json by hand to begin from a chosen or damaged state, then sends
// commands by name and compares both the answer and the bytes left on disk. Each command goes
// through the dispatcher and its task runtime, and the host's loop is run until the answer
// arrives. The size, id and parsing checks call the library functions directly.
constexpr std::int64_t kMs = 0x18c2f3a4b5c;  // the fixed clock, in milliseconds

class UserBackgrounds : public ::testing::Test {
protected:
    UserBackgrounds()
        : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()),
          runtime_(TaskRuntime::Options{1, 4, std::chrono::milliseconds(200)}),
          dispatcher_(table_, runtime_) {
        register_background_commands(table_);
        fs::create_directories(src());
        // The hook takes nanoseconds, hence the factor of a million. With the clock fixed, the
        // first id in an empty list is 18c2f3a4b5c followed by 0000.
        media_testing::set_wall_clock([] { return kMs * 1'000'000; });
    }
    // The hook is set through a free function, not on the fixture, so it is emptied here or the
    // fixed time would carry over into later tests of the same process.
    ~UserBackgrounds() override { media_testing::set_wall_clock({}); }

    // Sends one command and runs the host's loop until its callback has fired, then insists on
    // exactly one answer. The callback writes into a local vector, so the wait has to come before
    // the return. The checks are EXPECT because gtest's ASSERT macros need a function returning
    // void.
    Answer call(const std::string& name, json args) {
        std::vector<Answer> answers;
        CommandCall c{name, std::move(args), "console", [&answers](Answer a) { answers.push_back(std::move(a)); }};
        EXPECT_TRUE(dispatcher_.dispatch_command(AppHandle{host_, host_.states, nullptr}, c));
        EXPECT_TRUE(host_.run_until([&] { return !answers.empty(); }));
        EXPECT_EQ(answers.size(), 1u);
        // If the wait ended without an answer the test has already failed; the made-up failure
        // keeps front() off an empty vector.
        return answers.empty() ? Answer::failure("no answer") : answers.front();
    }
    json list(const std::string& name, json args) {
        Answer a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << a.error;
        // Writing the value out and parsing it again gives the tests plain json to compare,
        // whatever JSON type the answer holds.
        return json::parse(a.value.dump());
    }

    fs::path data() const { return tmp_.path() / "xdg" / "com.kelvara.desktop"; }
    fs::path bg() const { return data() / "backgrounds"; }
    fs::path src() const { return tmp_.path() / "src"; }
    std::string source(const std::string& name, const std::string& bytes = "px") const {
        write_bytes(src() / name, bytes);
        return (src() / name).string();
    }
    // Writes a list of n entries straight to disk, past the commands. They all name x.jpg, which
    // is never created, so they are good for counting only.
    void seed(std::size_t n) {
        json arr = json::array();
        for (std::size_t i = 0; i < n; ++i) {
            std::string id = "s";  // appended: GCC 12 misreads "s" + string at -O3 (-Wrestrict)
            id += std::to_string(i);
            arr.push_back({{"id", id}, {"kind", "image"}, {"title", "t"}, {"file", "x.jpg"}});
        }
        fs::create_directories(bg());
        write_bytes(bg() / "user.json", arr.dump());
    }

    // Members are built in this order and destroyed in reverse: xdg_ needs the path of tmp_, and
    // dispatcher_ needs table_ and runtime_. The temporary folder goes last, after the runtime
    // that may still work in it.
    TempDir tmp_;
    ScopedEnv xdg_;
    testing::TestHost host_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

TEST_F(UserBackgrounds, ImportNamesKindsAndTitles) {
    // A directory with an image extension shows that the name alone does not get a path accepted.
    fs::create_directories(src() / "album.jpg");
    // Only the first two of these eight paths may pass. The others have no stem, a foreign
    // extension, an empty extension, a directory, no file at all, and a NUL: cut at the NUL, the
    // last path would name the real a.webp, so it must be judged at its full length.
    const json out = list("import_user_backgrounds",
                          {{"paths",
                            {source("Easter Sunrise.JPG", "sun"), source("clip.final.MOV", "mov"), source(".png"),
                             source("notes.txt"), source("photo."), (src() / "album.jpg").string(),
                             (src() / "missing.png").string(), source("a.webp") + std::string("\0.x", 3)}}});
    const std::string base = hex(kMs);
    ASSERT_EQ(out.size(), 2u) << out.dump();
    // The extension is lower-cased for the stored name (JPG becomes jpg), while the title keeps
    // its case.
    EXPECT_EQ(out[0], (json{{"id", base + "0000"}, {"kind", "image"}, {"title", "Easter Sunrise"},
                            {"file", "user-" + base + "0000.jpg"},
                            {"path", (bg() / ("user-" + base + "0000.jpg")).string()}}));
    EXPECT_EQ(out[1]["id"], base + "0001");
    EXPECT_EQ(out[1]["kind"], "video");
    // Only the last extension is taken off, so the inner dot stays in the title.
    EXPECT_EQ(out[1]["title"], "clip.final");
    EXPECT_EQ(out[1]["file"], "user-" + base + "0001.mov");
    EXPECT_EQ(read_bytes(bg() / ("user-" + base + "0000.jpg")), "sun");
    EXPECT_FALSE(fs::exists(bg() / ("user-" + base + "0000.jpg.part")));
    // The exact bytes fix the two-space indent, the key order and the empty path. The absolute
    // path belongs to the answer alone, so the stored list does not depend on where the data
    // folder is.
    EXPECT_EQ(read_bytes(bg() / "user.json"),
              "[\n  {\n    \"id\": \"" + base + "0000\",\n    \"kind\": \"image\",\n    \"title\": \"Easter Sunrise\",\n"
              "    \"file\": \"user-" + base + "0000.jpg\",\n    \"path\": \"\"\n  },\n  {\n    \"id\": \"" + base +
                  "0001\",\n    \"kind\": \"video\",\n    \"title\": \"clip.final\",\n    \"file\": \"user-" + base +
                  "0001.mov\",\n    \"path\": \"\"\n  }\n]");
}

TEST_F(UserBackgrounds, IdSuffixCountsTheList) {
    // The count includes the entries added earlier in the same call.
    seed(2);
    list("import_user_backgrounds", {{"paths", {source("a.png"), source("b.png"), source("c.png")}}});
    const json stored = json::parse(read_bytes(bg() / "user.json"));
    ASSERT_EQ(stored.size(), 5u);
    // Two seeded entries make the new suffixes 0002, 0003 and 0004. The literal 000 is enough
    // padding because these counts have one digit.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored[2 + i]["id"], hex(kMs) + "000" + std::to_string(2 + i));
    // At least four hexadecimal digits, more when the count needs them.
    EXPECT_EQ(user_background_id(0x18c, 10'000), "18c2710");
    // 65,536 is 10000 in hexadecimal, so the suffix grows to five digits instead of wrapping
    // round.
    EXPECT_EQ(user_background_id(0x18c, 65'536), "18c10000");
    // The clock part is not padded: zero gives a single 0, and 12 gives 000c after it.
    EXPECT_EQ(user_background_id(0, 12), "0000c");
}

TEST_F(UserBackgrounds, ATakenIdMovesToTheNextMillisecond) {
    // After a delete the list is shorter again, so the clock's id repeats:
    // the file already there must not be replaced.
    list("import_user_backgrounds", {{"paths", {source("a.png", "first"), source("b.png", "second")}}});
    const std::string first = "user-" + hex(kMs) + "0000.png";
    // Removes the second entry and its file, so the list counts one again and the next suffix is
    // once more 0001.
    list("delete_user_background", {{"id", hex(kMs) + "0001"}});
    // A stray file under the name the next id would give.
    write_bytes(bg() / ("user-" + hex(kMs) + "0001.png"), "stray");
    const json out = list("import_user_backgrounds", {{"paths", {source("c.png", "third")}}});
    ASSERT_EQ(out.size(), 2u);
    // The suffix stays 0001 and the clock part moves from 18c2f3a4b5c to 18c2f3a4b5d, because the
    // stray file already holds the first name.
    EXPECT_EQ(out[1]["id"], hex(kMs + 1) + "0001");
    EXPECT_EQ(read_bytes(bg() / first), "first");
    EXPECT_EQ(read_bytes(bg() / ("user-" + hex(kMs) + "0001.png")), "stray");
    EXPECT_EQ(read_bytes(out[1]["path"].get<std::string>()), "third");
}

TEST_F(UserBackgrounds, SizeLimitIsInclusive) {
    fs::create_directories(bg());
    const fs::path over = src() / "over.mp4";
    // The file gets its length from ftruncate with no data written, so a source just over the
    // limit costs almost no disk space.
    const int fd = ::open(over.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxUserBackgroundBytes + 1)), 0);  // sparse
    ::close(fd);
    // The limit is a parameter so the boundary is shown without copying a
    // gibibyte; the command passes kMaxUserBackgroundBytes.
    const auto small = import_user_backgrounds({source("at.mp4", "1234"), source("above.mp4", "12345")}, 4);
    ASSERT_TRUE(small.ok()) << small.error();
    ASSERT_EQ(small.value().size(), 1u);
    EXPECT_EQ(read_bytes(small.value()[0].path), "1234");
    // The real limit: the file one byte over is skipped before any copy.
    const auto big = import_user_backgrounds({over.string()});
    ASSERT_TRUE(big.ok()) << big.error();
    // The one entry is at.mp4 from the import before; the oversized file is passed over without
    // turning the whole call into an error.
    EXPECT_EQ(big.value().size(), 1u);
}

TEST_F(UserBackgrounds, EmptyImportWritesTheListAndDeleteRule) {
    // Importing nothing still saves, which is why user.json exists on the next line.
    EXPECT_EQ(list("import_user_backgrounds", {{"paths", json::array()}}), json::array());
    EXPECT_EQ(read_bytes(bg() / "user.json"), "[]");

    write_bytes(data() / "outside.jpg", "o");
    write_bytes(bg() / "stock.jpg", "s");
    write_bytes(bg() / "user-a.jpg", "a");
    write_bytes(bg() / "user-b.jpg", "b");
    auto entry = [](const std::string& id, const std::string& file) {
        return json{{"id", id}, {"kind", "image"}, {"title", id}, {"file", file}, {"path", "/ignored"}, {"x", 1}};
    };
    // The names for up and bs start with the expected prefix but climb two levels, to outside.jpg
    // beside the backgrounds folder. The one for nul reads as user-b.jpg if it is cut at the NUL.
    write_bytes(bg() / "user.json",
                json::array({entry("dup", "user-a.jpg"), entry("dup", "user-b.jpg"), entry("stock", "stock.jpg"),
                             entry("up", "user-/../../outside.jpg"), entry("bs", "user-\\..\\outside.jpg"),
                             entry("nul", std::string("user-b.jpg\0x", 12))})
                    .dump());
    const json listed = list("list_user_backgrounds", json::object());
    ASSERT_EQ(listed.size(), 3u);  // the names that are not plain background names are not listed
    // The path is built from the file name; the stored "/ignored" has no effect.
    EXPECT_EQ(listed[0]["path"], (bg() / "user-a.jpg").string());

    // Each of these deletes must succeed and drop its entry even though its file is left alone,
    // otherwise a bad entry could never be removed from the list.
    for (const char* id : {"nul", "up", "bs", "stock"}) list("delete_user_background", {{"id", id}});
    EXPECT_TRUE(fs::exists(data() / "outside.jpg"));
    EXPECT_TRUE(fs::exists(bg() / "stock.jpg"));   // not a "user-" file
    EXPECT_TRUE(fs::exists(bg() / "user-b.jpg"));  // the NUL name did not reach it
    // Both entries with this id go, but only the first one's file is removed, so user-b.jpg stays
    // on disk without an entry.
    const json out = list("delete_user_background", {{"id", "dup"}});
    EXPECT_EQ(out, json::array());
    EXPECT_FALSE(fs::exists(bg() / "user-a.jpg"));
    EXPECT_TRUE(fs::exists(bg() / "user-b.jpg"));
    EXPECT_EQ(read_bytes(bg() / "user.json"), "[]");
}

TEST_F(UserBackgrounds, StrictReadingAndTheDamageRule) {
    const std::string entry = R"({"id":"a","kind":"anything","title":"t","file":"user-a.jpg")";
    // Any string will do as kind, unknown keys are ignored, a path of the wrong type does no harm,
    // and white space may follow the list.
    EXPECT_TRUE(parse_user_backgrounds("[" + entry + R"(,"path":5,"more":{}}] )").ok());
    // In turn: a repeated key, a missing title, a byte order mark, text after the list, an object
    // in place of the list, and a number as id.
    for (const std::string& bad : std::vector<std::string>{
             "[" + entry + R"(,"id":"b"}])", R"([{"id":"a","kind":"image","file":"user-a.jpg"}])", "\xEF\xBB\xBF[]",
          "[] x", "{}", R"([{"id":1,"kind":"image","title":"t","file":"f"}])"}) {
        EXPECT_FALSE(parse_user_backgrounds(bad).ok()) << bad;
    }
    fs::create_directories(bg());
    const std::string broken = R"([{"id":"a","kind":"image","file":"user-a.jpg"}])";
    write_bytes(bg() / "user.json", broken);
    EXPECT_EQ(list("list_user_backgrounds", json::object()), json::array());
    // Listing shows an empty library but leaves the damaged bytes as they were; only a save moves
    // them aside.
    EXPECT_EQ(read_bytes(bg() / "user.json"), broken);
    list("import_user_backgrounds", {{"paths", {source("n.png")}}});
    EXPECT_EQ(read_bytes(bg() / "user.bad.json"), broken);
    EXPECT_EQ(json::parse(read_bytes(bg() / "user.json")).size(), 1u);
}

// The backgrounds folder swapped for a link to another folder: a delete
// removes the entry but not the file of the same name in that folder.
TEST_F(UserBackgrounds, DeleteDoesNotFollowAFolderSwappedForALink) {
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_bytes(elsewhere / "user-a.jpg", "precious");
    // The list lies in the other folder too, because once the link is in place user.json is read
    // through it.
    write_bytes(elsewhere / "user.json",
                json::array({{{"id", "a"}, {"kind", "image"}, {"title", "a"}, {"file", "user-a.jpg"}}}).dump());
    fs::create_directories(data());
    fs::create_directory_symlink(elsewhere, bg());
    EXPECT_EQ(list("delete_user_background", {{"id", "a"}}), json::array());
    EXPECT_EQ(read_bytes(elsewhere / "user-a.jpg"), "precious");
}

// A FIFO planted as "user.json" reads as an unreadable list at once (no
// waiting in the file worker); the next save keeps it aside, never over it.
TEST_F(UserBackgrounds, AFifoAsTheListNeitherBlocksNorIsOverwritten) {
    fs::create_directories(bg());
    testing::PlantedFifo fifo(bg() / "user.json");
    ASSERT_TRUE(fifo.ok());
    EXPECT_EQ(list("list_user_backgrounds", json::object()), json::array());
    // No entry has this id, yet the delete still saves, and that save is what moves the FIFO
    // aside.
    EXPECT_EQ(list("delete_user_background", {{"id", "x"}}), json::array());
    struct stat st {};
    // lstat looks at the moved entry itself without opening it; a plain open for reading could
    // wait for a writer.
    ASSERT_EQ(::lstat((bg() / "user.bad.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(read_bytes(bg() / "user.json"), "[]");
}

TEST_F(UserBackgrounds, MediaPath) {
    fs::create_directories(bg());
    write_bytes(bg() / "sunrise-01.jpg", "x");
    const Answer ok = call("media_path", {{"rel", "backgrounds/sunrise-01.jpg"}});
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.value, (bg() / "sunrise-01.jpg").string());
    const Answer missing = call("media_path", {{"rel", "backgrounds/x.jpg"}});
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "backgrounds/x.jpg is not on this computer");
    // Refused by form, before the question of whether a file exists: a climb out of the folder, a
    // wrong letter case, a NUL after the name of a file that is there, the bare folder, and an
    // absolute path.
    for (const std::string& rel : {std::string("backgrounds/../media/index.json"), std::string("Backgrounds/a.jpg"),
                                   std::string("backgrounds/sunrise-01.jpg\0x", 28), std::string("backgrounds/"),
                                   std::string("/etc/passwd")}) {
        const Answer a = call("media_path", {{"rel", rel}});
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.error, "not a media path");
    }
}

}  // namespace
}  // namespace kelvara::media
