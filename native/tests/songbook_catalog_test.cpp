// The music-service catalogue against a fake WordPress endpoint over HTTPS on
// 127.0.0.1: the page loop and its page count, the item mapping, failures and
// the cache rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/songbook/tervin_catalog.hpp"
#include "models_test_server.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace kelvara::songbook {
namespace {

using testing::HttpsConn;
using testing::HttpsRequest;
using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHttpsServer;
using testing::write_bytes;

// One element of the service's list with a stream, numbered n.
json element(int n) {
    // The duration is in milliseconds: 245000 here comes out of the catalogue as 245.0 seconds.
    // The title carries an HTML entity so that tests can see it passed through undecoded.
    return {{"id", n},
            {"title", {{"rendered", "Song &#8217;" + std::to_string(n)}}},
            {"content", {{"rendered", "<p>line</p>"}}},
            {"link", "https://service/s/" + std::to_string(n)},
            {"meta", {{"stream", "https://tracks/" + std::to_string(n) + ".mp3"}, {"duration", 245000}}}};
}

class Catalog : public ::testing::Test {
protected:
    Catalog() : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()), server_(tmp_.path()) {
        service_.host = "127.0.0.1:" + server_.base().substr(std::string("https://127.0.0.1:").size());
        service_.host.pop_back();  // the base's trailing '/'
        service_.ca_file = server_.ca_file();
        // Switched on for each test and off again in the destructor, so the setting does not carry
        // over into tests outside this fixture.
        models::http_testing::loopback_only(true);
    }
    ~Catalog() override { models::http_testing::loopback_only(false); }

    // Follows the XDG_DATA_HOME value set by the constructor, so the cache file is in the
    // temporary folder and each test starts without one.
    fs::path media() const { return tmp_.path() / "xdg" / "com.kelvara.desktop" / "media"; }
    // Serves both as the route key and as the key for counting hits, so it must match the client's
    // request exactly, including the order of the query fields.
    static std::string page_path(int n) {
        return "/three/wp-json/wp/v2/station?per_page=100&page=" + std::to_string(n) +
               "&_fields=id,title,link,content,meta.stream,meta.duration";
    }
    // Page n answers `body` with the total-pages header `total` (none when nullptr).
    void page(int n, std::string body, const char* total, int status = 200) {
        std::vector<std::string> headers;
        // A null total sends no header at all, while an empty string sends the header with an
        // empty value. The page count test covers both.
        if (total != nullptr) headers.push_back(std::string("X-WP-TotalPages: ") + total);
        server_.route(page_path(n), [body = std::move(body), headers, status](const HttpsRequest&, HttpsConn& c) {
            c.respond(status, body, headers);
        });
    }
    // Looks at pages 1 to 80, well past the 50 that the reader stops at, so reading too far would
    // show in the sum. Hits add up over a whole test.
    int requests() {
        int n = 0;
        for (int p = 1; p <= 80; ++p) n += server_.hits(page_path(p));
        return n;
    }

    // Declaration order matters: xdg_ and server_ are built from tmp_'s path, so tmp_ must come
    // first. Destruction runs in reverse, which stops using the folder before it is deleted.
    TempDir tmp_;
    ScopedEnv xdg_;
    TestHttpsServer server_;
    MusicService service_;
};

TEST_F(Catalog, PageCountHeaderDecidesHowManyPagesAreRead) {
    struct Case {
        const char* header;
        int requests;
    };
    // Only a whole number above zero counts, with a leading plus allowed; anything else, including
    // 4294967296 (2 to the power 32), means one page. A large but valid count such as 75 is cut to
    // 50.
    const Case cases[] = {{"3", 3},     {"0", 1},  {"-1", 1},  {"2.0", 1},       {"", 1},
                          {nullptr, 1}, {"+2", 2}, {"75", 50}, {"4294967296", 1}};
    for (const Case& c : cases) {
        // All 80 pages answer properly in every case, so reading stops because of the header and
        // not because a page is missing.
        for (int p = 1; p <= 80; ++p) page(p, json::array({element(p)}).dump(), c.header);
        const int before = requests();
        auto r = fetch_tervin_catalog(service_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(requests() - before, c.requests) << (c.header ? c.header : "(missing)");
        EXPECT_EQ(r.value().size(), static_cast<std::size_t>(c.requests));
        // This holds only because "3" is the first case: later cases with more pages, such as
        // "75", hit page 3 again and raise its total.
        if (c.requests == 3) {
            EXPECT_EQ(server_.hits(page_path(3)), 1);
        }
    }
}

TEST_F(Catalog, SendsTheBrowserHeadersAndOffersCompression) {
    std::string head;
    server_.route(page_path(1), [&head](const HttpsRequest& r, HttpsConn& c) {
        // The searches below want a line end on both sides of a header, and the added one lets the
        // last header match as well. The text is stored before the answer goes out, so it is
        // complete once the fetch returns.
        head = r.head + "\r\n";
        c.respond(200, "[]");
    });
    ASSERT_TRUE(fetch_tervin_catalog(service_).ok());
    EXPECT_NE(head.find("GET " + page_path(1) + " HTTP/1.1"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: " + std::string(kMusicUserAgent) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: " + std::string(kMusicAccept) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("gzip"), std::string::npos) << head;
}

TEST_F(Catalog, UnpacksAGzipBody) {
    // The explicit length of 66 is needed because the data contains zero bytes; without it the
    // string would end after the third byte.
    const std::string gz(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x8b\xae\x56\xca\x4c\x51\xb2\x32\xd7\x51\xca\x4d\x2d\x49\x54\xb2"
        "\xaa\x56\x2a\x2e\x29\x4a\x4d\xcc\x55\xb2\x52\xca\x28\x29\x29\x28\xb6\xd2\xd7\x2f\xd1\xaf\xd0\xcb\x2d\x30"
        "\x56\xaa\xad\x8d\x05\x00\xe1\x62\x51\xc2\x2e\x00\x00\x00",
        66);
    server_.route(page_path(1),
                  [gz](const HttpsRequest&, HttpsConn& c) { c.respond(200, gz, {"Content-Encoding: gzip"}); });
    auto r = fetch_tervin_catalog(service_);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 1u);
    EXPECT_EQ(r.value()[0]["id"], 7);
    EXPECT_EQ(r.value()[0]["url"], "https://t/x.mp3");
}

TEST_F(Catalog, MapsElementsAndLeavesOutThoseWithoutAStream) {
    json list = json::array();
    list.push_back(element(1));
    json no_meta = element(2);
    no_meta.erase("meta");
    list.push_back(no_meta);
    // An empty string, a number and null all count as having no stream, just like the element
    // above that lacks meta altogether.
    for (json stream : {json(""), json(5), json(nullptr)}) {
        json e = element(3);
        e["meta"]["stream"] = stream;
        list.push_back(e);
    }
    json string_duration = element(4);
    // A duration given as text is not converted: the item stays in the list and its duration_s is
    // null.
    string_duration["meta"]["duration"] = "245000";
    list.push_back(string_duration);
    json short_one = element(5);
    // Becomes 1.5, so fractions of a second are kept. The id keeps its text type, while the
    // missing link and the title without a "rendered" field turn into null.
    short_one["meta"]["duration"] = 1500;
    short_one["id"] = "text id";
    short_one.erase("link");
    short_one["title"] = "not an object";
    list.push_back(short_one);
    list.push_back(42);  // not an object: no stream, left out
    page(1, list.dump(), "1");

    auto r = fetch_tervin_catalog(service_);
    ASSERT_TRUE(r.ok()) << r.error();
    const json& got = r.value();
    // Eight elements go in and three come out, in their original order: numbers 1, 4 and 5 become
    // got[0], got[1] and got[2].
    ASSERT_EQ(got.size(), 3u) << got.dump();
    EXPECT_EQ(got[0], json::parse(R"({"duration_s":245.0,"id":1,"link":"https://service/s/1",
        "lyrics_html":"<p>line</p>","title":"Song &#8217;1","url":"https://tracks/1.mp3"})"));
    EXPECT_TRUE(got[1]["duration_s"].is_null());
    EXPECT_EQ(got[2]["duration_s"], 1.5);
    EXPECT_EQ(got[2]["id"], "text id");
    EXPECT_TRUE(got[2]["link"].is_null());
    EXPECT_TRUE(got[2]["title"].is_null());
}

TEST_F(Catalog, APageThatIsNoArrayAddsNothingButTheReadingGoesOn) {
    // Valid JSON but an object, so it yields no items. Its header still announces two pages, which
    // is why page 2 is read.
    page(1, R"({"code":"odd"})", "2");
    page(2, json::array({element(2)}).dump(), "2");
    auto r = fetch_tervin_catalog(service_);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 1u);
    EXPECT_EQ(r.value()[0]["id"], 2);
}

TEST_F(Catalog, FailuresAnswerTheirTextAndKeepTheCache) {
    fs::create_directories(media());
    // This content must survive all three failed refreshes below; it is compared at the end of the
    // test.
    write_bytes(media() / "tervin.json", "[\"old\"]");
    // 404 on page 1.
    auto missing = cached_tervin_catalog(true, service_);
    ASSERT_FALSE(missing.ok());
    // The base ends in a slash and page_path starts with one, so one of them is cut to build the
    // expected address.
    EXPECT_EQ(missing.error(), "Could not reach TervinMusic: " + server_.base().substr(0, server_.base().size() - 1) +
                                   page_path(1) + ": status code 404");
    // Page 3 of 5 breaks.
    for (int p = 1; p <= 5; ++p) page(p, json::array({element(p)}).dump(), "5", p == 3 ? 500 : 200);
    // Pages 1 and 2 were readable by then, yet the call fails as a whole and does not answer with
    // a partial list.
    auto broken = cached_tervin_catalog(true, service_);
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("Could not reach TervinMusic: "), std::string::npos);
    EXPECT_NE(broken.error().find("status code 500"), std::string::npos) << broken.error();
    // A body that is not JSON: the reader's text, no lead-in.
    page(3, "[{", "5");
    // Page 3 now has status 200, so the failure comes from parsing its body and not from the
    // status check.
    auto bad_json = cached_tervin_catalog(true, service_);
    ASSERT_FALSE(bad_json.ok());
    EXPECT_EQ(bad_json.error().find("Could not reach"), std::string::npos);
    EXPECT_NE(bad_json.error().find("parse error"), std::string::npos) << bad_json.error();
    EXPECT_EQ(read_bytes(media() / "tervin.json"), "[\"old\"]");
    EXPECT_FALSE(fs::exists(media() / "tervin.part"));
}

TEST_F(Catalog, CacheIsAnsweredUntilARefreshAndRefetchedWhenBroken) {
    fs::create_directories(media());
    // Any text that parses as JSON is answered as it stands, even an object or a number. No page
    // has a route yet, and the zero count below confirms that the service was not asked.
    for (const char* cached : {"[]", "{\"a\":1}", "12"}) {
        write_bytes(media() / "tervin.json", cached);
        auto r = cached_tervin_catalog(false, service_);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), json::parse(cached));
    }
    EXPECT_EQ(requests(), 0);

    json second = element(2);
    second["title"]["rendered"] = "Zed\u00e9";
    page(1, json::array({element(1), second}).dump(), "1");
    // The refresh flag stays false here: the unreadable cache alone causes the fetch, and the file
    // is then rewritten.
    write_bytes(media() / "tervin.json", "[broken");
    auto fresh = cached_tervin_catalog(false, service_);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(requests(), 1);
    // Compact, keys sorted, UTF-8 as is.
    EXPECT_EQ(read_bytes(media() / "tervin.json"),
              "[{\"duration_s\":245.0,\"id\":1,\"link\":\"https://service/s/1\",\"lyrics_html\":\"<p>line</p>\","
              "\"title\":\"Song &#8217;1\",\"url\":\"https://tracks/1.mp3\"},"
              "{\"duration_s\":245.0,\"id\":2,\"link\":\"https://service/s/2\",\"lyrics_html\":\"<p>line</p>\","
              "\"title\":\"Zed\u00e9\",\"url\":\"https://tracks/2.mp3\"}]");
    // The count stays at 1, so this answer comes from what the previous call stored.
    auto again = cached_tervin_catalog(false, service_);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), fresh.value());
    EXPECT_EQ(requests(), 1);
}

// Starts with no cache, so one caller has to fetch while the other three get their answer without
// a second request. The counter is atomic because the four threads raise it concurrently.
TEST_F(Catalog, OverlappingCallsReadTheServiceOnce) {
    page(1, json::array({element(1)}).dump(), "1");
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            if (cached_tervin_catalog(false, service_).ok()) ++ok;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(requests(), 1);
}

TEST_F(Catalog, ABodyOverTheTimeLimitFails) {
    // The limit of 1 second is shorter than the 2.5 second pause in the handler. The headers and
    // the first body byte arrive at once, so the time runs out in the middle of the body.
    service_.total_timeout_s = 1;
    server_.route(page_path(1), [](const HttpsRequest&, HttpsConn& c) {
        // The length of 10 is the opening bracket plus the nine bytes sent after the pause. Read
        // to the end, the body would be a valid empty list, so only the time limit makes the call
        // fail.
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\n[");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        c.write("]        ");
    });
    auto r = fetch_tervin_catalog(service_);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kelvara::songbook
