// Track downloads against fake HTTPS hosts on 127.0.0.1: the command's
// checks, the file-host page step, the duplicate test, sizes and extensions,
// progress and done events, and the single worker with its queue.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/media/media_index.hpp"
#include "lib/songbook/track_download.hpp"
#include "models_test_server.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kelvara::songbook {
namespace {

using testing::HttpsConn;
using testing::HttpsRequest;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHost;
using testing::TestHttpsServer;
using testing::write_bytes;

// Linux lists one entry per live thread of the process in this folder, so the count includes the
// main thread and any server threads.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class TrackDownload : public ::testing::Test {
protected:
    // The server takes the temporary folder's path, so tmp_ must stay declared before server_ as
    // well as before xdg_.
    TrackDownload() : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()), server_(tmp_.path()) {
        hosts_.service.ca_file = server_.ca_file();
        // With the test server named as the file host, its addresses under /file/ go through the
        // page step, while others such as /short.mp3 are fetched directly.
        hosts_.file_host = host_port();
        // This setting lives outside the fixture, so the destructor has to turn it off again or it
        // would carry over into later tests.
        models::http_testing::loopback_only(true);
    }
    ~TrackDownload() override { models::http_testing::loopback_only(false); }

    std::string host_port() const {
        std::string b = server_.base().substr(std::string("https://").size());
        b.pop_back();
        return b;
    }
    fs::path media() const { return tmp_.path() / "xdg" / "com.kelvara.desktop" / "media"; }
    // The body and headers are stored inside the handler, so they outlive this call and the same
    // route can answer repeated requests.
    void serve(const std::string& path, std::string body, std::vector<std::string> headers = {}) {
        server_.route(path, [body = std::move(body), headers](const HttpsRequest&, HttpsConn& c) {
            c.respond(200, body, headers);
        });
    }
    // Waits (up to a generous limit) for `n` "media-done" events.
    std::vector<ordered_json> done_events(std::size_t n) {
        // The limit is 3000 rounds of 10 ms, about 30 seconds. On a timeout the events found so
        // far are returned instead of a failure, so callers must check the size before indexing.
        std::vector<ordered_json> out;
        for (int i = 0; i < 3000; ++i) {
            // Each round reads the host's event list again from its start, so the earlier matches
            // are dropped first or they would be counted twice.
            out.clear();
            for (auto& [name, payload] : host_.events()) {
                if (name == "media-done") out.push_back(payload);
            }
            // With n = 0 this holds in the first round, which makes the call a snapshot without
            // waiting.
            if (out.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    std::vector<std::int64_t> percents() {
        std::vector<std::int64_t> out;
        for (auto& [name, payload] : host_.events()) {
            if (name == "media-progress") out.push_back(payload["percent"].get<std::int64_t>());
        }
        return out;
    }
    std::vector<std::string> files(const std::string& folder) {
        std::vector<std::string> names;
        // With the error code, a folder that does not exist gives an empty list instead of an
        // exception, so a download that failed before making its folder counts as having left no
        // files.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(media() / folder, ec))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so names are sorted to make comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir tmp_;
    ScopedEnv xdg_;
    TestHttpsServer server_;
    // Being fixture members, the host and the host settings outlive any TrackDownloads made in a
    // test body, so its worker can still send events while it shuts down.
    TestHost host_;
    TrackHosts hosts_;
};

TEST_F(TrackDownload, CommandChecksFolderFirstThenTheScheme) {
    TrackDownloads downloads(host_, hosts_);
    struct Case {
        const char* url;
        const char* folder;
        const char* error;  // nullptr: accepted
    };
    // The first case breaks both rules and must report the folder, which fixes the order of the
    // checks. The others show that folder and scheme are compared with exact case and that a
    // leading space is not trimmed.
    const Case cases[] = {{"ftp://x", "nope", "unknown folder"},
                          {"https://x/a.mp3", "Song-audio", "unknown folder"},
                          {"HTTPS://x/a.mp3", "song-audio", "not a web address"},
                          {" https://x/a.mp3", "song-audio", "not a web address"},
                          {"file:///etc/passwd", "song-audio", "not a web address"}};
    for (const Case& c : cases) {
        auto r = downloads.fetch_audio("k", c.url, c.folder, "t");
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    // A refusal is told only through the returned error; no done event follows for that id.
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(TrackDownload, ExtensionComesFromTheAddressThenTheContentType) {
    struct Case {
        const char* url;
        const char* type;
        const char* ext;  // nullptr: the web-page failure
    };
    // A known extension in the address wins even over text/html, is lowered in case, and is read
    // without query or fragment, so a.Flac#x.wav gives flac. Otherwise the type decides: audio/mp4
    // gives m4a, and application/octet-stream falls back to mp3. The dot in h.example must not be
    // taken for the start of an extension.
    const Case cases[] = {
        {"https://h/a.MP3?x=1#f", "text/html", "mp3"}, {"https://h/a.Flac#x.wav", "text/html", "flac"},
        {"https://h/a", "audio/mpeg", "mp3"},          {"https://h/a", "audio/mp4", "m4a"},
        {"https://h/a.mp4", "video/mp4", "m4a"},       {"https://h/a", "application/octet-stream", "mp3"},
        {"https://h/a", "Text/HTML", "mp3"},           {"https://h.example/track", "text/plain", nullptr},
        {"https://h/a", "text/html", nullptr}};
    for (const Case& c : cases) {
        auto r = choose_track_extension(c.url, c.type);
        if (c.ext == nullptr) {
            ASSERT_FALSE(r.ok()) << c.url;
            EXPECT_EQ(r.error(), text::kWebPageNotSound);
        } else {
            ASSERT_TRUE(r.ok()) << c.url << " " << r.error();
            EXPECT_EQ(r.value(), c.ext) << c.url;
        }
    }
}

TEST_F(TrackDownload, FileHostLinkIsReadFromThePage) {
    struct Case {
        const char* page;
        const char* link;  // nullptr: `error`
        std::string_view error;
    };
    // A link counts when it stands in a double-quoted href and its host begins with "download", so
    // download9 passes and www does not. Every &amp; is decoded, but &lt; is left as it is. A link
    // whose closing quote is missing gets its own error, apart from the one for a page without a
    // link.
    const Case cases[] = {{R"(<a href="https://download9.host/x.mp3?a=1&amp;b=2&amp;c=3" id="d">)",
                           "https://download9.host/x.mp3?a=1&b=2&c=3",
                           {}},
                          {R"(<a href="https://download.host/x&lt;y">)", "https://download.host/x&lt;y", {}},
                          {R"(<a href="https://www.host/x.mp3">)", nullptr, text::kFileHostNoFile},
                          {R"(<a href='https://download.host/x.mp3'>)", nullptr, text::kFileHostNoFile},
                          {R"(<a href="https://download.host/x.mp3)", nullptr, text::kFileHostNotUnderstood}};
    for (const Case& c : cases) {
        auto r = file_host_link(c.page);
        if (c.link == nullptr) {
            ASSERT_FALSE(r.ok()) << c.page;
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << c.page;
            EXPECT_EQ(r.value(), c.link);
        }
    }
}

TEST_F(TrackDownload, DownloadsFilesAndRecordsTheTrack) {
    const std::string body(20'000, 'a');
    serve("/t/Song.MP3?x=1", body, {"Content-Type: text/html; charset=utf-8"});
    const std::string url = server_.base() + "t/Song.MP3?x=1";
    {
        // The inner scope destroys the downloader before the index and the folder are read, so
        // nothing is still being written at that point.
        TrackDownloads downloads(host_, hosts_);
        // The title has spaces at both ends and 250 letters between them. It must be trimmed and
        // then cut to 200, so the stored title is letters only.
        ASSERT_TRUE(downloads.fetch_audio(url, url, "instrumental-audio", "  " + std::string(250, 'x') + " ").ok());
        auto done = done_events(1);
        ASSERT_EQ(done.size(), 1u);
        // Comparing the dumped text fixes the key order and the explicit null error as well as the
        // values.
        EXPECT_EQ(done[0].dump(), "{\"error\":null,\"id\":\"" + url + "\",\"ok\":true}");
    }
    const auto items = media::load_media_index(media());
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.folder, "instrumental-audio");
    EXPECT_EQ(item.kind, "audio");
    EXPECT_EQ(item.title, std::string(200, 'x'));
    // The file is named after the item's id, not after the title or the address, so Song.MP3
    // appears nowhere in the library's file name.
    EXPECT_EQ(item.file, item.id + ".mp3");
    EXPECT_EQ(item.source_url, url);
    EXPECT_EQ(files("instrumental-audio"), std::vector<std::string>{item.file});
    EXPECT_EQ(testing::read_bytes(media() / "instrumental-audio" / item.file), body);
    // 20,000 bytes in pieces: a first event, then one per whole-number change, ending at 100.
    const auto p = percents();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 100);
    // Strictly rising values mean that no percentage is sent twice.
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
}

TEST_F(TrackDownload, FileHostPageIsResolvedOverHttps) {
    // The page address is given as http://; the page is fetched over https.
    const std::string port = host_port().substr(host_port().find(':') + 1);
    // The link is written with &amp; while the route below is registered with a plain &, so the
    // request only finds its route if the address was decoded first.
    serve("/file/abc/song",
          "<html><a class=\"x\" href=\"https://download.localhost:" + port + "/dl/x.bin?a=1&amp;b=2\">Download</a>");
    // Filled in by the server's handler and read only after the done event, by which time the
    // transfer has finished.
    std::string seen_path;
    server_.route("/dl/x.bin?a=1&b=2", [&seen_path](const HttpsRequest& r, HttpsConn& c) {
        seen_path = r.path;
        c.respond(200, std::string(10'000, 'b'), {"Content-Type: audio/mp4"});
    });
    const std::string url = "http://" + host_port() + "/file/abc/song";
    TrackDownloads downloads(host_, hosts_);
    ASSERT_TRUE(downloads.fetch_audio("key1", url, "song-video", "Song").ok());
    auto done = done_events(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0]["ok"].get<bool>()) << done[0].dump();
    EXPECT_EQ(seen_path, "/dl/x.bin?a=1&b=2");
    const auto items = media::load_media_index(media());
    ASSERT_EQ(items.size(), 1u);
    // The kind follows the chosen folder, song-video, even though the server sends an audio type.
    EXPECT_EQ(items[0].kind, "video");
    // The address ends in .bin, which is no known sound extension, so audio/mp4 decides and gives
    // .m4a.
    EXPECT_EQ(items[0].file, items[0].id + ".m4a");
    // The index keeps the address that was asked for, not the link found on the page. A later
    // request is compared with this value to find duplicates.
    EXPECT_EQ(items[0].source_url, url);
}

TEST_F(TrackDownload, FailuresAreReportedAndLeaveNoFiles) {
    // One byte below the smallest accepted size of 10,000.
    serve("/short.mp3", std::string(9'999, 'c'));
    serve("/file/gone", "<html>nothing here</html>");
    serve("/page", "<html></html>", {"Content-Type: text/html"});
    // Promises 50,000 bytes and sends 20,000. That is above the minimum size, so only the
    // broken-off length can make this transfer fail.
    server_.route("/broken.mp3", [](const HttpsRequest&, HttpsConn& c) {
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 50000\r\n\r\n" + std::string(20'000, 'd'));
    });
    struct Case {
        std::string url;
        std::string error;  // a part of the failure text
    };
    // No route exists for missing.mp3, and its error must name the address and the status. The
    // empty text for broken.mp3 is found in any string, so that case only requires that an error
    // text is present.
    const std::vector<Case> cases = {
        {server_.base() + "short.mp3", std::string(text::kEmptyDownload)},
        {server_.base() + "file/gone", std::string(text::kFileHostNoFile)},
        {server_.base() + "page", std::string(text::kWebPageNotSound)},
        {server_.base() + "missing.mp3", server_.base() + "missing.mp3: status code 404"},
        {server_.base() + "broken.mp3", ""},
    };
    {
        TrackDownloads downloads(host_, hosts_);
        for (const Case& c : cases) ASSERT_TRUE(downloads.fetch_audio(c.url, c.url, "song-audio", "t").ok());
        // Waits for all of the requests at once. The loop can then pair done[i] with cases[i],
        // because one worker answers them in the order they were queued.
        auto done = done_events(cases.size());
        ASSERT_EQ(done.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(done[i]["id"], cases[i].url);
            EXPECT_FALSE(done[i]["ok"].get<bool>()) << cases[i].url;
            EXPECT_NE(done[i]["error"].get<std::string>().find(cases[i].error), std::string::npos)
                << done[i]["error"] << " for " << cases[i].url;
        }
    }
    // The cut-off transfer had already received data, so this also covers the removal of partly
    // written files.
    EXPECT_TRUE(files("song-audio").empty());
    EXPECT_TRUE(media::load_media_index(media()).empty());
}

TEST_F(TrackDownload, ExactlyTheMinimumIsSavedAndNoLengthSendsNoProgress) {
    // A percentage needs a known total, so without a length no progress event may be sent, yet the
    // download must still succeed. Its size is exactly 10,000 bytes, which shows that the lower
    // limit is inclusive.
    server_.route("/min.ogg", [](const HttpsRequest&, HttpsConn& c) {
        // No Content-Length: the body ends with the connection.
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(10'000, 'e'));
    });
    TrackDownloads downloads(host_, hosts_);
    ASSERT_TRUE(downloads.fetch_audio("m", server_.base() + "min.ogg", "song-audio", "t").ok());
    auto done = done_events(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0]["ok"].get<bool>()) << done[0].dump();
    EXPECT_TRUE(percents().empty());
    const auto items = media::load_media_index(media());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file, items[0].id + ".ogg");
}

TEST_F(TrackDownload, ATrackAlreadyInTheLibraryIsNotFetchedAgain) {
    const std::string url = server_.base() + "dup.mp3";
    serve("/dup.mp3", std::string(12'000, 'f'));
    // The held entry differs from the coming request in folder, kind and title and shares only its
    // source address, so the address alone must decide the match.
    fs::create_directories(media() / "general-video");
    // One byte is enough here: the duplicate test needs the file to exist and does not apply the
    // minimum size to it.
    write_bytes(media() / "general-video" / "1.mp3", "x");
    media::MediaItem held;
    held.id = "1";
    held.folder = "general-video";
    held.kind = "video";
    held.title = "held";
    held.file = "1.mp3";
    held.source_url = url;
    ASSERT_TRUE(media::save_media_index(media(), {held}).ok());
    TrackDownloads downloads(host_, hosts_);
    ASSERT_TRUE(downloads.fetch_audio("dup", url, "song-audio", "t").ok());
    auto done = done_events(1);
    ASSERT_EQ(done.size(), 1u);
    // A duplicate still ends with a successful done event, so whoever asked is answered although
    // nothing was transferred.
    EXPECT_TRUE(done[0]["ok"].get<bool>());
    EXPECT_EQ(server_.hits("/dup.mp3"), 0);
    EXPECT_TRUE(percents().empty());
    EXPECT_EQ(media::load_media_index(media()).size(), 1u);

    // With its file gone, the track is fetched again and recorded beside the stale entry.
    fs::remove(media() / "general-video" / "1.mp3");
    ASSERT_TRUE(downloads.fetch_audio("dup2", url, "song-audio", "t").ok());
    // The host keeps the first done event, so waiting for the second request means waiting for a
    // total of two.
    ASSERT_EQ(done_events(2).size(), 2u);
    EXPECT_EQ(server_.hits("/dup.mp3"), 1);
    EXPECT_EQ(media::load_media_index(media()).size(), 2u);
}

TEST_F(TrackDownload, OneTransferAtATimeEachRecordedBeforeTheNext) {
    // Starts at 99, a count the index cannot reach here, so the test fails if the second address
    // is never requested. It is atomic because the handler runs on a server thread.
    std::atomic<std::size_t> indexed_when_second_asked{99};
    serve("/one.mp3", std::string(11'000, 'g'));
    server_.route("/two.mp3", [&](const HttpsRequest&, HttpsConn& c) {
        // Reads the index at the moment the second request arrives. A value of 1 means that the
        // first track was already recorded; 0 would mean that the transfers overlapped or the
        // record came late.
        indexed_when_second_asked = media::load_media_index(media()).size();
        c.respond(200, std::string(11'000, 'h'));
    });
    TrackDownloads downloads(host_, hosts_);
    ASSERT_TRUE(downloads.fetch_audio("1", server_.base() + "one.mp3", "song-audio", "t").ok());
    ASSERT_TRUE(downloads.fetch_audio("2", server_.base() + "two.mp3", "song-audio", "t").ok());
    auto done = done_events(2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(indexed_when_second_asked.load(), 1u);
    EXPECT_EQ(done[0]["id"], "1");
    EXPECT_EQ(done[1]["id"], "2");
}

TEST_F(TrackDownload, ThousandsOfQueuedRequestsCostNoThreadEach) {
    // The lock, the condition and the flag are declared outside the inner block, so they outlive
    // the downloader whose transfer is waiting on them.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    server_.route("/hold.mp3", [&](const HttpsRequest&, HttpsConn& c) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        c.respond(200, std::string(10'000, 'i'));
    });
    // Taken before the downloader exists, so threads the server already runs are part of the
    // baseline.
    const std::size_t before = thread_count();
    {
        TrackDownloads downloads(host_, hosts_);
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(downloads.fetch_audio(std::to_string(i), server_.base() + "hold.mp3", "song-audio", "t").ok());
        }
        // The request under way counts as pending too: the first is held at the server, and the
        // total is still all 5000.
        EXPECT_EQ(downloads.pending(), 5000u);
        // The worker, and the server's thread for the one transfer under way.
        EXPECT_LE(thread_count(), before + 2);
        {
            // The flag is changed under the lock. Otherwise the change could fall between the
            // handler's test and its sleep, and the wake-up would be missed.
            std::lock_guard lock(m);
            release = true;
        }
        // The flag stays true, so later requests for this address pass the wait at once and cannot
        // block the shutdown.
        cv.notify_all();
        ASSERT_GE(done_events(1).size(), 1u);
        // Ending the queue drops the waiting requests without sending for them.
    }
    // Asking for zero events takes a snapshot once the downloader is gone. Fewer than 5000 shows
    // that dropped requests get no done event.
    EXPECT_LT(done_events(0).size(), 5000u);
}

}  // namespace
}  // namespace kelvara::songbook
