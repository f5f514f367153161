// The asset server's throughput: one 50 MB video read whole by one client,
// and by 8 clients at once (as the console and the projector, each with a
// few videos, may), over loopback as fast as the clients read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/connection_flood.hpp"
#include "host/asset_server.hpp"

namespace {

namespace fs = std::filesystem;

// Writes one video file, serves it, and times plain HTTP clients that read it whole over loopback.
// Both benchmarks share one lazily built instance, so the file and the server are set up before
// the timed loops and taken down at program exit. Clients count the body bytes and drop them; a
// count other than the file's size stops the run with an error.
constexpr std::size_t kVideoBytes = 50u * 1000 * 1000;

struct Served {
    fs::path dir;
    std::unique_ptr<kelvara::host::LoopbackAssetServer> server;
    std::string path;  // "/SECRET/ENCODED"

    Served() {
        dir = fs::temp_directory_path() / ("kvr-throughput-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "media" / "general-video");
        const fs::path video = dir / "media" / "general-video" / "sermon.mp4";
        {
            // The inner block closes the stream, so the file is complete before the server starts.
            // 50,000,000 bytes go out as 47 blocks of 1,048,576 and a last one of 716,928.
            std::ofstream out(video, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
            for (std::size_t left = kVideoBytes; left > 0;) {
                const std::size_t n = std::min(left, block.size());
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        server = std::move(kelvara::host::LoopbackAssetServer::start(dir)).value();
        const std::string url = server->url_for(video.native());
        // The search starts at index 7, past the scheme's own slashes, so it finds the slash after
        // host and port and keeps it as the path's first character.
        path = url.substr(url.find('/', std::string("http://").size()));
    }
    ~Served() {
        // The server goes first, so it no longer runs when its folder is deleted.
        server.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Served& served() {
    static Served s;
    return s;
}

// GETs the video and reads it to the end; the body's size, or 0 on failure.
std::size_t fetch_all(std::uint16_t port, const std::string& path) {
    int fd = kelvara::testing::connect_loopback(port);
    if (fd < 0) return 0;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return 0;
    }
    std::vector<char> buf(256 * 1024);
    std::string head;
    std::size_t total = 0;
    bool in_body = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        // Ends at the server's close, which the request asks for, or at a read error. Either way
        // the bytes counted so far are returned, and the caller's comparison exposes a shortfall.
        if (n <= 0) break;
        if (in_body) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        head.append(buf.data(), static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            in_body = true;
            // The read that completes the header may already carry body bytes: with 300 bytes
            // collected and the blank line found at 200, the first 96 belong to the body.
            total = head.size() - (end + 4);
        }
    }
    ::close(fd);
    return total;
}

void BM_AssetServerOneVideo(benchmark::State& state) {
    auto& s = served();
    for (auto _ : state) {
        if (fetch_all(s.server->port(), s.path) != kVideoBytes) {
            state.SkipWithError("the video did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVideoBytes));
}
BENCHMARK(BM_AssetServerOneVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_AssetServerEightAtOnce(benchmark::State& state) {
    auto& s = served();
    constexpr int kClients = 8;
    for (auto _ : state) {
        std::atomic<int> whole{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&] {
                if (fetch_all(s.server->port(), s.path) == kVideoBytes) ++whole;
            });
        }
        for (auto& t : clients) t.join();
        if (whole != kClients) {
            state.SkipWithError("a video did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kClients * kVideoBytes));
}
// Wall time is needed here: the benchmark's own thread mostly waits in join, so its CPU time would
// say little about the transfers.
BENCHMARK(BM_AssetServerEightAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
