// YouTube search and preview streams through the fake yt-dlp.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/youtube/search_preview.hpp"
#include "lib/youtube/ytdlp_output.hpp"
#include "youtube_test_support.hpp"

namespace kelvara::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using youtube::ErrorOutput;

// Feeds the same text to ErrorOutput whole or one byte at a time. The second way puts a break at
// every possible place, also between a carriage return and its line feed and inside a multi-byte
// character, so an answer that depends on how reads from a pipe happen to fall would show.
std::string failure_line(const std::string& stderr_text, bool in_pieces = false) {
    ErrorOutput e;
    if (in_pieces) {
        // The span points at the loop variable, which the next round overwrites, so feed has to
        // take its own copy of the byte before it returns.
        for (char ch : stderr_text) e.feed(std::span<const char>(&ch, 1));
    } else {
        e.feed(stderr_text);
    }
    return e.failure_line("search failed");
}

TEST(YtdlpFailureLine, TheLastLineAsWritten) {
    // The fallback stands for no output at all, not for an empty last line: "one\n\n" and "\n"
    // both answer "". A final line feed ends the last line and starts no new one, so "three\n"
    // still answers "three". A byte that is not UTF-8, such as \xe9 before a space, becomes
    // U+FFFD, while the valid four-byte character is kept.
    const struct {
        std::string err;
        std::string line;
    } cases[] = {
        {"", "search failed"},
        {"one\ntwo\nthree", "three"},
        {"one\ntwo\nthree\n", "three"},
        {"one\r\ntwo\r\n", "two"},
        {"one\rtwo\r", "one\rtwo\r"},  // only a carriage return before a line feed goes
        {"one\n\n", ""},
        {"\n", ""},
        {"ERROR: caf\xe9 \xf0\x9f\x8e\xb5\n", "ERROR: caf\uFFFD \U0001F3B5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_line(c.err), c.line) << ::testing::PrintToString(c.err);
        EXPECT_EQ(failure_line(c.err, true), c.line) << ::testing::PrintToString(c.err);
    }
}

TEST(YtdlpFailureLine, AVeryLongLineIsCutNotGrown) {
    // One MiB without a closing line feed. The exact size check fails if the whole line is kept,
    // and also if "first" is answered in its place.
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(failure_line("first\n" + huge).size(), youtube::kMaxLine);
}

TEST(SearchEntries, FilterAndFields) {
    youtube::Config c;
    c.thumbnail_host = "https://thumbs.test";
    // An entry is kept only with a text id of exactly 11 bytes; 12345678901 has 11 digits but is a
    // number, so it is skipped. A missing or null duration skips the entry, while one of the wrong
    // type, "1:00", keeps it with a null duration_s. The uploader stands in only when there is no
    // channel key; an empty channel is used as it is.
    const struct {
        const char* what;
        json entry;
        std::optional<json> result;  // the record, or skipped
    } cases[] = {
        {"plain", {{"id", "abcdefghijk"}, {"title", "T"}, {"channel", "C"}, {"uploader", "U"}, {"duration", 61}},
         json{{"id", "abcdefghijk"}, {"title", "T"}, {"channel", "C"}, {"duration_s", 61.0},
              {"thumbnail", "https://thumbs.test/vi/abcdefghijk/mqdefault.jpg"}}},
        {"id of 10", {{"id", "abcdefghij"}, {"duration", 1}}, std::nullopt},
        {"id of 12", {{"id", "abcdefghijkl"}, {"duration", 1}}, std::nullopt},
        {"id not text", {{"id", 12345678901}, {"duration", 1}}, std::nullopt},
        {"any 11 bytes", {{"id", "a b.c$d;e!f"}, {"duration", 1}},
         json{{"id", "a b.c$d;e!f"}, {"title", ""}, {"channel", ""}, {"duration_s", 1.0},
              {"thumbnail", "https://thumbs.test/vi/a b.c$d;e!f/mqdefault.jpg"}}},
        {"live", {{"id", "abcdefghijk"}, {"duration", 1}, {"live_status", "is_live"}}, std::nullopt},
        {"upcoming", {{"id", "abcdefghijk"}, {"duration", 1}, {"live_status", "is_upcoming"}}, std::nullopt},
        {"was live", {{"id", "abcdefghijk"}, {"duration", 2.5}, {"live_status", "was_live"}},
         json{{"id", "abcdefghijk"}, {"title", ""}, {"channel", ""}, {"duration_s", 2.5},
              {"thumbnail", "https://thumbs.test/vi/abcdefghijk/mqdefault.jpg"}}},
        {"no duration", {{"id", "abcdefghijk"}}, std::nullopt},
        {"null duration", {{"id", "abcdefghijk"}, {"duration", nullptr}}, std::nullopt},
        {"text duration", {{"id", "abcdefghijk"}, {"duration", "1:00"}, {"uploader", "U"}},
         json{{"id", "abcdefghijk"}, {"title", ""}, {"channel", "U"}, {"duration_s", nullptr},
              {"thumbnail", "https://thumbs.test/vi/abcdefghijk/mqdefault.jpg"}}},
        {"empty channel wins over uploader", {{"id", "abcdefghijk"}, {"duration", 1}, {"channel", ""}, {"uploader", "U"}},
         json{{"id", "abcdefghijk"}, {"title", ""}, {"channel", ""}, {"duration_s", 1.0},
              {"thumbnail", "https://thumbs.test/vi/abcdefghijk/mqdefault.jpg"}}},
        {"not an object", json::array({1, 2}), std::nullopt},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        auto r = youtube::parse_search_entry(c, t.entry);
        // Stops the test on a mismatch, because the lines below dereference both optionals on the
        // strength of r alone.
        ASSERT_EQ(r.has_value(), t.result.has_value());
        if (r) {
            // Going through plain json drops the key order, so this compares values only and the
            // order is checked separately below. Numbers compare by value: 61 and 61.0 count as
            // equal here.
            EXPECT_EQ(json::parse(nlohmann::ordered_json(*r).dump()), *t.result);
            // Key order: id, title, channel, duration_s, thumbnail.
            std::vector<std::string> keys;
            // items() refers to the object it is called on, so the record needs a name that
            // outlives the loop.
            const nlohmann::ordered_json record = *r;
            for (auto& [k, v] : record.items()) keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "channel", "duration_s", "thumbnail"}));
        }
    }
}

TEST(PreviewDocument, PicksTheStreams) {
    const std::string hls = "https://m.test/api/manifest/hls_variant/x.m3u8";
    const struct {
        const char* what;
        json doc;
        // Each row has to fill this in, since the check below dereferences it without looking.
        std::optional<std::string> answer;  // the three values, or the error
        bool ok = true;
    } cases[] = {
        {"picture then sound",
         {{"requested_formats", {{{"vcodec", "avc1"}, {"url", "https://v"}}, {{"vcodec", "none"}, {"url", "https://a"}}}}},
         R"({"hls":null,"video":"https://v","audio":"https://a"})"},
        {"no vcodec counts as sound",
         {{"requested_formats", {{{"url", "https://a"}}, {{"vcodec", "vp9"}, {"url", "https://v"}}}}},
         R"({"hls":null,"video":"https://v","audio":"https://a"})"},
        {"hls only", {{"formats", {{{"manifest_url", "https://m.test/dash"}}, {{"manifest_url", hls}}}}},
         R"({"hls":")" + hls + R"(","video":null,"audio":null})"},
        {"the first picture stream decides",
         {{"requested_formats", {{{"vcodec", "avc1"}}, {{"vcodec", "avc1"}, {"url", "https://v2"}}}},
          {"formats", {{{"manifest_url", hls}}}}},
         R"({"hls":")" + hls + R"(","video":null,"audio":null})"},
        {"sound alone is not enough", {{"requested_formats", {{{"vcodec", "none"}, {"url", "https://a"}}}}},
         "YouTube gave no playable stream for this video.", false},
        {"nothing at all", json::object(), "YouTube gave no playable stream for this video.", false},
        {"only https is handed on",
         {{"requested_formats", {{{"vcodec", "avc1"}, {"url", "http://v"}}, {{"vcodec", "none"}, {"url", "file:///a"}}}},
          {"formats", {{{"manifest_url", "https://m.test/x.m3u8"}}}}},
         R"({"hls":"https://m.test/x.m3u8","video":null,"audio":null})"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        auto r = youtube::read_preview_document(t.doc.dump());
        ASSERT_EQ(r.ok(), t.ok);
        // Compares the text, so the key order hls, video, audio is fixed too, and a value that is
        // absent has to appear as null instead of being left out.
        EXPECT_EQ(r.ok() ? nlohmann::ordered_json(r.value()).dump() : r.error(), *t.answer);
    }
}

class YoutubeSearch : public YoutubeFixture {
protected:
    // Sets up what the next run of the fake writes and how it exits. The texts go through files,
    // so line ends and odd bytes arrive unchanged. The fake reads them when it runs, so call this
    // before the search or preview; a second call replaces the first.
    void print(const std::string& out, const std::string& err = "", int exit_code = 0) {
        set_scenario("print");
        write_text(dir_.path() / "out", out);
        write_text(dir_.path() / "err", err);
        ::setenv("FAKE_YTDLP_STDOUT", (dir_.path() / "out").c_str(), 1);
        ::setenv("FAKE_YTDLP_STDERR", (dir_.path() / "err").c_str(), 1);
        ::setenv("FAKE_YTDLP_EXIT", std::to_string(exit_code).c_str(), 1);
    }
    // These variables are set with plain setenv, not through ScopedEnv, so they would leak into
    // later tests if they were not removed here. The pid file variable is set by the hang test
    // itself.
    ~YoutubeSearch() override {
        for (const char* v : {"FAKE_YTDLP_STDOUT", "FAKE_YTDLP_STDERR", "FAKE_YTDLP_EXIT", "FAKE_YTDLP_PIDFILE"}) ::unsetenv(v);
    }
};

TEST_F(YoutubeSearch, TheQueryIsOneArgumentAndTheEntriesComeBackInOrder) {
    install_fake();
    // The middle entry has a five-byte id and is dropped, which is why three entries give two
    // results, still in their order.
    const json doc = {{"entries",
                       {{{"id", "aaaaaaaaaaa"}, {"title", "First"}, {"channel", "C"}, {"duration", 10}},
                        {{"id", "short"}, {"duration", 10}},
                        {{"id", "bbbbbbbbbbb"}, {"title", "Second"}, {"uploader", "U"}, {"duration", 20.5}}}}};
    print(doc.dump());
    // The ideographic space U+3000 and the line feed at the ends are trimmed. The quotes, $(...)
    // and backticks have to reach the program unchanged, which shows that no shell reads the
    // query.
    auto r = youtube::youtube_search(host, config, " \u3000 it's \"a\" $(rm -rf x); `y` \n");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].title, "First");
    EXPECT_EQ(r.value()[1].channel, "U");
    const auto logged = runs();
    ASSERT_EQ(logged.size(), 2u);  // the version check, then the search
    // --ignore-config keeps a user's own yt-dlp settings from changing the output that is parsed
    // here.
    EXPECT_EQ(logged[1]["args"], json::array({"--flat-playlist", "-J", "--no-warnings", "--ignore-config",
                                              "ytsearch24:it's \"a\" $(rm -rf x); `y`"}));
    EXPECT_TRUE(logged[1]["stdin_null"].get<bool>());
}

TEST_F(YoutubeSearch, ABlankQueryRunsNothing) {
    install_fake();
    auto r = youtube::youtube_search(host, config, " \t\u2003\n");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().empty());
    // The fake logs its --version runs too, so an empty log means that not even the version check
    // was made.
    EXPECT_TRUE(runs().empty());
}

TEST_F(YoutubeSearch, Failures) {
    install_fake();
    // An error of "[]" marks the row that has to succeed with an empty list: valid JSON without
    // entries is no failure. In the first row the output is valid JSON as well, but the exit code
    // decides.
    const struct {
        const char* what;
        std::string out, err;
        int exit_code;
        std::string error;  // empty: any text that is not one of the others
    } cases[] = {
        {"exit 1 with lines", "{}", "WARNING: a\r\nERROR: no network\r\n", 1, "ERROR: no network"},
        {"exit 1 silent", "", "", 1, "search failed"},
        {"not JSON", "Traceback...", "", 0, ""},
        {"no entries", R"({"title":"x"})", "", 0, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        print(c.out, c.err, c.exit_code);
        auto r = youtube::youtube_search(host, config, "hymn");
        if (c.error == "[]") {
            ASSERT_TRUE(r.ok());
            EXPECT_TRUE(r.value().empty());
        } else {
            ASSERT_FALSE(r.ok());
            if (c.error.empty()) {
                EXPECT_FALSE(r.error().empty());
            } else {
                EXPECT_EQ(r.error(), c.error);
            }
        }
    }
}

TEST_F(YoutubeSearch, ThePreviewRunsWithItsArgumentsAndAnswersTheStreams) {
    install_fake();
    config.watch_host = "https://watch.test";
    print(json{{"requested_formats", {{{"vcodec", "avc1.4d401f"}, {"url", "https://v"}}, {{"vcodec", "none"}, {"url", "https://a"}}}}}
              .dump());
    auto r = youtube::youtube_preview_url(host, config, "dQw4w9WgXc-");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().video, "https://v");
    // The version check is logged first, so the last run is the preview. In the format text the
    // slash separates choices tried in order: H.264 with m4a, then whatever https pair stays
    // within 720 lines.
    EXPECT_EQ(runs().back()["args"],
              json::array({"-J", "--no-warnings", "--ignore-config", "--no-playlist", "--socket-timeout", "15", "-f",
                           "bv*[height<=720][vcodec^=avc1][protocol=https]+ba[ext=m4a][protocol=https]/"
                           "bv*[height<=720][protocol=https]+ba[protocol=https]",
                           "https://watch.test/watch?v=dQw4w9WgXc-"}));
}

TEST_F(YoutubeSearch, ABadVideoIdRunsNothing) {
    install_fake();
    // The two ids with an accented letter have 11 characters in 12 bytes, and 10 characters in 11
    // bytes, so neither count alone lets them pass. Space and dot are refused here, although
    // parse_search_entry accepts them in an id.
    for (const std::string id : {"abcdefghij", "abcdefghijkl", "abcde fghij", "abcde.fghij", "abcdefghij\u00e9",
                                 "abcdefghi\u00e9"}) {
        auto r = youtube::youtube_preview_url(host, config, id);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "bad video id") << id;
    }
    EXPECT_TRUE(runs().empty());
}

TEST_F(YoutubeSearch, AHungPreviewIsEndedAtItsLimit) {
    install_fake();
    config.preview_limit = 800ms;
    const fs::path pidfile = dir_.path() / "grandchild";
    ::setenv("FAKE_YTDLP_PIDFILE", pidfile.c_str(), 1);
    // Both errors are lines the fake wrote before it began to sleep, so output read before the
    // limit has to survive the ending. In the second scenario a forked child inherits the output
    // pipes, and ending the parent alone would leave them open.
    const struct {
        const char* scenario;
        const char* error;
    } cases[] = {{"hang", "ERROR: still waiting"}, {"hang-grandchild", "ERROR: parent waiting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        set_scenario(c.scenario);
        const auto start = std::chrono::steady_clock::now();
        // The version check sees "--version" and answers at once.
        auto r = youtube::youtube_preview_url(host, config, "abcdefghijk");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // The lower bound shows that the run was given its whole limit; the upper one lies far
        // below the fake's sleep of 60 seconds, so it cannot have finished by itself.
        EXPECT_GE(took, 800ms);
        EXPECT_LT(took, 10s);
    }
    std::string grandchild;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_FALSE(grandchild.empty());
    const pid_t pid = std::stoi(grandchild);
    // Signal 0 only asks whether the process exists, and it still does after its end until
    // something reaps it. Hence up to 100 tries 50 ms apart, about 5 seconds, before the check
    // below.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_NE(::kill(pid, 0), 0) << "the grandchild was left running";
}

}  // namespace
}  // namespace kelvara::testing
