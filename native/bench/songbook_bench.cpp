// The music-service catalogue and track queue: parsing and mapping a full
// catalogue of 5,000 entries (50 pages of 100, 3 KB of words each), writing
// its compact cache text, reading it all from a loopback HTTPS service,
// answering it from the cache, what 5,000 queued track requests cost in
// threads and memory while the worker waits on the first, and what the queue
// adds to each track next to downloading the same tracks directly.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/models_test_server.hpp"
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

// A fresh data folder for one benchmark, removed when it ends.
class DataFolder {
public:
    explicit DataFolder(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() / ("kvr-bench-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    }
    ~DataFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }
    // A new, empty data folder (the media index starts empty again).
    void renew(int n) { ::setenv("XDG_DATA_HOME", (dir_ / ("xdg" + std::to_string(n))).c_str(), 1); }

private:
    std::filesystem::path dir_;
};

// The 50 catalogue pages on a loopback HTTPS service, each announcing 50 pages.
struct CatalogueService {
    explicit CatalogueService(const std::filesystem::path& dir) : server(dir) {
        service.host = server.base().substr(std::string("https://").size());
        service.host.pop_back();  // the trailing '/'
        service.ca_file = server.ca_file();
        const auto pages = catalogue_pages();
        for (std::uint32_t p = 1; p <= pages.size(); ++p) {
            const std::string url = songbook::catalog_page_url(service, p);
            const std::string path = url.substr(url.find('/', std::string("https://").size()));
            server.route(path, [body = pages[p - 1]](const testing::HttpsRequest&, testing::HttpsConn& c) {
                c.respond(200, body, {"Content-Type: application/json", "X-WP-TotalPages: 50"});
            });
        }
    }
    testing::TestHttpsServer server;
    songbook::MusicService service;
};

// The whole reading from the service: 50 requests one after another, each
// with its own connection and TLS handshake, each body parsed and mapped.
void BM_Catalog5000_FetchLoopback(benchmark::State& state) {
    DataFolder data("fetch");
    CatalogueService svc(data.path());
    std::size_t items = 0;
    for (auto _ : state) {
        auto list = songbook::fetch_tervin_catalog(svc.service);
        if (!list.ok()) {
            state.SkipWithError(list.error().c_str());
            return;
        }
        items = list.value().size();
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_Catalog5000_FetchLoopback)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opening the catalogue once it is cached: "tervin.json" read and parsed
// (no request), then, as the command answers it, turned into the answer's
// JSON text that goes to the page.
void BM_Catalog5000_CacheRead(benchmark::State& state) {
    DataFolder data("cache");
    CatalogueService svc(data.path());
    if (auto first = songbook::cached_tervin_catalog(true, svc.service); !first.ok()) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    const bool answer = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto list = songbook::cached_tervin_catalog(false, svc.service);
        if (!list.ok()) {
            state.SkipWithError(list.error().c_str());
            return;
        }
        if (answer) {
            const std::string text = nlohmann::ordered_json(std::move(list).value()).dump();
            bytes = text.size();
            benchmark::DoNotOptimize(text.data());
        } else {
            benchmark::DoNotOptimize(list);
        }
    }
    if (answer) state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetLabel(answer ? "cache read + answer text" : "cache read");
}
BENCHMARK(BM_Catalog5000_CacheRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Counts "media-done" events and wakes whoever waits for a number of them.
class DoneCounter : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        if (event != "media-done") return;
        std::lock_guard lock(m_);
        ++done_;
        if (!payload.value("ok", false)) ++failed_;
        cv_.notify_all();
    }
    // False when they did not all arrive within a minute.
    bool wait_for(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= n; });
    }
    int failed() {
        std::lock_guard lock(m_);
        return failed_;
    }
    void reset() {
        std::lock_guard lock(m_);
        done_ = failed_ = 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int done_ = 0;
    int failed_ = 0;
};

constexpr int kQueuedTracks = 50;
constexpr std::size_t kTrackBytes = 64 * 1024;

// 50 tracks of 64 KB from a loopback HTTPS host. Arg 1: queued with
// fetch_audio (the worker's duplicate test, index entry and events
// included), timed from the first call to the last "media-done". Arg 0: the
// same transfers with download_track directly, one after another. The
// difference per track is what the queue and the filing cost.
void BM_TrackQueueOverhead(benchmark::State& state) {
    DataFolder data("queue");
    testing::TestHttpsServer server(data.path());
    const std::string body(kTrackBytes, 'a');
    for (int i = 0; i < kQueuedTracks; ++i) {
        server.route("/t" + std::to_string(i) + ".mp3", [&body](const testing::HttpsRequest&, testing::HttpsConn& c) {
            c.respond(200, body, {"Content-Type: audio/mpeg"});
        });
    }
    songbook::TrackHosts hosts;
    hosts.service.ca_file = server.ca_file();
    const bool queued = state.range(0) != 0;
    DoneCounter host;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        data.renew(++round);
        host.reset();
        const auto target = data.path() / ("direct" + std::to_string(round));
        state.ResumeTiming();
        if (queued) {
            songbook::TrackDownloads downloads(host, hosts);
            for (int i = 0; i < kQueuedTracks; ++i) {
                const std::string url = server.base() + "t" + std::to_string(i) + ".mp3";
                if (!downloads.fetch_audio(url, url, "instrumental-audio", "Track").ok()) state.SkipWithError("queue");
            }
            if (!host.wait_for(kQueuedTracks) || host.failed() != 0) state.SkipWithError("a track did not arrive");
        } else {
            for (int i = 0; i < kQueuedTracks; ++i) {
                const std::string url = server.base() + "t" + std::to_string(i) + ".mp3";
                // Appended rather than concatenated: GCC 12 misreads "s" + string at -O2 (-Wrestrict).
                std::string name = "s";
                name += std::to_string(i);
                if (!songbook::download_track(host, hosts, url, target, name, url).ok()) {
                    state.SkipWithError("download");
                }
            }
        }
    }
    state.SetLabel(queued ? "50 tracks queued (fetch_audio)" : "50 tracks direct (download_track)");
}
BENCHMARK(BM_TrackQueueOverhead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
