// The YouTube tools around yt-dlp, with a stand-in yt-dlp (a small Python
// program, so the program's own run is a Python start-up like the real one):
// - what one search costs beyond the program's own run (the version check,
//   spawning, reading both pipes, parsing, the answer), next to one bare
//   spawn-and-wait of the same program;
// - the download thread's event cadence when yt-dlp prints 10,000 progress
//   lines as fast as it can, and how long each event waits for the main loop;
// - heap growth while 1 MiB of error output streams through a run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/process/child.hpp"
#include "lib/youtube/download.hpp"
#include "lib/youtube/search_preview.hpp"
#include "lib/youtube/ytdlp_output.hpp"
#include "lib/youtube/ytdlp_tools.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kelvara;
using Clock = std::chrono::steady_clock;

constexpr const char* kFake = R"PY(import os, sys
args = sys.argv[1:]
if args == ["--version"]:
    print("2026.01.01"); sys.exit(0)
mode = os.environ.get("BENCH_YTDLP", "")
if mode == "search":
    sys.stdout.write(open(os.environ["BENCH_YTDLP_DOC"]).read()); sys.exit(0)
if mode == "flood":
    stem = args[args.index("-o") + 1][: -len(".%(ext)s")]
    sys.stdout.write("".join("%.2f%%\n" % (i / 100.0) for i in range(10000)))
    sys.stdout.flush()
    open(stem + ".mp4", "w").close(); sys.exit(0)
if mode == "stderr":
    chunk = "y" * 1023 + "\n"
    for i in range(1024):
        sys.stderr.write(chunk)
        if i % 64 == 0:
            sys.stdout.write("%d%%\n" % i); sys.stdout.flush()
    sys.exit(1)
sys.exit(2)
)PY";

// A data folder with the stand-in installed and a fresh marker.
struct Stage {
    fs::path root;
    youtube::Config config;
    fs::path program;
    Stage() {
        std::string tmpl = (fs::temp_directory_path() / "kvr-yt-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        const fs::path tools = root / "com.kelvara.desktop" / "tools";
        fs::create_directories(tools);
        program = tools / "yt-dlp";
        std::ofstream(program) << kFake;
        ::chmod(program.c_str(), 0755);
        const auto now = youtube::unix_now(config);
        std::ofstream(tools / "yt-dlp.checked") << now;
        nlohmann::json entries = nlohmann::json::array();
        for (int i = 0; i < 24; ++i) {
            char id[12];
            std::snprintf(id, sizeof id, "video%06d", i);
            entries.push_back({{"id", id}, {"title", "A hymn of some length, number " + std::to_string(i)},
                               {"channel", "A church choir"}, {"duration", 245.5}, {"live_status", "not_live"},
                               {"url", std::string("https://www.youtube.com/watch?v=") + id}});
        }
        std::ofstream(root / "doc.json") << nlohmann::json{{"entries", entries}}.dump();
        ::setenv("BENCH_YTDLP_DOC", (root / "doc.json").c_str(), 1);
    }
    ~Stage() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

class CountingHost : public HostServices {
public:
    // Events go through one queue to a "main loop" thread, as in the window host.
    CountingHost() : loop_([this] { run(); }) {}
    ~CountingHost() override {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        loop_.join();
    }
    void post_to_main(std::function<void()> fn) override {
        {
            std::lock_guard lock(m_);
            q_.push_back({Clock::now(), std::move(fn)});
        }
        cv_.notify_all();
    }
    void emit(std::string_view, nlohmann::ordered_json payload) override {
        post_to_main([p = std::move(payload)] { benchmark::DoNotOptimize(p.dump()); });
    }
    void wait_idle() {
        std::unique_lock lock(m_);
        idle_.wait(lock, [this] { return q_.empty() && !busy_; });
    }
    std::vector<double> take_waits_us() {
        std::lock_guard lock(m_);
        return std::exchange(waits_us_, {});
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !q_.empty(); });
            if (q_.empty() && stop_) return;
            auto [at, fn] = std::move(q_.front());
            q_.pop_front();
            busy_ = true;
            lock.unlock();
            const double waited = std::chrono::duration<double, std::micro>(Clock::now() - at).count();
            fn();
            lock.lock();
            busy_ = false;
            waits_us_.push_back(waited);
            if (q_.empty()) idle_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_, idle_;
    std::deque<std::pair<Clock::time_point, std::function<void()>>> q_;
    std::vector<double> waits_us_;
    bool stop_ = false, busy_ = false;
    std::thread loop_;
};

// One bare run of the stand-in answering the search: posix_spawn, output to
// /dev/null, waitpid. The floor any search pays.
void BM_SearchProgramAlone(benchmark::State& state) {
    Stage s;
    ::setenv("BENCH_YTDLP", "search", 1);
    const std::string python = s.config.python.string();
    const std::string prog = s.program.string();
    for (auto _ : state) {
        std::vector<std::string> args = {python, prog};
        for (auto& a : youtube::search_args("hymn")) args.push_back(a);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        posix_spawn(&pid, python.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        int st = 0;
        waitpid(pid, &st, 0);
    }
}
BENCHMARK(BM_SearchProgramAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

// The whole search command: version check, search run, parse, answer.
void BM_SearchCall(benchmark::State& state) {
    Stage s;
    ::setenv("BENCH_YTDLP", "search", 1);
    CountingHost host;
    for (auto _ : state) {
        auto r = youtube::youtube_search(host, s.config, "hymn");
        if (!r.ok() || r.value().size() != 24) state.SkipWithError("search failed");
    }
}
BENCHMARK(BM_SearchCall)->Unit(benchmark::kMillisecond)->Iterations(20);

// Parsing the search document alone (24 entries).
void BM_SearchParse(benchmark::State& state) {
    Stage s;
    std::ifstream in(s.root / "doc.json");
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) benchmark::DoNotOptimize(youtube::read_search_document(s.config, doc));
}
BENCHMARK(BM_SearchParse)->Unit(benchmark::kMicrosecond);

// 10,000 progress lines as fast as the stand-in can print them: the time of
// the whole download (events/s in the counters) and each event's wait for
// the main loop.
void BM_DownloadProgressFlood(benchmark::State& state) {
    Stage s;
    ::setenv("BENCH_YTDLP", "flood", 1);
    CountingHost host;
    std::vector<double> waits;
    double events_per_s = 0;
    for (auto _ : state) {
        youtube::DownloadJob job{"abcdefghijk", "general-video", "video", "t", "c"};
        const auto start = Clock::now();
        youtube::ytdlp_download_thread(host, s.config, job);
        host.wait_idle();
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        auto w = host.take_waits_us();
        if (w.size() != 10001) state.SkipWithError("events missing");
        events_per_s = 10000 / secs;
        waits.insert(waits.end(), w.begin(), w.end());
    }
    std::sort(waits.begin(), waits.end());
    state.counters["events_per_s"] = events_per_s;
    state.counters["wait_p50_us"] = waits[waits.size() / 2];
    state.counters["wait_p99_us"] = waits[waits.size() * 99 / 100];
    state.counters["wait_max_us"] = waits.back();
}
BENCHMARK(BM_DownloadProgressFlood)->Unit(benchmark::kMillisecond)->Iterations(5);

// Heap in use while 1 MiB of error output streams through a run that keeps
// only what the failure text needs, next to collecting it whole.
void BM_ErrorOutputMemory(benchmark::State& state) {
    Stage s;
    ::setenv("BENCH_YTDLP", "stderr", 1);
    const bool collect_whole = state.range(0) == 1;
    std::size_t peak_growth = 0;
    for (auto _ : state) {
        const std::size_t base = mallinfo2().uordblks;
        std::size_t peak = base;
        youtube::ErrorOutput tail;
        std::string whole;
        auto spec = youtube::ytdlp_spec(s.config, s.program, {"-o", "x.%(ext)s"});
        spec.out = process::Output::Pipe;
        spec.err = process::Output::Pipe;
        auto r = process::run(
            spec, [](std::span<const char>) { return true; },
            [&](std::span<const char> p) {
                if (collect_whole) {
                    whole.append(p.data(), p.size());
                } else {
                    tail.feed(p);
                }
                peak = std::max(peak, mallinfo2().uordblks);
                return true;
            },
            process::Limits::of_total(std::chrono::seconds(60)));
        if (!r.ok()) state.SkipWithError("run failed");
        peak_growth = std::max(peak_growth, peak - base);
        benchmark::DoNotOptimize(tail.last_error_line("download failed"));
    }
    state.counters["heap_growth_kib"] = static_cast<double>(peak_growth) / 1024.0;
}
BENCHMARK(BM_ErrorOutputMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
