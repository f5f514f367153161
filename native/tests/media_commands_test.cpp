// The media library's commands through the dispatcher, on a temporary data
// folder: import, rename, delete and list, and the asset server serving an
// imported file to the page.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/asset_server.hpp"
#include "lib/dispatcher.hpp"
#include "lib/media/media_commands.hpp"
#include "lib/media/media_files.hpp"
#include "lib/media/media_folders.hpp"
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

// Drives the media library's commands over a temporary data home and checks three things against
// each other: the answer, index.json and the files in the media folders. Commands are sent by name
// and finish away from the calling thread, so a test runs the host's loop until the answer is in.
// Answers carry absolute paths and leave out entries whose file is missing, while the index keeps
// those entries and stores an empty path, which is why many tests look at both. Damaged or hostile
// starting states are written to disk by hand before the first command.
class MediaCommands : public ::testing::Test {
protected:
    // Only the source folder is created. The data folder is left for the commands to make, and
    // FolderIsCheckedFirst relies on its absence. The clock is the real one unless a test replaces
    // it.
    MediaCommands()
        : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()),
          runtime_(TaskRuntime::Options{1, 4, std::chrono::milliseconds(200)}),
          dispatcher_(table_, runtime_) {
        media::register_media_folder_commands(table_);
        register_media_commands(table_);
        fs::create_directories(src());
    }

    Answer call(const std::string& name, json args) {
        std::vector<Answer> answers;
        CommandCall c{name, std::move(args), "console", [&answers](Answer a) { answers.push_back(std::move(a)); }};
        EXPECT_TRUE(dispatcher_.dispatch_command(AppHandle{host_, host_.states, nullptr}, c));
        // The file work leaves the window thread: nothing is answered yet.
        EXPECT_TRUE(answers.empty());
        // Running the host's loop is what lets the answer through; the vector is local, so the
        // function must not return while an answer is still due.
        EXPECT_TRUE(host_.run_until([&] { return !answers.empty(); }));
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Answer::failure("no answer") : answers.front();
    }

    // The answer's list, failing the test on an error.
    json list(const std::string& name, json args) {
        Answer a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << a.error;
        EXPECT_TRUE(a.value.is_array());
        return json::parse(a.value.dump());
    }

    fs::path data() const { return tmp_.path() / "xdg" / "com.kelvara.desktop"; }
    fs::path media() const { return data() / "media"; }
    fs::path src() const { return tmp_.path() / "src"; }
    std::string source(const std::string& name, const std::string& bytes = "sound") const {
        write_bytes(src() / name, bytes);
        return (src() / name).string();
    }
    // Reads the index from disk, not through list_media, so it also shows entries that the listing
    // hides. The parse throws on text that is not JSON, so use it only once a valid index has been
    // written.
    json index() const { return json::parse(read_bytes(media() / "index.json")); }

    // Construction follows this order: xdg_ takes its path from tmp_, and dispatcher_ is given
    // table_ and runtime_. Destruction runs backwards, so the folder outlives the runtime.
    TempDir tmp_;
    ScopedEnv xdg_;
    testing::TestHost host_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

TEST_F(MediaCommands, RowsRunOffTheWindowThread) {
    // All four work on the same index.json, and the changing ones read it, alter it and write it
    // back; overlapping changes could lose an entry.
    for (const char* name : {"list_media", "import_media", "rename_media", "delete_media"}) {
        const CommandRow* row = table_.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, RunMode::Ordered) << name;
    }
}

TEST_F(MediaCommands, ImportCopiesAcceptedFilesAndSkipsTheRest) {
    fs::create_directories(src() / "folder.mp3");
    const std::string song = source("Amazing Grace.MP3", "grace");
    // Only song may pass out of these seven paths. The last one is song followed by a NUL and
    // .txt: cut at the NUL it would bring the same file in a second time, and the size check below
    // would see two entries.
    const json paths = {source("notes.txt"),     source("noext"),       (src() / "folder.mp3").string(),
                        (src() / "missing.mp3").string(), song,         source(".mp3"),
                        std::string(song + std::string("\0.txt", 5))};
    const json out = list("import_media", {{"paths", paths}, {"folder", "song-audio"}});
    ASSERT_EQ(out.size(), 1u) << out.dump();
    const json& e = out[0];
    const std::string id = e["id"];
    // The id is also the stem of the stored file name, so it is held to lower-case hexadecimal
    // digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e["folder"], "song-audio");
    EXPECT_EQ(e["kind"], "audio");
    EXPECT_EQ(e["title"], "Amazing Grace");
    EXPECT_EQ(e["file"], id + ".mp3");
    for (const char* k : {"duration_s", "youtube_id", "channel", "source_url"}) EXPECT_TRUE(e[k].is_null()) << k;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The time is in whole seconds and comes from the real clock, so a few seconds are allowed for
    // the command to run.
    EXPECT_NEAR(e["added"].get<double>(), static_cast<double>(now), 5.0);
    EXPECT_EQ(e["path"], (media() / "song-audio" / (id + ".mp3")).string());
    EXPECT_EQ(read_bytes(media() / "song-audio" / (id + ".mp3")), "grace");
    // The temporary name is the id with .part in place of the extension, and a finished import
    // must not leave it behind.
    EXPECT_FALSE(fs::exists(media() / "song-audio" / (id + ".part")));
    EXPECT_EQ(index()[0]["path"], "");

    // An audio file in a video folder keeps the kind of its extension; the
    // answer is the whole library.
    const json both = list("import_media", {{"paths", {source("hymn.mp3")}}, {"folder", "general-video"}});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["folder"], "general-video");
    EXPECT_EQ(both[1]["kind"], "audio");
    // Both ids come from the running clock in separate calls, and they must differ even though the
    // files lie in different folders.
    EXPECT_NE(both[1]["id"], both[0]["id"]);
}

TEST_F(MediaCommands, FolderIsCheckedFirst) {
    // Folder names are compared exactly: a capital, a climbing path, a climb after a good name and
    // a leading space all fail. The list of paths is empty, so the folder is the only thing that
    // can be refused.
    for (const char* bad : {"Song-Audio", "../song-audio", "song-audio/../..", " song-audio"}) {
        const Answer a = call("import_media", {{"paths", json::array()}, {"folder", bad}});
        ASSERT_FALSE(a.ok) << bad;
        EXPECT_EQ(a.error, "unknown folder");
    }
    // A refused folder leaves no trace, not even the data folder itself.
    EXPECT_FALSE(fs::exists(data()));
    // With nothing to import the folder is still made, and the answer is the listing.
    EXPECT_EQ(list("import_media", {{"paths", json::array()}, {"folder", "song-audio"}}), json::array());
    EXPECT_TRUE(fs::is_directory(media() / "song-audio"));
    // Unlike the import of backgrounds, an import of nothing here writes no index.
    EXPECT_FALSE(fs::exists(media() / "index.json"));
}

TEST_F(MediaCommands, ImportNeverReplacesAnExistingFile) {
    // The clock stands on the id of an entry already there (a clock stepped
    // back): the import takes the next free value.
    constexpr std::int64_t kNs = 0x17a0000000000000;
    // The id is this nanosecond value in hexadecimal, 17a0000000000000, exactly the id planted
    // below. The clock does not advance, so the two imports also compete with each other for a
    // free value.
    media_testing::set_wall_clock([] { return kNs; });
    fs::create_directories(media() / "song-audio");
    write_bytes(media() / "song-audio" / "17a0000000000000.mp3", "first");
    write_bytes(media() / "index.json",
                R"([{"id":"17a0000000000000","folder":"song-audio","kind":"audio","title":"T","file":"17a0000000000000.mp3"}])");
    const json out = list("import_media", {{"paths", {source("b.mp3", "second"), source("c.mp3", "third")}},
                                           {"folder", "song-audio"}});
    // The real clock is put back before the first ASSERT, which could leave the test early; this
    // fixture has no destructor that would do it.
    media_testing::set_wall_clock({});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(read_bytes(media() / "song-audio" / "17a0000000000000.mp3"), "first");
    EXPECT_NE(out[1]["id"], "17a0000000000000");
    EXPECT_NE(out[1]["id"], out[2]["id"]);
    EXPECT_EQ(read_bytes(out[1]["path"].get<std::string>()), "second");
    EXPECT_EQ(read_bytes(out[2]["path"].get<std::string>()), "third");
}

TEST_F(MediaCommands, RenameTrimsCutsAndTouchesTheFirstMatchOnly) {
    fs::create_directories(media() / "song-audio");
    write_bytes(media() / "song-audio" / "a.mp3", "x");
    write_bytes(media() / "song-audio" / "b.mp3", "x");
    // Two entries share one id, so the answer shows which of them a rename touches. The unknown
    // key is there to show that a save keeps only known ones.
    write_bytes(media() / "index.json",
                R"([{"id":"d","folder":"song-audio","kind":"audio","title":"A","file":"a.mp3","extra":1},)"
                R"({"id":"d","folder":"song-audio","kind":"audio","title":"B","file":"b.mp3"}])");
    std::string long_title;
    // One-byte and two-byte characters alternate, so the 200 characters that should remain take
    // 300 bytes. A limit counted in bytes would cut the title too early.
    for (int i = 0; i < 250; ++i) long_title += (i % 2 != 0) ? "\xC3\xA9" : "x";  // 250 scalar values
    // The padding includes an ideographic space and a no-break space, so trimming only ASCII
    // blanks would not do. Trimming has to come before cutting: the three leading blanks would
    // otherwise use up three of the 200 places and leave 197 letters.
    const json out = list("rename_media", {{"id", "d"}, {"title", "\xE3\x80\x80 \t" + long_title + " \xC2\xA0"}});
    ASSERT_EQ(out.size(), 2u);
    const std::string want = std::string(cut_scalars(long_title, 200));
    EXPECT_EQ(out[0]["title"], want);
    EXPECT_EQ(out[1]["title"], "B");
    EXPECT_EQ(index()[0]["title"], want);
    EXPECT_FALSE(index()[0].contains("extra"));

    // An unknown id rewrites the index unchanged.
    fs::remove(media() / "index.json");
    // A missing index counts as an empty library, and the rename still writes one although nothing
    // matched.
    EXPECT_EQ(list("rename_media", {{"id", "nope"}, {"title", "x"}}), json::array());
    EXPECT_EQ(read_bytes(media() / "index.json"), "[]");
}

TEST_F(MediaCommands, DeleteRemovesOnlyPlainFilesInsideTheFolders) {
    fs::create_directories(media() / "song-audio");
    // This file lies one level above the media folder, where the climbing entries below lead.
    write_bytes(data() / "keep.mp3", "keep");
    write_bytes(media() / "song-audio" / "first.mp3", "x");
    write_bytes(media() / "song-audio" / "second.mp3", "x");
    write_bytes(media() / "song-audio" / ".dot.mp3", "x");
    auto entry = [](const std::string& id, const std::string& folder, const std::string& file) {
        return json{{"id", id}, {"folder", folder}, {"kind", "audio"}, {"title", id}, {"file", file}};
    };
    // Both the folder and the file name can point outside: up does it through its folder, trav and
    // bs through the name. The name for nul becomes second.mp3 if it is cut at the NUL.
    json idx = json::array({entry("dup", "song-audio", "first.mp3"), entry("dup", "song-audio", "second.mp3"),
                            entry("up", "..", "keep.mp3"), entry("bs", "song-audio", "..\\..\\keep.mp3"),
                            entry("dot", "song-audio", ".dot.mp3"), entry("gone", "song-audio", "gone.mp3"),
                            entry("trav", "song-audio", "../../keep.mp3"),
                            entry("nul", "song-audio", std::string("second.mp3\0x", 12))});
    write_bytes(media() / "index.json", idx.dump());

    // After the delete of id, every path in kept must still exist and every path in removed must
    // be gone.
    struct Case {
        std::string id;
        std::vector<fs::path> kept;
        std::vector<fs::path> removed;
    };
    // The cases share one index and one set of files, so their order counts: second.mp3 has to
    // survive dup for nul to say anything. The last id looks like a path to a real file, but an id
    // is only compared with the entries.
    const std::vector<Case> cases = {
        {"dup", {media() / "song-audio" / "second.mp3"}, {media() / "song-audio" / "first.mp3"}},
        {"up", {data() / "keep.mp3"}, {}},
        {"bs", {data() / "keep.mp3"}, {}},
        {"dot", {media() / "song-audio" / ".dot.mp3"}, {}},
        {"gone", {}, {}},
        {"trav", {data() / "keep.mp3"}, {}},
        {"nul", {media() / "song-audio" / "second.mp3"}, {}},
        {"not-there", {}, {}},
        {"../keep.mp3", {data() / "keep.mp3"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Answer a = call("delete_media", {{"id", c.id}});
        // The command succeeds even when the file is refused, already gone or the id unknown.
        ASSERT_TRUE(a.ok) << a.error;
        for (const auto& p : c.kept) EXPECT_TRUE(fs::exists(p)) << p;
        for (const auto& p : c.removed) EXPECT_FALSE(fs::exists(p)) << p;
        // Every entry with the id must go, including the second dup, whose file stays.
        for (const auto& e : index()) EXPECT_NE(e["id"], c.id);
    }
    EXPECT_EQ(index(), json::array());
}

// A media folder swapped for a link to another folder: the delete removes
// the entry but never a file in that other folder.
TEST_F(MediaCommands, DeleteDoesNotFollowAFolderSwappedForALink) {
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_bytes(elsewhere / "clip.mp4", "precious");
    fs::create_directories(media());
    // Only the general-video folder is a link; the index stays in the real media folder. The entry
    // itself is well formed, so the link is the one reason to leave the file alone.
    fs::create_directory_symlink(elsewhere, media() / "general-video");
    const json entry = {{"id", "c"}, {"folder", "general-video"}, {"kind", "video"}, {"title", "c"}, {"file", "clip.mp4"}};
    write_bytes(media() / "index.json", json::array({entry}).dump());

    EXPECT_EQ(list("delete_media", {{"id", "c"}}), json::array());
    EXPECT_EQ(read_bytes(elsewhere / "clip.mp4"), "precious");
    EXPECT_EQ(index(), json::array());
}

// A FIFO planted as "index.json" reads as an unreadable index (an empty
// library) at once instead of holding the file worker; the next change keeps
// it aside, as any damaged index, and writes a regular file.
TEST_F(MediaCommands, AFifoAsTheIndexNeitherBlocksNorIsOverwritten) {
    fs::create_directories(media());
    testing::PlantedFifo fifo(media() / "index.json");
    ASSERT_TRUE(fifo.ok());
    EXPECT_EQ(list("list_media", json::object()), json::array());
    // The id matches nothing, but a delete saves all the same, and the save moves the FIFO out of
    // the way first.
    EXPECT_EQ(list("delete_media", {{"id", "x"}}), json::array());
    struct stat st {};
    ASSERT_EQ(::lstat((media() / "index.bad.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(read_bytes(media() / "index.json"), "[]");
}

TEST_F(MediaCommands, ListLeavesOutMissingFilesUntilTheyReturn) {
    const json out = list("import_media", {{"paths", {source("a.wav")}}, {"folder", "instrumental-audio"}});
    ASSERT_EQ(out.size(), 1u);
    const fs::path file = out[0]["path"].get<std::string>();
    // Source and target lie under the same temporary folder, so this is a plain rename and the
    // file comes back unchanged.
    fs::rename(file, tmp_.path() / "aside");
    EXPECT_EQ(list("list_media", json::object()), json::array());
    // The listing hides the entry but does not drop it; otherwise a file that is away for a while
    // would lose its title and id for good.
    EXPECT_EQ(index().size(), 1u);
    fs::rename(tmp_.path() / "aside", file);
    EXPECT_EQ(list("list_media", json::object()).size(), 1u);
}

TEST_F(MediaCommands, ADamagedIndexIsKeptWhenTheNextChangeSaves) {
    fs::create_directories(media());
    // A byte order mark before an otherwise valid empty list is enough to count as damage.
    const std::string broken = "\xEF\xBB\xBF[]";
    write_bytes(media() / "index.json", broken);
    EXPECT_EQ(list("list_media", json::object()), json::array());
    EXPECT_EQ(read_bytes(media() / "index.json"), broken);  // listing writes nothing
    EXPECT_EQ(list("delete_media", {{"id", "x"}}), json::array());
    EXPECT_EQ(read_bytes(media() / "index.bad.json"), broken);
    EXPECT_EQ(read_bytes(media() / "index.json"), "[]");
}

// Write callback for libcurl. The data has no terminating NUL, so the length is passed on, and any
// return value other than size * n would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

TEST_F(MediaCommands, TheAssetServerServesAnImportedFile) {
    // This is more than libcurl hands over in one piece by default, so the body arrives through
    // several calls of collect.
    const std::string bytes = testing::noise(300'000);
    const json out = list("import_media", {{"paths", {source("clip.webm", bytes)}}, {"folder", "general-video"}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["kind"], "video");
    auto server = host::LoopbackAssetServer::start(data());
    ASSERT_TRUE(server.ok()) << server.error();
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = server.value()->url_for(out[0]["path"].get<std::string>());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The transfer blocks this thread, so the server has to answer without any help from it.
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    // libcurl stores the response code through a pointer to long; a narrower type would be
    // overwritten past its end.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(status, 200);
    // A plain comparison keeps a mismatch from printing 300,000 bytes of noise.
    EXPECT_TRUE(body == bytes);
}

}  // namespace
}  // namespace kelvara::media
