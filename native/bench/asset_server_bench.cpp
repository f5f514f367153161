// The asset server under a connection flood: 1,000 connections held open by
// another process (half idle, half stopped in a request line), then a
// library save and a background fetched through the server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/connection_flood.hpp"
#include "host/asset_server.hpp"
#include "lib/service/library_file.hpp"

namespace {

namespace fs = std::filesystem;

// Descriptors this process holds (its side of the flood included).
double open_descriptors() {
    std::error_code ec;
    return static_cast<double>(std::distance(fs::directory_iterator("/proc/self/fd", ec), fs::directory_iterator()));
}

struct Flooded {
    fs::path dir;
    std::unique_ptr<kelvara::host::LoopbackAssetServer> server;
    std::unique_ptr<kelvara::testing::ConnectionFlood> flood;
    std::string background_path;  // "/SECRET/ENCODED"
    std::vector<int> others;

    Flooded() {
        // The descriptor limit many desktops give a program.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // What the rest of the program holds open (web views' pipes and
        // shared memory, the log, fonts): about a hundred descriptors.
        for (int i = 0; i < 100; ++i) others.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        dir = fs::temp_directory_path() / ("kvr-flood-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "backgrounds");
        const fs::path image = dir / "backgrounds" / "bg.jpg";
        std::ofstream(image, std::ios::binary) << std::string(200'000, 'x');
        server = std::move(kelvara::host::LoopbackAssetServer::start(dir)).value();
        const std::string url = server->url_for(image.native());
        background_path = url.substr(url.find('/', std::string("http://").size()));
        flood = std::make_unique<kelvara::testing::ConnectionFlood>(server->port(), 1000);
        // The system hands the connections over as the server's queue frees
        // up, with growing pauses between its retries: wait until the server
        // holds them all, or for 45 s (a server that caps its connections
        // never holds them all).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (open_descriptors() < 1100 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    ~Flooded() {
        for (int fd : others) ::close(fd);
        flood.reset();
        server.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Flooded& flooded() {
    static Flooded f;
    return f;
}

void BM_SaveLibraryDuringFlood(benchmark::State& state) {
    auto& f = flooded();
    const std::string library = "{\"songs\":[\"" + std::string(20'000, 'a') + "\"]}";
    for (auto _ : state) {
        auto saved = kelvara::service::save_library(f.dir, library);
        if (!saved.ok()) {
            state.SkipWithError(("save failed: " + saved.error()).c_str());
            break;
        }
    }
    state.counters["connections"] = f.flood->opened();
    state.counters["open_fds"] = open_descriptors();
}
BENCHMARK(BM_SaveLibraryDuringFlood)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_BackgroundDuringFlood(benchmark::State& state) {
    auto& f = flooded();
    for (auto _ : state) {
        auto status = kelvara::testing::http_get_status(f.server->port(), f.background_path, std::chrono::seconds(10));
        if (status != 200) {
            state.SkipWithError(status ? ("status " + std::to_string(*status)).c_str() : "no answer within 10 s");
            break;
        }
    }
}
BENCHMARK(BM_BackgroundDuringFlood)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
