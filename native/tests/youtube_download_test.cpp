// YouTube downloads through the fake yt-dlp: arguments, progress, the file
// found, the record added, and exactly one "media-done" on every path.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "lib/media/media_index.hpp"
#include "lib/youtube/download.hpp"
#include "lib/youtube/ytdlp_output.hpp"
#include "youtube_test_support.hpp"

namespace kelvara::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The ffmpeg path matters only for video: audio gives the same list with and without it, because a
// single audio stream is taken as it comes and nothing has to be merged.
TEST(DownloadArgs, ByFolderKindAndFfmpeg) {
    youtube::Config c;
    c.watch_host = "https://watch.test";
    // The shared start ends in "-f", so a tail has to begin with the format selector. The vectors
    // are compared in order, which also pins the watch URL as the last argument.
    const std::vector<std::string> head = {"--no-playlist", "--no-warnings", "--ignore-config", "--newline",
                                           "--no-mtime", "--match-filter", "!is_live", "--progress-template",
                                           "download:%(progress._percent_str)s", "-o", "STEM.%(ext)s", "-f"};
    auto with = [&](std::vector<std::string> tail) {
        auto v = head;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const fs::path ffmpeg = "/opt/x/ffmpeg";
    EXPECT_EQ(youtube::download_args(c, "STEM", "audio", ffmpeg, "abcdefghijk"),
              with({"ba[ext=m4a]/ba", "https://watch.test/watch?v=abcdefghijk"}));
    EXPECT_EQ(youtube::download_args(c, "STEM", "audio", std::nullopt, "abcdefghijk"),
              with({"ba[ext=m4a]/ba", "https://watch.test/watch?v=abcdefghijk"}));
    // In a selector "/" separates fallbacks tried from left to right and "+" joins a video and an
    // audio stream. The joined choices need ffmpeg, so its location is passed along; the case
    // without it asks only for files that already hold both streams.
    EXPECT_EQ(youtube::download_args(c, "STEM", "video", ffmpeg, "abcdefghijk"),
              with({"bv*[height<=1080][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=1080][ext=mp4]+ba[ext=m4a]/"
                    "b[height<=1080][ext=mp4]/b[ext=mp4]/b",
                    "--merge-output-format", "mp4", "--ffmpeg-location", "/opt/x/ffmpeg",
                    "https://watch.test/watch?v=abcdefghijk"}));
    EXPECT_EQ(youtube::download_args(c, "STEM", "video", std::nullopt, "abcdefghijk"),
              with({"b[ext=mp4]/b", "https://watch.test/watch?v=abcdefghijk"}));
}

// The first two cases list the same names in opposite order, so the result cannot depend on
// directory order. A match needs the stem at the very start and a dot right after it: "s10.mp4",
// "s1" and "x.s1.mp4" each miss one of these. Partial files and per-format files such as
// "s1.f137.mp4" are passed over, and so are "s1.flv" and "s1.flac".
TEST(DownloadedFile, OnlyTheFinishedFileOfTheStem) {
    const struct {
        std::vector<std::string> names;
        std::optional<std::string> found;
    } cases[] = {
        {{"s1.part", "s1.f137.mp4", "s1.mp4"}, "s1.mp4"},
        {{"s1.mp4", "s1.f137.mp4", "s1.part"}, "s1.mp4"},
        {{"s1.part", "s1.f137.mp4", "s1.flv", "s1.flac"}, std::nullopt},
        {{"s10.mp4", "s1", "x.s1.mp4"}, std::nullopt},
        {{"s1.m4a.part", "s1.m4a"}, "s1.m4a"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(youtube::find_downloaded_file(c.names, "s1"), c.found);
}

// White space, the no-break space included, and trailing percent signs are dropped, and what is
// left must be a decimal number to its last character: " 7 %% " gives 7, while "45.3abc%" and "5
// 5%" give nothing. Hexadecimal and "nan(1)" are refused although strtod would take both. Negative
// values pass; the parser does not clamp to 0..100.
TEST(ProgressLines, TheWholeRestMustBeANumber) {
    const double nan = std::nan("");
    const struct {
        std::string line;
        std::optional<double> percent;
    } cases[] = {
        {"  45.3%", 45.3},  {"100.0%", 100.0}, {"+5%", 5.0},     {"-3%", -3.0},   {" 7 %% ", 7.0},
        {"1e2%", 100.0},    {"5.%", 5.0},      {".5%", 0.5},     {"\u00a012%", 12.0},
        {"N/A%", std::nullopt}, {"[download] Destination: x", std::nullopt}, {"45.3abc%", std::nullopt},
        {"%", std::nullopt}, {"", std::nullopt}, {"++5%", std::nullopt}, {"0x10%", std::nullopt},
        {"1,5%", std::nullopt}, {"nan(1)%", std::nullopt}, {"5 5%", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(youtube::parse_progress_line(c.line), c.percent) << "'" << c.line << "'";
    // NaN compares unequal even to itself, so this case cannot sit in the table and is checked
    // with isnan instead.
    auto n = youtube::parse_progress_line("nan%");
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(std::isnan(*n));
    auto inf = youtube::parse_progress_line("-Infinity%");
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(std::isinf(*inf) && *inf < 0);
    (void)nan;
}

// A line counts when "ERROR:" stands anywhere in it, and it is returned whole without its line
// ending. The last such line wins even if the output stops before a newline. One invalid byte
// anywhere gives the fallback text.
TEST(DownloadErrorText, TheLastErrorLineOfValidText) {
    const struct {
        std::string err;
        std::string text;
    } cases[] = {
        {"ERROR: one\nERROR: two\nlater\n", "ERROR: two"},
        {"ERROR: one\r\nthen ERROR: two\r\n", "then ERROR: two"},
        {"ERROR: unfinished", "ERROR: unfinished"},
        {"warning only\n", "download failed"},
        {"", "download failed"},
        {"ERROR: caf\xe9\n", "download failed"},  // not UTF-8 as a whole
    };
    for (const auto& c : cases) {
        // A fresh collector for each case keeps an error line of one case from being found in the
        // next.
        youtube::ErrorOutput e;
        e.feed(c.err);
        EXPECT_EQ(e.last_error_line("download failed"), c.text) << ::testing::PrintToString(c.err);
    }
}

// Runs downloads against the fake program and reads back what they leave behind: events at the
// host and records in the media folder. Downloads run on their own threads, so a test calls
// start(), then finish(), and only then looks at the results.
class YoutubeDownload : public YoutubeFixture {
protected:
    YoutubeDownload() { config_ptr = std::make_shared<youtube::Config>(config); }

    std::shared_ptr<youtube::Config> config_ptr;
    fs::path media() const { return dir_.path() / "com.kelvara.desktop" / "media"; }

    // Copies the fixture's config into the shared object first, so that changes a test made after
    // construction reach this download. The object is overwritten in place, so finish() belongs
    // between two starts.
    Status start(const std::string& id, const std::string& folder, const std::string& title = "Title",
                 const std::string& channel = "Channel") {
        *config_ptr = config;
        return youtube::youtube_download(host, config_ptr, id, folder, title, channel);
    }
    // The limit turns a hung download into a failure instead of a stuck test run. A failed ASSERT
    // here leaves only this helper; the calling test goes on.
    void finish() { ASSERT_TRUE(youtube::wait_for_youtube_threads(60s)); }

    // Payloads keep their keys in insertion order, while json sorts them. Going through text gives
    // plain json values that can be compared with literals whatever the key order. Events stay in
    // the order they were sent, so back() is the latest.
    std::vector<json> events_named(const std::string& name) {
        std::vector<json> out;
        for (const auto& [n, p] : host.events()) {
            if (n == name) out.push_back(json::parse(p.dump()));
        }
        return out;
    }
    std::vector<media::MediaItem> library() { return media::load_media_index(media()); }
};

// Comparing the dumped text of the whole event list checks key order, the order of events and that
// "media-done" comes last and once. The id holds both "-" and "_", which are valid in a video id.
TEST_F(YoutubeDownload, ADownloadForwardsProgressAndAddsItsRecord) {
    install_fake();
    set_scenario("download");
    ASSERT_TRUE(start("abcdefghi-_", "song-audio", "  Amazing Grace \n", " ").ok());
    finish();
    std::vector<std::string> sequence;
    for (const auto& [name, payload] : host.events()) sequence.push_back(name + " " + payload.dump());
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            R"(media-progress {"id":"abcdefghi-_","percent":45.3})",
                            R"(media-progress {"id":"abcdefghi-_","percent":null})",
                            R"(media-progress {"id":"abcdefghi-_","percent":5.0})",
                            R"(media-progress {"id":"abcdefghi-_","percent":100.0})",
                            R"(media-done {"id":"abcdefghi-_","ok":true,"error":null})",
                        }));
    const auto items = library();
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.folder, "song-audio");
    // The kind follows the folder, not the file: the fake leaves an .mp4 here and the record is
    // still audio.
    EXPECT_EQ(item.kind, "audio");
    EXPECT_EQ(item.title, "Amazing Grace");
    EXPECT_EQ(item.file, item.id + ".mp4");
    EXPECT_EQ(item.youtube_id, "abcdefghi-_");
    // Unlike the title, the channel is not trimmed, so a single space is kept.
    EXPECT_EQ(item.channel, " ");
    EXPECT_EQ(item.duration_s, std::nullopt);
    EXPECT_EQ(item.source_url, std::nullopt);
    EXPECT_EQ(item.added, kNow);
    EXPECT_EQ(item.id.size(), 16u);
    EXPECT_EQ(item.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // yt-dlp ran in the target folder, with the stem as its name.
    const auto r = runs();
    // The fake logged two runs, and the download is the second, hence r[1] below.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(fs::path(r[1]["cwd"].get<std::string>()), media() / "song-audio");
    EXPECT_NE(std::find(r[1]["args"].begin(), r[1]["args"].end(), item.id + ".%(ext)s"), r[1]["args"].end());
    EXPECT_EQ(r[1]["args"].back(), "https://www.youtube.com/watch?v=abcdefghi-_");
}

// A title that is blank after trimming is replaced by the video id, and an empty channel is stored
// as no channel at all.
TEST_F(YoutubeDownload, TitleAndChannelAsStored) {
    install_fake();
    set_scenario("download");
    ASSERT_TRUE(start("abcdefghijk", "general-video", " \t ", "").ok());
    finish();
    ASSERT_TRUE(start("abcdefghijk", "general-video", "Again", "C").ok());
    finish();
    const auto items = library();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "abcdefghijk");
    EXPECT_EQ(items[0].channel, std::nullopt);
    EXPECT_EQ(items[0].kind, "video");
    EXPECT_NE(items[0].id, items[1].id);  // the same video twice: two records
    EXPECT_EQ(items[1].youtube_id, items[0].youtube_id);
}

// The start itself succeeds in these cases; the failure arrives later through "media-done" and the
// log. An exit code of 0 is not enough for success: without a finished file of the right stem the
// download still fails, and no record is added.
TEST_F(YoutubeDownload, EveryFailureEndsWithOneDoneAndOneLogEntry) {
    const fs::path log = dir_.path() / "kelvara.log";
    log_testing::set_log_path(log);
    const struct {
        const char* scenario;
        std::string error;
    } cases[] = {
        {"download-fail", "ERROR: [youtube] second problem"},
        {"download-fail-bad-utf8", "download failed"},
        {"exit0-nofile", "the download finished but no file was found"},
        {"download-decoys", "the download finished but no file was found"},
    };
    install_fake();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        set_scenario(c.scenario);
        // The host keeps its events across the loop, so the count is taken before each start and
        // must grow by exactly one.
        const std::size_t before = events_named("media-done").size();
        ASSERT_TRUE(start("abcdefghijk", "general-video").ok());
        finish();
        const auto done = events_named("media-done");
        ASSERT_EQ(done.size(), before + 1);
        EXPECT_EQ(done.back(), (json{{"id", "abcdefghijk"}, {"ok", false}, {"error", c.error}}));
        EXPECT_NE(read_text(log).find("ERROR YouTube download failed (abcdefghijk): " + c.error), std::string::npos);
    }
    // Later tests must not go on logging into this test's temporary folder.
    log_testing::set_log_path(std::nullopt);
    EXPECT_TRUE(library().empty());
}

// install_fake() is left out on purpose, so the download first has to fetch the program. The
// installer's failure text then becomes the error of the one "media-done" that carries the video
// id.
TEST_F(YoutubeDownload, WhenYtdlpCannotBeHadTheDownloadFailsWithItsText) {
    // No program and a release host that answers 404.
    ASSERT_TRUE(start("abcdefghijk", "general-video").ok());
    finish();
    const auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second["id"], "");  // the installer's message
    EXPECT_EQ(json::parse(events[1].second.dump()),
              (json{{"id", "abcdefghijk"},
                    {"ok", false},
                    {"error", "Could not download yt-dlp: " + latest_url() + ": status code 404"}}));
}

// A pipe holds only a limited amount. If error output were not drained while progress is being
// read, the child would block on writing and finish() would run into its limit. All 16 progress
// events must still arrive.
TEST_F(YoutubeDownload, ForAMegabyteOfErrorOutputNothingStalls) {
    install_fake();
    set_scenario("big-stderr");
    ASSERT_TRUE(start("abcdefghijk", "song-audio").ok());
    finish();
    const auto done = events_named("media-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], true);
    EXPECT_EQ(events_named("media-progress").size(), 16u);
}

// The first case has both a bad folder and a bad id and expects the folder error, which fixes the
// order of the checks. Folder names are case-sensitive. The last id is 11 bytes long, so a check
// of the byte length alone would let it through; the characters have to be checked too.
TEST_F(YoutubeDownload, TheCommandChecksTheFolderThenTheIdAndStartsNothingOnFailure) {
    install_fake();
    set_scenario("download");
    const struct {
        std::string id, folder, error;
    } cases[] = {
        {"short", "nowhere", "unknown folder"},
        {"abcdefghijk", "General-video", "unknown folder"},
        {"abcdefghij", "general-video", "not a YouTube video id"},
        {"abcdefghijkl", "general-video", "not a YouTube video id"},
        {"abcde fghij", "general-video", "not a YouTube video id"},
        {"abcde.fghij", "general-video", "not a YouTube video id"},
        {"abcdefghij\u00e9", "general-video", "not a YouTube video id"},  // 11 letters, 12 bytes
        {"abcdefghi\u00e9", "general-video", "not a YouTube video id"},   // 10 letters, 11 bytes
    };
    for (const auto& c : cases) {
        auto st = start(c.id, c.folder);
        ASSERT_FALSE(st.ok()) << c.id;
        EXPECT_EQ(st.error(), c.error) << c.id;
    }
    // Waiting first gives a thread started by mistake time to show itself; otherwise the empty
    // lists below could pass too early.
    finish();
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace kelvara::testing
