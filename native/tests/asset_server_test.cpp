// The loopback asset server over real HTTP (libcurl as the client): what it
// serves from the backgrounds and media folders, the ranges it answers, and
// every way out of that scope it refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <map>

#include "connection_flood.hpp"
#include "host/asset_server.hpp"
#include "host/fake/fake_backend.hpp"
#include "host/host.hpp"
#include "lib/service/library_file.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara::host {
namespace {

namespace fs = std::filesystem;
using asset_http::RangeAnswer;

// What one fetch brought back. The status stays 0 unless the whole transfer succeeds, so a test
// that expects 404 fails on a dropped connection instead of taking it for a refusal.
struct Reply {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// libcurl may hand over one body in many pieces, so each is appended. Returning a number other
// than the byte count it offered makes libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called by libcurl for each header line. Lines without a colon, such as the blank one at the end,
// are skipped, yet the full count is still returned because a smaller one would abort the
// transfer.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For a header with an empty value find_last_not_of returns npos, and npos + 1 wraps to 0,
        // so this erase clears the line ending as well.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

struct Request {
    std::string method = "GET";
    // Written without the unit: libcurl puts bytes= in front, so 100-199 goes out as
    // bytes=100-199.
    std::string range;  // Range header value, empty for none
};

// The URL goes out exactly as written: no dot-segment removal by the client.
Reply fetch(const std::string& url, const Request& request = {}) {
    Reply r;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // The asterisk switches proxies off for every host, so a proxy set in the environment cannot
    // divert these loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    if (request.method == "HEAD") {
        // NOBODY makes libcurl send HEAD and expect no body. Naming HEAD through CUSTOMREQUEST
        // would change just the word sent, and libcurl would wait for the bytes that
        // Content-Length announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    return r;
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Bytes that differ at every offset a range could land on.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        // A linear congruential step on 32 bits, where overflow wraps by definition. The top byte
        // is used because the low bits of such a generator repeat after short periods. Seed 1
        // gives 1015568748 first, whose top byte is 60.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A data folder with a picture, a video of several read chunks, the library
// file, a file outside the data folder and links in and out of the scope.
class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Canonical, because tests compare paths under it with resolved ones: the results of
        // resolve_in_scope and the link targets in /proc/self/fd. A symlink in the temp path would
        // otherwise break those comparisons.
        root = fs::canonical(tmp.path());
        data = root / "com.kelvara.desktop";
        picture = pattern(5000, 1);
        video = pattern(700'000, 2);  // three reads of the file
        write_file(data / "backgrounds" / "dawn.jpg", picture);
        write_file(data / "media" / "clips" / "sermon intro #1.mp4", video);
        write_file(data / "library.json", R"({"version":1})");
        write_file(data / "logs" / "kelvara.log", "log");
        write_file(root / "outside" / "private.txt", "private");
        fs::create_directories(data / "backgrounds" / "sub");
        // The links differ in where they end, not in how they look. leak.mp4 and away lead out of
        // the data folder, alias.jpg leads from one served folder to the other, and library.jpg
        // stays in the data folder but reaches a file outside both served folders.
        fs::create_symlink(root / "outside" / "private.txt", data / "media" / "leak.mp4");
        fs::create_directory_symlink(root / "outside", data / "media" / "away");
        fs::create_symlink(data / "backgrounds" / "dawn.jpg", data / "media" / "alias.jpg");
        fs::create_symlink(data / "library.json", data / "backgrounds" / "library.jpg");
        auto started = LoopbackAssetServer::start(data);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
    }

    std::string url(const fs::path& p) const { return server->url_for(p.native()); }
    std::string base() const { return server->base_url(); }
    // An absolute path starts with a slash, so its encoded form starts with %2F. That is why tests
    // drop three characters when they write the leading slash themselves.
    std::string enc(const fs::path& p) const { return asset_http::percent_encode_component(p.native()); }

    // Members are destroyed in reverse order, so the server, declared last, stops while the folder
    // it serves still exists.
    testing::TempDir tmp;
    fs::path root;
    fs::path data;
    std::string picture;
    std::string video;
    std::unique_ptr<LoopbackAssetServer> server;
};

TEST_F(AssetServerTest, AddressIsLoopbackWithA128BitSecret) {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    ASSERT_TRUE(base().starts_with(prefix));
    auto secret = base().substr(prefix.size(), base().size() - prefix.size() - 1);
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(base().back(), '/');

    auto other = LoopbackAssetServer::start(data);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value()->base_url(), base()) << "each run has its own port and secret";
}

TEST_F(AssetServerTest, ServesTheScopeAndRangesOfIt) {
    const auto pic = data / "backgrounds" / "dawn.jpg";
    const auto clip = data / "media" / "clips" / "sermon intro #1.mp4";
    const std::string vsize = std::to_string(video.size());
    struct Case {
        const char* name;
        std::string url;
        Request request;
        long status;
        std::string body;
        std::string type;
        std::string content_range;  // expected header, "" for none
    };
    // Both ends of a range count: 262000-530000 is 530000 - 262000 + 1 = 268001 bytes. A suffix
    // counts from the end, so -5 of 700000 bytes starts at 699995. An end past the file is cut to
    // the last byte, while a start at the size or a suffix of zero leaves nothing to send and gets
    // 416 with the size alone.
    const std::vector<Case> cases = {
        {"picture", url(pic), {}, 200, picture, "image/jpeg", ""},
        {"video at depth, several reads", url(clip), {}, 200, video, "video/mp4", ""},
        {"raw slashes after the secret", base() + "%2F" + enc(pic).substr(3), {}, 200, picture, "image/jpeg", ""},
        {"link inside the scope", url(data / "media" / "alias.jpg"), {}, 200, picture, "image/jpeg", ""},
        {"first-last", url(clip), {"GET", "100-199"}, 206, video.substr(100, 100), "video/mp4",
         "bytes 100-199/" + vsize},
        {"across read chunks", url(clip), {"GET", "262000-530000"}, 206, video.substr(262000, 268001), "video/mp4",
         "bytes 262000-530000/" + vsize},
        {"from an offset to the end", url(clip), {"GET", "699990-"}, 206, video.substr(699990), "video/mp4",
         "bytes 699990-699999/" + vsize},
        {"last bytes", url(clip), {"GET", "-5"}, 206, video.substr(video.size() - 5), "video/mp4",
         "bytes 699995-699999/" + vsize},
        {"last past the end is cut", url(pic), {"GET", "4990-99999999"}, 206, picture.substr(4990), "image/jpeg",
         "bytes 4990-4999/5000"},
        {"start past the end", url(clip), {"GET", vsize + "-"}, 416, "", "", "bytes */" + vsize},
        {"empty suffix", url(clip), {"GET", "-0"}, 416, "", "", "bytes */" + vsize},
        {"head", url(clip), {"HEAD", ""}, 200, "", "video/mp4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fetch(c.url, c.request);
        EXPECT_EQ(r.status, c.status);
        // Compared inside EXPECT_TRUE so that a mismatch reports two lengths instead of printing
        // up to 700,000 bytes of binary.
        EXPECT_TRUE(r.body == c.body) << "body of " << r.body.size() << " bytes, expected " << c.body.size();
        if (!c.type.empty()) {
            EXPECT_EQ(r.headers["content-type"], c.type);
        }
        // Also checked for the 200 rows: operator[] yields an empty string for an absent header,
        // so a whole answer must not carry Content-Range.
        EXPECT_EQ(r.headers["content-range"], c.content_range);
        if (c.status != 416) {
            EXPECT_EQ(r.headers["accept-ranges"], "bytes");
        }
    }
    auto head = fetch(url(clip), {"HEAD", ""});
    EXPECT_EQ(head.headers["content-length"], vsize);
}

TEST_F(AssetServerTest, RefusesEverythingOutsideTheScope) {
    const std::string secret_less = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    std::string wrong = base();
    // The character before the closing slash is the last of the secret. A 0 becomes 1 and anything
    // else becomes 0, so the result always differs from the real secret while keeping its length.
    wrong[wrong.size() - 2] = wrong[wrong.size() - 2] == '0' ? '1' : '0';
    const auto pic = data / "backgrounds" / "dawn.jpg";
    const std::string media_enc = enc(data / "media");
    struct Case {
        const char* name;
        std::string url;
        std::string method = "GET";
    };
    // Several rows aim at library.json, which exists, so a refusal there cannot be put down to a
    // missing file. In the row with .. before the secret, rfind starts at size - 2 to pass over
    // the closing slash and finds the one before the secret; the request is then the base, ../,
    // the secret again and the encoded path.
    const std::vector<Case> cases = {
        {"library.json", url(data / "library.json")},
        {"another file of the data folder", url(data / "logs" / "kelvara.log")},
        {"a file outside the data folder", url(root / "outside" / "private.txt")},
        {"encoded ..", url(data / "media" / ".." / "library.json")},
        {"raw .. segments", base() + "%2F" + enc(data).substr(3) + "/media/../library.json"},
        {"raw .. before the secret", base() + "../" + base().substr(base().rfind('/', base().size() - 2) + 1) +
                                         enc(data / "library.json")},
        {"%2E%2E%2F", base() + media_enc + "%2F%2E%2E%2Flibrary.json"},
        {"..%2F", base() + media_enc + "%2F..%2Flibrary.json"},
        {"%2e%2e%2f lower case", base() + media_enc + "%2f%2e%2e%2flibrary.json"},
        {"a link leading out", url(data / "media" / "leak.mp4")},
        {"a linked folder leading out", url(data / "media" / "away" / "private.txt")},
        {"a link in scope to a file out of it", url(data / "backgrounds" / "library.jpg")},
        {"a folder of the scope", url(data / "backgrounds" / "sub")},
        {"the scope's root", url(data / "media")},
        {"a missing file", url(data / "media" / "gone.mp4")},
        {"a relative path", base() + asset_http::percent_encode_component("backgrounds/dawn.jpg")},
        {"an encoded NUL", base() + enc(pic) + "%00.txt"},
        {"a bad escape", base() + enc(pic) + "%G1"},
        {"wrong secret", wrong + enc(pic)},
        {"no secret", secret_less + enc(pic)},
        {"the server's root", secret_less},
        {"the secret alone", base()},
        {"the secret without its slash", base().substr(0, base().size() - 1)},
        {"another method", url(pic), "DELETE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fetch(c.url, {c.method, ""});
        // A transfer that failed has status 0 and does not pass as a refusal.
        EXPECT_TRUE(r.status == 404 || r.status == 400 || r.status == 403 || r.status == 405)
            << "status " << r.status << " for " << c.url;
        EXPECT_TRUE(r.body.empty()) << r.body;
        EXPECT_EQ(r.body.find("private"), std::string::npos);
    }
}

// The scope check on its own: the HTTP layer already refuses some of these
// (encoded dot segments), and this check must not depend on it.
TEST_F(AssetServerTest, ScopeIsDecidedOnTheCanonicalPath) {
    const auto pic = data / "backgrounds" / "dawn.jpg";
    struct Case {
        const char* name;
        std::string path;
        std::optional<fs::path> expected;
    };
    // A path with a .. segment is refused even when it would land in a served folder. Links are
    // judged by their target, so alias.jpg resolves to dawn.jpg while leak.mp4 gives nullopt. The
    // last row needs a comparison by whole folder name: as plain text, backgrounds-old/x.jpg
    // begins with backgrounds.
    const std::vector<Case> cases = {
        {"in backgrounds", pic.native(), pic},
        {"extra slashes and dots", (data / "backgrounds").native() + "//./dawn.jpg", pic},
        {"link inside the scope", (data / "media" / "alias.jpg").native(), pic},
        {"a folder of the scope (refused later as not a file)", (data / "backgrounds" / "sub").native(),
         data / "backgrounds" / "sub"},
        {".. that would land inside", (data / "media" / ".." / "backgrounds" / "dawn.jpg").native(), std::nullopt},
        {".. at the end", (data / "media" / "clips" / "..").native(), std::nullopt},
        {"library.json", (data / "library.json").native(), std::nullopt},
        {"the scope's root", (data / "media").native(), std::nullopt},
        {"a link leading out", (data / "media" / "leak.mp4").native(), std::nullopt},
        {"a folder link leading out", (data / "media" / "away" / "private.txt").native(), std::nullopt},
        {"relative", "backgrounds/dawn.jpg", std::nullopt},
        {"empty", "", std::nullopt},
        {"a sibling that shares the prefix", (data / "backgrounds-old" / "x.jpg").native(), std::nullopt},
    };
    // Has to exist before the loop, or the refusal of this sibling could come from a missing file
    // instead of the scope.
    write_file(data / "backgrounds-old" / "x.jpg", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asset_http::resolve_in_scope(data, c.path), c.expected);
    }
}

// Names holding "%" are decoded exactly once: "a%41" is its own file, not "aA".
TEST_F(AssetServerTest, NamesWithPercentSignsAreTheirOwnFiles) {
    // On the way out % becomes %25, so a%41.mp4 is requested as a%2541.mp4. One decode restores
    // the name; a second would turn it into aA.mp4, which exists with other bytes. A second decode
    // of 50%off.mp4 would meet a malformed escape.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"50%off.mp4", "fifty"}, {"100%25.mp4", "hundred"}, {"a%41.mp4", "percent"}, {"aA.mp4", "plain"}};
    for (const auto& [name, bytes] : files) write_file(data / "media" / name, bytes);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        auto r = fetch(url(data / "media" / name));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, bytes);
    }
}

// A FIFO in the folder is refused at once and does not stall later requests.
TEST_F(AssetServerTest, AFifoIsRefusedWithoutBlocking) {
    const auto fifo = data / "media" / "pipe.mp4";
    // Nothing opens the write end, and an ordinary blocking open for reading would wait for a
    // writer. The picture fetched afterwards shows that no such wait holds up the server.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fetch(url(fifo)).status, 404);
    EXPECT_EQ(fetch(url(data / "backgrounds" / "dawn.jpg")).status, 200);
}

TEST_F(AssetServerTest, ListensOnlyOn127001) {
    // Every 127/8 address reaches this machine, but only 127.0.0.1 is bound:
    // a client that does not use that exact address finds nothing.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    // Another run's server does not know this run's secret.
    auto other = LoopbackAssetServer::start(data);
    ASSERT_TRUE(other.ok());
    const auto pic = data / "backgrounds" / "dawn.jpg";
    auto mine = server->url_for(pic.native());
    // Combines the other server's port with this run's secret and path. The search starts after
    // the 17 characters of scheme, host and colon, so it finds the slash before the secret and not
    // those of the scheme.
    auto theirs = "http://127.0.0.1:" + std::to_string(other.value()->port()) +
                  mine.substr(mine.find('/', std::string("http://127.0.0.1:").size()));
    EXPECT_EQ(fetch(theirs).status, 404);
    EXPECT_EQ(fetch(mine).status, 200);
}

TEST_F(AssetServerTest, FoldersMadeAfterStartAreServed) {
    // remove_all deletes the links in the folder but not what they point to. write_file then makes
    // the folder again while the server keeps running, so the scope cannot be fixed to the folders
    // found at start.
    fs::remove_all(data / "media");
    const auto clip = data / "media" / "later.webm";
    EXPECT_EQ(fetch(url(clip)).status, 404);
    write_file(clip, "webm");
    auto r = fetch(url(clip));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "webm");
    EXPECT_EQ(r.headers["content-type"], "video/webm");
}

// How many of this process's descriptors are open on `file`.
int descriptors_on(const fs::path& file) {
    int n = 0;
    // Each entry in this Linux folder is a link to what the descriptor has open. The server runs
    // in this process, so the files it holds show up here.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor can close between the listing and this call. The overload with an error
        // code then returns an empty path, which does not match, where the other one would throw.
        if (fs::read_symlink(entry.path(), ec) == file) ++n;
    }
    return n;
}

struct Received {
    std::string bytes;
    bool ended = false;  // the peer closed or reset the connection
};

// Reads from `fd` until `done` holds, the peer ends the connection or nothing
// comes for ten seconds.
Received read_until(int fd, const std::function<bool(const std::string&)>& done) {
    Received r;
    char buf[65536];
    // Tested before the first wait, so a condition that already holds reads nothing. The predicate
    // sees everything received so far, which lets it find a marker split over two reads.
    while (!done(r.bytes)) {
        pollfd p{fd, POLLIN, 0};
        // Covers a timeout and a poll error alike, and ended stays false for both. The ten seconds
        // restart with each piece that arrives.
        if (::poll(&p, 1, 10'000) != 1) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            r.ended = true;
            break;
        }
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

TEST_F(AssetServerTest, StopsWhileAVideoIsStreaming) {
    // A client that stops reading after the headers keeps the answer open:
    // the video is far larger than both sockets' buffers, so the server is
    // still sending it (and holds the file open) when it is stopped. Stopping
    // must neither wait for that client nor leak the file's descriptor.
    const auto clip = data / "media" / "clips" / "long sermon.mp4";
    const std::uintmax_t size = 64u << 20;
    write_file(clip, "");
    // Growing the empty file gives 67,108,864 zero bytes without writing them one by one.
    fs::resize_file(clip, size);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Set before connect, because the receive buffer determines the window the client offers from
    // the handshake on. The smaller it is, the sooner the server's sends have nowhere to go.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string full = url(clip);
    const std::string request =
        "GET " + full.substr(full.find('/', std::string("http://").size())) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // May hold the first body bytes too, as a read takes whatever has arrived. They count in the
    // size comparison at the end.
    const std::string head =
        read_until(fd, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }).bytes;
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head.substr(0, 200);
    EXPECT_EQ(descriptors_on(clip), 1) << "the file is open while its answer is being sent";

    // Run on another thread so that the wait can be timed. The server pointer is null afterwards,
    // so url must not be called from here on.
    auto stopped = std::async(std::launch::async, [this] { server.reset(); });
    const bool in_time = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Without this, a stop that hangs would also hang the wait below, and the failure would not be
    // reported.
    if (!in_time) ::shutdown(fd, SHUT_RDWR);  // lets a server that waits for the client go
    stopped.wait();
    EXPECT_TRUE(in_time) << "stopping waited for the slow client";
    EXPECT_EQ(descriptors_on(clip), 0) << "the file's descriptor outlived the server";

    // The client gets what the buffers held, then the end of the connection,
    // short of the whole video.
    const Received rest = read_until(fd, [](const std::string&) { return false; });
    EXPECT_TRUE(rest.ended) << "the connection outlived the server";
    EXPECT_LT(head.size() + rest.bytes.size(), size);
    ::close(fd);
}

// The descriptor limit many desktops give a program (the test run's own is
// higher), for as long as the guard lives.
class DesktopDescriptorLimit {
public:
    DesktopDescriptorLimit() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // The hard limit is copied unchanged and just the soft one is lowered, since a process
        // without privileges can raise its soft limit back up to the hard one but cannot restore a
        // lowered hard limit.
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~DesktopDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// Any local process can connect without the secret. A thousand connections
// held open, idle or stopped in a request line, must neither take the
// descriptors a library save needs nor keep the pages from their pictures,
// and the server goes on serving once the flood is gone.
TEST_F(AssetServerTest, AConnectionFloodReachesNeitherSavesNorBackgrounds) {
    // Declared before the flood, so the old limit comes back after the flood object is destroyed.
    // The limit holds for the whole process, the server's threads included.
    DesktopDescriptorLimit limit;
    testing::ConnectionFlood flood(server->port(), 1000);
    ASSERT_GT(flood.opened(), 500);
    // Gives the server time to take the connections in before the save and the fetch compete with
    // them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto saved = service::save_library(data, R"({"songs":[")" + std::string(20'000, 'a') + R"("]})");
    EXPECT_TRUE(saved.ok()) << saved.error();
    auto during = fetch(url(data / "backgrounds" / "dawn.jpg"));
    EXPECT_EQ(during.status, 200);
    EXPECT_EQ(during.body, picture);

    flood.stop();
    auto after = fetch(url(data / "media" / "clips" / "sermon intro #1.mp4"));
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, video);
}

// A connection that sends nothing, or stops in its headers, is closed.
TEST_F(AssetServerTest, IdleAndStalledConnectionsAreClosed) {
    int idle = testing::connect_loopback(server->port());
    int stalled = testing::connect_loopback(server->port());
    ASSERT_GE(idle, 0);
    ASSERT_GE(stalled, 0);
    // Ends inside the Host line with no blank line after it, so the request never becomes
    // complete.
    const std::string part = "GET /x HTTP/1.1\r\nHost: 1";
    ASSERT_EQ(::write(stalled, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // Both connections age together: while the first is waited for, the second one's time runs as
    // well.
    for (int fd : {idle, stalled}) {
        pollfd p{fd, POLLIN, 0};
        // Closed within the request timeout (10 s) and the check after it.
        ASSERT_EQ(::poll(&p, 1, 15'000), 1);
        char c;
        // 0 means closed and -1 an error such as a reset. A reply sent before the close would be
        // read as one byte and fail the check.
        EXPECT_LE(::read(fd, &c, 1), 0);
        ::close(fd);
    }
}

TEST(AssetHttp, Ranges) {
    using Kind = RangeAnswer::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    // Of 10 bytes, -3 is 7 to 9, and -30 starts at 0 because it asks for more than there is.
    // Numbers too large for 64 bits are cut to 9 as an end and lie past the file as a start. An
    // empty file has no byte to give, so both its rows are unsatisfiable. Malformed, reversed or
    // multiple ranges and other units count as no range, which means the whole file.
    const std::vector<Case> cases = {
        {"bytes=0-0", 10, Kind::Part, 0, 0},
        {"bytes=2-5", 10, Kind::Part, 2, 5},
        {"bytes=2-", 10, Kind::Part, 2, 9},
        {"bytes=-3", 10, Kind::Part, 7, 9},
        {"bytes=-30", 10, Kind::Part, 0, 9},
        {"bytes=5-99999999999999999999999", 10, Kind::Part, 5, 9},
        {"Bytes = 1-2", 10, Kind::Part, 1, 2},
        {"bytes=10-", 10, Kind::Unsatisfiable},
        {"bytes=99999999999999999999999-", 10, Kind::Unsatisfiable},
        {"bytes=-0", 10, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"bytes=-1", 0, Kind::Unsatisfiable},
        {"bytes=5-2", 10, Kind::Whole},
        {"bytes=0-1,4-5", 10, Kind::Whole},
        {"items=0-1", 10, Kind::Whole},
        {"bytes=a-b", 10, Kind::Whole},
        {"bytes=-", 10, Kind::Whole},
        {"bytes=+1-2", 10, Kind::Whole},
        {"bytes 0-1", 10, Kind::Whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto r = asset_http::parse_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == Kind::Part) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}

TEST(AssetHttp, EncodingMatchesThePagesEncodeURIComponent) {
    // What encodeURIComponent("/home/ä b/x(1)!~*'.mp4?#%") gives in a page.
    EXPECT_EQ(asset_http::percent_encode_component("/home/\xC3\xA4 b/x(1)!~*'.mp4?#%"),
              "%2Fhome%2F%C3%A4%20b%2Fx(1)!~*'.mp4%3F%23%25");
    // Decoding takes hex digits of either case: this input has %2f where the encoder writes %2F.
    EXPECT_EQ(asset_http::percent_decode("%2Fhome%2F%C3%A4%20b%2fx(1)!~*'.mp4%3F%23%25"),
              "/home/\xC3\xA4 b/x(1)!~*'.mp4?#%");
    // A plus sign stays as it is. Reading it as a space belongs to form data, and file names may
    // contain it.
    EXPECT_EQ(asset_http::percent_decode("a+b"), "a+b");
    EXPECT_EQ(asset_http::percent_decode("%4"), std::nullopt);
    EXPECT_EQ(asset_http::percent_decode("%00"), std::nullopt);
    EXPECT_EQ(asset_http::percent_decode("%zz"), std::nullopt);
}

TEST(AssetHttp, MediaTypes) {
    // Case is ignored and the last path component decides: in /a.mp4/noext the dot belongs to a
    // folder, so the name has no extension and gets the general type, as an unknown extension
    // does.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/a/b.MP4", "video/mp4"},    {"x.webm", "video/webm"},  {"x.mov", "video/quicktime"},
        {"x.jpeg", "image/jpeg"},     {"x.JPG", "image/jpeg"},   {"x.png", "image/png"},
        {"x.webp", "image/webp"},     {"x.gif", "image/gif"},    {"x.mp3", "audio/mpeg"},
        {"x.m4a", "audio/mp4"},       {"x.wav", "audio/wav"},    {"x.ogg", "audio/ogg"},
        {"/a.mp4/noext", "application/octet-stream"},            {"x.part", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(asset_http::media_type_for(path), type) << path;
}

TEST(AssetServerInApp, WindowsGetTheServersAddressInTheirBridge) {
    testing::TempDir tmp;
    AppContext context;
    context.windows = {{"console", "index.html", "Console", 800, 600}};
    fake::FakeBackend backend;
    AppBuilder builder;
    builder.serve_assets(tmp.path());
    std::string base;
    // Starts as a value other than the empty string expected at the end, so that check also proves
    // on_ready ran.
    std::string error = "unset";
    builder.on_ready([&](App& app) {
        // A failed ASSERT leaves just this lambda. The base then stays empty, and the check after
        // the run fails as well.
        ASSERT_NE(app.asset_server(), nullptr);
        base = app.asset_server()->base_url();
        error = app.asset_server_error();
    });
    backend.on_loop = [&](fake::FakeBackend& b) {
        const auto* w = b.window("console");
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w->bridge.script.find("var assetBase = \"" + base + "\""), std::string::npos);
        b.user_close("console");
    };
    ASSERT_TRUE(builder.run(backend, context).ok());
    EXPECT_TRUE(base.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(error, "");
}

TEST(AssetServerInApp, WithoutAServerTheBridgeFormsAnAddressThatDoesNotLoad) {
    AppContext context;
    context.windows = {{"console", "index.html", "Console", 800, 600}};
    fake::FakeBackend backend;
    // serve_assets is not called here. The bridge must still define assetBase, and the run itself
    // must succeed.
    AppBuilder builder;
    backend.on_loop = [&](fake::FakeBackend& b) {
        const auto* w = b.window("console");
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w->bridge.script.find("var assetBase = \"\""), std::string::npos);
        b.user_close("console");
    };
    ASSERT_TRUE(builder.run(backend, context).ok());
}

}  // namespace
}  // namespace kelvara::host
