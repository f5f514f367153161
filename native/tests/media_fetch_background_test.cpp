// Stock background downloads against a local HTTPS server whose certificate
// only this test trusts: the source and id checks, the existing-file answer,
// status and redirect rules, the size cap, and overlapping calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "lib/media/fetch_background.hpp"
#include "models_test_server.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace fs = std::filesystem;

namespace kelvara::media {
namespace {

using testing::HttpsConn;
using testing::HttpsRequest;
using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHttpsServer;
using testing::write_bytes;

// Calls fetch_background directly, with its two allowed prefixes pointed at a local HTTPS server
// and that server's own certificate passed in as the authority to trust. A test sets up routes,
// fetches by id and address, then checks the result, how often the server was asked, and the exact
// contents of the backgrounds folder. Hit counts show whether an answer came from disk or from the
// network, and the folder listing shows whether a temporary file was left. The server needs the
// temporary folder first, and the prefixes can be filled in only once the server has an address.
class FetchBackground : public ::testing::Test {
protected:
    FetchBackground() : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()), server_(tmp_.path()) {
        sources_.image_prefix = server_.base() + "img/";
        sources_.video_prefix = server_.base() + "vid/";
        sources_.ca_file = server_.ca_file();
    }

    fs::path bg() const { return tmp_.path() / "xdg" / "com.kelvara.desktop" / "backgrounds"; }
    void serve(const std::string& path, std::string body) {
        server_.route(path, [body = std::move(body)](const HttpsRequest&, HttpsConn& c) { c.respond(200, body); });
    }
    // The target goes into the Location header as it stands, so a test can also send a relative
    // one.
    void redirect(const std::string& path, const std::string& to) {
        server_.route(path, [to](const HttpsRequest&, HttpsConn& c) { c.respond(302, "", {"Location: " + to}); });
    }
    // The error code turns a folder that was never created into an empty list instead of an
    // exception. Directory order is not defined, so the names are sorted before they are compared.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(bg(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir tmp_;
    ScopedEnv xdg_;
    TestHttpsServer server_;
    StockSources sources_;
};

TEST_F(FetchBackground, TheProgramsSourcesAreTheStockHostsOverHttps) {
    // A default-made value, because the fixture replaces both prefixes and the certificate, and a
    // change to the built-in ones would go unnoticed elsewhere. The cap is 60 * 1024 * 1024 bytes.
    const StockSources program;
    EXPECT_EQ(program.image_prefix, "https://images.pexels.com/");
    EXPECT_EQ(program.video_prefix, "https://videos.pexels.com/");
    EXPECT_FALSE(program.ca_file.has_value());
    EXPECT_EQ(program.max_bytes, 62'914'560u);
}

TEST_F(FetchBackground, SourceIsCheckedBeforeTheId) {
    const std::string http = "http://127.0.0.1/img/a.jpg";
    std::string upper = server_.base() + "IMG/a.jpg";
    // Plain HTTP, a path in the wrong case, a host that merely begins like the local one, and an
    // empty address: the prefix has to match exactly.
    for (const std::string& url : {http, upper, std::string("https://127.0.0.1.evil/img/a.jpg"), std::string()}) {
        auto r = fetch_background("a", url, false, sources_);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error(), "not an allowed background source");
        // Both arguments are wrong here, and the error about the source must win.
        r = fetch_background("bad id", url, false, sources_);
        EXPECT_EQ(r.error(), "not an allowed background source");
    }
    // The id becomes a file name, so the empty string, dots, slashes, spaces, non-ASCII letters
    // and an embedded NUL are all refused.
    for (const std::string& id : std::vector<std::string>{"", "a.b", "a/b", "..", "a b", "\xC3\xA9", std::string("a\0b", 3)}) {
        auto r = fetch_background(id, server_.base() + "img/a.jpg", false, sources_);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "bad background id");
    }
    // The checks come before any effect: no folder has been made and no request sent.
    EXPECT_FALSE(fs::exists(bg()));
    EXPECT_EQ(server_.hits("/img/a.jpg"), 0);
    // A long id passes the check (the file system may still refuse the name).
    auto long_id = fetch_background(std::string(300, 'a'), server_.base() + "img/a.jpg", false, sources_);
    ASSERT_FALSE(long_id.ok());
    // 300 letters exceed the 255 bytes that common Linux file systems allow for a name, so the
    // failure comes from creating the file and not from the id check.
    EXPECT_NE(long_id.error(), "bad background id");
}

TEST_F(FetchBackground, DownloadsOnceAndAnswersTheFileAfterwards) {
    serve("/img/p1.jpeg?w=1920", "picture");
    serve("/vid/", "clip");
    auto pic = fetch_background("pexels-photo-1", server_.base() + "img/p1.jpeg?w=1920", false, sources_);
    ASSERT_TRUE(pic.ok()) << pic.error();
    // The name comes from the id and the kind, not from the address: a .jpeg with a query is
    // stored as .jpg.
    EXPECT_EQ(pic.value(), (bg() / "pexels-photo-1.jpg").string());
    EXPECT_EQ(read_bytes(bg() / "pexels-photo-1.jpg"), "picture");
    // Present: answered from the folder, no request.
    ASSERT_TRUE(fetch_background("pexels-photo-1", server_.base() + "img/p1.jpeg?w=1920", false, sources_).ok());
    EXPECT_EQ(server_.hits("/img/p1.jpeg?w=1920"), 1);
    // The video of the same id is another file; a prefix alone is a valid
    // address, and either prefix serves either kind.
    auto vid = fetch_background("pexels-photo-1", server_.base() + "vid/", true, sources_);
    ASSERT_TRUE(vid.ok()) << vid.error();
    EXPECT_EQ(read_bytes(bg() / "pexels-photo-1.mp4"), "clip");
    // An empty file counts as present.
    write_bytes(bg() / "empty.jpg", "");
    // Nothing is routed at this address, so the call can succeed only by finding the empty file.
    auto empty = fetch_background("empty", server_.base() + "img/none", false, sources_);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(server_.hits("/img/none"), 0);
    EXPECT_EQ(folder(), (std::vector<std::string>{"empty.jpg", "pexels-photo-1.jpg", "pexels-photo-1.mp4"}));
}

TEST_F(FetchBackground, ErrorStatusesNameTheAddressAndCreateNoFile) {
    const std::string missing = server_.base() + "img/missing.jpg";
    auto r = fetch_background("m", missing, false, sources_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), missing + ": status code 404");
    redirect("/img/moved.jpg", server_.base() + "vid/gone.mp4");
    const std::string moved = server_.base() + "img/moved.jpg";
    r = fetch_background("m", moved, false, sources_);
    ASSERT_FALSE(r.ok());
    // The error names the address that failed first and the one asked for second.
    EXPECT_EQ(r.error(), server_.base() + "vid/gone.mp4: status code 404 (redirected from " + moved + ")");
    EXPECT_EQ(folder(), std::vector<std::string>{});
}

TEST_F(FetchBackground, RedirectsStayOnAllowedHttpsSources) {
    serve("/vid/final.mp4", "moving");
    // Two hops, starting under the image prefix and ending under the video prefix; the file kind
    // still follows the argument, so the result is r.mp4.
    redirect("/img/r1", server_.base() + "img/r2");
    redirect("/img/r2", "/vid/final.mp4");  // relative, resolved against the hop
    auto ok = fetch_background("r", server_.base() + "img/r1", true, sources_);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(read_bytes(bg() / "r.mp4"), "moving");

    // The page exists, so a failure to fetch it can only come from the redirect rule and not from
    // a 404.
    serve("/other/x.jpg", "elsewhere");
    redirect("/img/to-http", server_.http_base() + "vid/final.mp4");
    redirect("/img/to-other", server_.base() + "other/x.jpg");
    for (const char* path : {"img/to-http", "img/to-other"}) {
        auto r = fetch_background("x", server_.base() + path, false, sources_);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
    }
    // The target is checked before it is requested, so the disallowed page is never asked for.
    EXPECT_EQ(server_.hits("/other/x.jpg"), 0);

    // Four redirects are followed, a fifth fails.
    for (int i = 0; i < 5; ++i) redirect("/img/h" + std::to_string(i), server_.base() + "img/h" + std::to_string(i + 1));
    serve("/img/h5", "five");
    // From h0 it takes five redirects to reach h5, one too many; from h1 it takes four, which is
    // still allowed.
    auto five = fetch_background("five", server_.base() + "img/h0", false, sources_);
    EXPECT_FALSE(five.ok());
    auto within = fetch_background("within", server_.base() + "img/h1", false, sources_);
    ASSERT_TRUE(within.ok()) << within.error();
    EXPECT_EQ(read_bytes(bg() / "within.jpg"), "five");
    EXPECT_EQ(folder(), (std::vector<std::string>{"r.mp4", "within.jpg"}));
}

TEST_F(FetchBackground, ABodyOverTheCapIsRefusedAndRemoved) {
    // Exactly 60 MiB, which must pass; the single byte added further down is what tips it over.
    std::string body(62'914'560, 'b');
    serve("/img/exact", body);
    auto exact = fetch_background("exact", server_.base() + "img/exact", false, sources_);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(fs::file_size(bg() / "exact.jpg"), 62'914'560u);
    body.push_back('c');
    serve("/img/over", std::move(body));
    auto over = fetch_background("over", server_.base() + "img/over", false, sources_);
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("larger than 60 MiB"), std::string::npos) << over.error();
    // An oversized body takes its temporary file with it, unlike a transfer that breaks off, which
    // leaves one.
    EXPECT_EQ(folder(), std::vector<std::string>{"exact.jpg"});
}

TEST_F(FetchBackground, ABrokenBodyLeavesThePartAndTheNextCallStartsAgain) {
    // Counted in the server's handler, away from the test's own thread, hence atomic.
    std::atomic<int> calls{0};
    server_.route("/img/cut", [&calls](const HttpsRequest&, HttpsConn& c) {
        if (calls++ == 0) {
            // The header promises 100 bytes but only four follow before the connection closes, so
            // the client sees a transfer cut short.
            c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\nhalf");
        } else {
            c.respond(200, "whole");
        }
    });
    auto first = fetch_background("cut", server_.base() + "img/cut", false, sources_);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(folder(), std::vector<std::string>{"cut.part"});
    auto second = fetch_background("cut", server_.base() + "img/cut", false, sources_);
    ASSERT_TRUE(second.ok()) << second.error();
    // The content is "whole" and not "halfwhole": the leftover is overwritten from the start, not
    // continued.
    EXPECT_EQ(read_bytes(bg() / "cut.jpg"), "whole");
    EXPECT_EQ(folder(), std::vector<std::string>{"cut.jpg"});
}

TEST_F(FetchBackground, OverlappingCallsForOneIdShareOneDownload) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Sends half of the promised 200,000 bytes and then holds the connection, so the first
    // download stays open until the test releases it.
    server_.route("/vid/slow", [&](const HttpsRequest&, HttpsConn& c) {
        const std::string half(100'000, 'x');
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 200000\r\n\r\n" + half);
        std::unique_lock lock(m);
        // The predicate covers a release that comes before the handler starts to wait.
        cv.wait(lock, [&] { return release; });
        c.write(half);
    });
    serve("/img/slow", "picture");
    auto a = std::async(std::launch::async, [&] { return fetch_background("s", server_.base() + "vid/slow", true, sources_); });
    // Wait until the first call is inside its download.
    for (int i = 0; i < 500 && server_.hits("/vid/slow") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server_.hits("/vid/slow"), 1);
    // The same clip and the picture of the same id (same temporary name) wait.
    auto b = std::async(std::launch::async, [&] { return fetch_background("s", server_.base() + "vid/slow", true, sources_); });
    auto c = std::async(std::launch::async, [&] { return fetch_background("s", server_.base() + "img/slow", false, sources_); });
    // Still unfinished after 300 ms, so the second call is waiting on the first instead of failing
    // or returning early.
    EXPECT_EQ(b.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    auto ra = a.get();
    auto rb = b.get();
    auto rc = c.get();
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();
    ASSERT_TRUE(rc.ok()) << rc.error();
    EXPECT_EQ(ra.value(), rb.value());
    // One request for two calls: the second found the finished file once its turn came.
    EXPECT_EQ(server_.hits("/vid/slow"), 1);
    EXPECT_EQ(read_bytes(bg() / "s.mp4"), std::string(200'000, 'x'));
    // The picture shares the temporary name s.part with the clip, so intact contents in both files
    // show that the downloads did not mix.
    EXPECT_EQ(read_bytes(bg() / "s.jpg"), "picture");
}

}  // namespace
}  // namespace kelvara::media
