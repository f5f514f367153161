// The asset server's limits against what its own clients do: a response
// being sent is never cut for taking long or for newcomers; only connections
// that are still waiting for their request are timed out or ended to make room.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connection_flood.hpp"
#include "host/asset_server.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 7;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A GET on a raw connection whose client reads only when told to. The file
// is far larger than what the system buffers between the two ends, so the
// server cannot hand it all over and be done while the client pauses.
class SlowReader {
public:
    SlowReader(std::uint16_t port, const std::string& url) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        const std::string path = url.substr(url.find('/', std::strlen("http://")));
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SlowReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Reads at most `bytes` (waiting up to 10 s for each piece); false once
    // the connection ended.
    bool read_some(std::size_t bytes) {
        while (bytes > 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) != 1) return false;
            char buf[64 * 1024];
            const ssize_t n = ::read(fd_, buf, std::min(bytes, sizeof buf));
            if (n <= 0) return false;
            got_.append(buf, static_cast<std::size_t>(n));
            bytes -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until the server ends the response's bytes or the connection.
    void read_rest(std::size_t body_bytes) {
        while (body_size() < body_bytes && read_some(64 * 1024)) {
        }
    }
    std::size_t body_size() const {
        const auto end = got_.find("\r\n\r\n");
        return end == std::string::npos ? 0 : got_.size() - (end + 4);
    }
    // The body as received so far (after the head).
    std::string body() const {
        const auto end = got_.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : got_.substr(end + 4);
    }
    std::string head() const { return got_.substr(0, got_.find("\r\n\r\n")); }

private:
    int fd_ = -1;
    std::string got_;
};

class AssetServerClients : public ::testing::Test {
protected:
    void SetUp() override {
        data = fs::canonical(tmp.path());
        clip = data / "media" / "general-video" / "sermon.mp4";
        fs::create_directories(clip.parent_path());
        video = pattern(12 * 1024 * 1024);
        std::ofstream(clip, std::ios::binary) << video;
    }
    void start(AssetServerLimits limits) {
        auto started = LoopbackAssetServer::start(data, limits);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
    }

    testing::TempDir tmp;
    fs::path data;
    fs::path clip;
    std::string video;
    std::unique_ptr<LoopbackAssetServer> server;
};

// A client that reads a video more slowly than the request timeout (here
// 150 ms, 10 s in the program) gets the whole file: the timeout is for
// connections that have not sent their request yet.
TEST_F(AssetServerClients, ASlowReaderGetsTheWholeFile) {
    start({.max_connections = 64, .request_timeout = 150ms, .sweep_every = 25ms});
    SlowReader reader(server->port(), server->url_for(clip.native()));
    ASSERT_TRUE(reader.connected());
    // A piece at a time, each a few timeouts apart: the response lasts far
    // longer than the timeout and the sweep runs many times meanwhile.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(reader.read_some(32 * 1024)) << "cut after " << reader.body_size() << " bytes";
        std::this_thread::sleep_for(200ms);
    }
    reader.read_rest(video.size());
    EXPECT_NE(reader.head().find(" 200 "), std::string::npos) << reader.head();
    ASSERT_EQ(reader.body().size(), video.size());
    EXPECT_TRUE(reader.body() == video);
}

// Newcomers beyond the cap end connections that wait for a request, never
// one being answered: a download in progress survives 200 idle connections.
TEST_F(AssetServerClients, ADownloadSurvivesAFloodOfIdleConnections) {
    constexpr std::size_t kCap = 16;
    start({.max_connections = kCap, .request_timeout = 10'000ms, .sweep_every = 1'000ms});
    SlowReader reader(server->port(), server->url_for(clip.native()));
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.read_some(64 * 1024));  // the answer is under way

    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        int fd = testing::connect_loopback(server->port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Every idle connection beyond the cap's room is ended by a later one;
    // wait until the server has made its room for all of them.
    const std::size_t must_end = idle.size() - (kCap - 1);
    std::size_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<bool> closed(idle.size(), false);
    while (ended < must_end && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (closed[i]) continue;
            pollfd p{idle[i], POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                closed[i] = true;
                ++ended;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ended, must_end);
    // The newest ones are the ones kept.
    for (std::size_t i = idle.size() - (kCap - 1); i < idle.size(); ++i) EXPECT_FALSE(closed[i]) << i;

    reader.read_rest(video.size());
    ASSERT_EQ(reader.body().size(), video.size());
    EXPECT_TRUE(reader.body() == video);
    for (int fd : idle) ::close(fd);
}

// When every connection is being answered, a newcomer is turned away and
// the answers go on.
TEST_F(AssetServerClients, WithEveryConnectionAnsweredANewcomerIsTurnedAway) {
    start({.max_connections = 2, .request_timeout = 10'000ms, .sweep_every = 1'000ms});
    SlowReader a(server->port(), server->url_for(clip.native()));
    SlowReader b(server->port(), server->url_for(clip.native()));
    ASSERT_TRUE(a.read_some(64 * 1024));
    ASSERT_TRUE(b.read_some(64 * 1024));
    int newcomer = testing::connect_loopback(server->port());
    ASSERT_GE(newcomer, 0);
    pollfd p{newcomer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    char c;
    EXPECT_LE(::read(newcomer, &c, 1), 0);
    ::close(newcomer);
    for (SlowReader* r : {&a, &b}) {
        r->read_rest(video.size());
        EXPECT_EQ(r->body().size(), video.size());
    }
}

}  // namespace
}  // namespace kelvara::host
