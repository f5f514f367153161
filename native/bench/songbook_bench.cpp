// The music-service catalogue and track queue: parsing and mapping a full
// catalogue of 5,000 entries (50 pages of 100, 3 KB of words each), writing
// its compact cache text, and what 5,000 queued track requests cost in
// threads and memory while the worker waits on the first.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/songbook/tervin_catalog.hpp"
#include "lib/songbook/track_download.hpp"

namespace {

using namespace kelvara;
using nlohmann::json;

std::vector<std::string> catalogue_pages() {
    std::vector<std::string> pages;
    const std::string words(3000, 'w');
    for (int p = 0; p < 50; ++p) {
        json page = json::array();
        for (int i = 0; i < 100; ++i) {
            const int n = p * 100 + i;
            page.push_back(
                {{"id", n},
                 {"title", {{"rendered", "Song &#8217;" + std::to_string(n)}}},
                 {"content", {{"rendered", "<p>" + words + "</p>"}}},
                 {"link", "https://service/s/" + std::to_string(n)},
                 {"meta", {{"stream", "https://tracks/" + std::to_string(n) + ".mp3"}, {"duration", 245000}}}});
        }
        pages.push_back(page.dump());
    }
    return pages;
}

void BM_Catalog5000_ParseAndMap(benchmark::State& state) {
    const auto pages = catalogue_pages();
    std::size_t bytes = 0;
    for (const auto& p : pages) bytes += p.size();
    for (auto _ : state) {
        json list = json::array();
        for (const auto& p : pages) songbook::append_catalog_items(json::parse(p), list);
        benchmark::DoNotOptimize(list);
    }
    state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Catalog5000_ParseAndMap)->Unit(benchmark::kMillisecond);

void BM_Catalog5000_CacheWrite(benchmark::State& state) {
    json list = json::array();
    for (const auto& p : catalogue_pages()) songbook::append_catalog_items(json::parse(p), list);
    const auto file = std::filesystem::temp_directory_path() / ("kvr-bench-tervin-" + std::to_string(::getpid()));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = list.dump(-1, ' ', false, json::error_handler_t::replace);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        bytes = text.size();
    }
    std::filesystem::remove(file);
    state.counters["cache_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Catalog5000_CacheWrite)->Unit(benchmark::kMillisecond);

class NullHost : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view, nlohmann::ordered_json) override {}
};

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// 5,000 requests queued while the first waits on a server that never answers.
void BM_TrackQueue5000(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        state.SkipWithError("listen");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/t.mp3";
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-bench-tracks-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    NullHost host;
    double threads = 0, rss = 0;
    for (auto _ : state) {
        const std::size_t threads_before = thread_count();
        const double rss_before = rss_mb();
        songbook::TrackDownloads downloads(host, songbook::TrackHosts{});
        for (int i = 0; i < 5000; ++i) {
            if (!downloads.fetch_audio(std::to_string(i), url, "song-audio", "t").ok()) state.SkipWithError("queue");
        }
        threads = static_cast<double>(thread_count() - threads_before);
        rss = rss_mb() - rss_before;
    }
    ::close(fd);
    std::filesystem::remove_all(dir);
    state.counters["threads_added"] = threads;
    state.counters["rss_added_MB"] = rss;
}
BENCHMARK(BM_TrackQueue5000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
