// The media library: listing a library of 5,000 entries (reading the index,
// looking up every file, the answer's text), and importing a 1 GiB file
// through the dispatcher (copy throughput, and how long the window thread's
// queue waits while the copy runs).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/all_commands.hpp"
#include "lib/dispatcher.hpp"
#include "lib/launcher.hpp"
#include "lib/media/media_commands.hpp"
#include "lib/media/media_files.hpp"
#include "lib/media/media_index.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvara;
using Clock = std::chrono::steady_clock;

// A data folder of its own for the duration of one benchmark; the other
// benchmarks of this binary keep theirs.
class BenchData {
public:
    BenchData() {
        std::string tmpl = (fs::temp_directory_path() / "kvr-media-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and it creates a
        // folder with a name not yet in use.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = tmpl;
        // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps
        // an unset variable apart from one set to empty text.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    ~BenchData() {
        if (old_) {
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    // Only builds the path; the benchmarks create the folder. It has to match where the commands
    // look under XDG_DATA_HOME, since list_media is given no folder.
    fs::path media() const { return root_ / "com.kelvara.desktop" / "media"; }

private:
    fs::path root_;
    std::optional<std::string> old_;
};

// A library of `n` entries of about 300 bytes each, every file present.
void make_library(const fs::path& media, int n) {
    std::vector<media::MediaItem> items;
    const char* folders[] = {"general-video", "song-video", "song-audio", "instrumental-audio", "instrumental-lyrics"};
    for (const char* f : folders) fs::create_directories(media / f);
    for (int i = 0; i < n; ++i) {
        media::MediaItem m;
        // Adding i to a fixed base gives each entry its own id, and so its own file name.
        m.id = media::hex(0x18c2f3a4b5c60000ull + static_cast<unsigned>(i));
        m.folder = folders[i % 5];
        // Remainders 2 and 3 pick the two audio folders: entry 7 gives 2, so it lands in
        // song-audio as an .mp3. With 5,000 entries each folder gets 1,000.
        m.kind = i % 5 == 2 || i % 5 == 3 ? "audio" : "video";
        m.title = "Amazing Grace (My Chains Are Gone) - live recording " + std::to_string(i);
        m.file = m.id + (m.kind == "audio" ? ".mp3" : ".mp4");
        // Only every third entry carries these fields, 1,667 of 5,000, so the index holds both
        // shapes of entry.
        if (i % 3 == 0) {
            m.youtube_id = "dQw4w9WgXcQ";
            m.channel = "Some Worship Channel";
        }
        m.added = 1700000000u + static_cast<unsigned>(i);
        // The temporary stream closes at the end of the statement, so thousands of files do not
        // pile up as open descriptors.
        std::ofstream(media / m.folder / m.file).put('x');
        items.push_back(std::move(m));
    }
    // The index is saved under the same lock that the benchmarks take to load it.
    std::lock_guard lock(media::media_index_lock());
    if (!media::save_media_index(media, items).ok()) std::abort();
}

void BM_ListMedia5000_Load(benchmark::State& state) {
    BenchData d;
    fs::create_directories(d.media());
    make_library(d.media(), 5000);
    for (auto _ : state) {
        // Taken inside the loop, so each timed load includes an uncontended lock and unlock.
        std::lock_guard lock(media::media_index_lock());
        benchmark::DoNotOptimize(media::load_media_index(d.media()));
    }
}
BENCHMARK(BM_ListMedia5000_Load)->Unit(benchmark::kMillisecond);

void BM_ListMedia5000_Resolve(benchmark::State& state) {
    BenchData d;
    fs::create_directories(d.media());
    make_library(d.media(), 5000);
    std::vector<media::MediaItem> items;
    {
        // Loaded once and the lock released before timing, which leaves only the path lookup in
        // the measurement.
        std::lock_guard lock(media::media_index_lock());
        items = media::load_media_index(d.media());
    }
    for (auto _ : state) benchmark::DoNotOptimize(media::resolve_media_paths(d.media(), items));
}
BENCHMARK(BM_ListMedia5000_Resolve)->Unit(benchmark::kMillisecond);

// The whole command body and the answer's text, as the page receives it.
void BM_ListMedia5000_Answer(benchmark::State& state) {
    // Must stay alive through the loop: list_media finds this library through the environment
    // variable set here.
    BenchData d;
    fs::create_directories(d.media());
    make_library(d.media(), 5000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto list = media::list_media();
        if (!list.ok() || list.value().size() != 5000) state.SkipWithError("list_media");
        const std::string text = nlohmann::ordered_json(list.value()).dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListMedia5000_Answer)->Unit(benchmark::kMillisecond);

// The window thread of the bench: posted work waits here until it pumps.
class LoopHost : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override {
        {
            std::lock_guard lock(m_);
            q_.push_back(std::move(fn));
        }
        // Notified after the lock is released, so the woken thread need not wait for it.
        cv_.notify_all();
    }
    void emit(std::string_view, nlohmann::ordered_json) override {}
    void pump_until(const std::function<bool()>& done) {
        while (!done()) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(m_);
                // The predicate is tested before sleeping, so work posted earlier is not missed.
                // The 50 ms limit lets the outer loop test its condition again even when nothing
                // is posted.
                cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !q_.empty(); });
                // The batch is taken under the lock but run without it, so a job may post more
                // work without deadlock; that work waits for the next round.
                batch.swap(q_);
            }
            for (auto& fn : batch) fn();
        }
    }
    StateRegistry states;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

class NoLauncher : public DesktopLauncher {
public:
    // Reports success without opening anything, so a benchmark run cannot bring up windows on the
    // desktop.
    Status open_uri(const std::string&) override { return ok_status(); }
    Status open_folder(const fs::path&) override { return ok_status(); }
};

void write_noise(const fs::path& p, std::size_t n) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte because the low bits of this kind of generator repeat after short
        // periods. The fixed seed gives the same sequence on every run: the first x is 3554416254,
        // whose top byte is 211.
        c = static_cast<char>(x >> 24);
    }
    for (std::size_t done = 0; done < n; done += block.size()) {
        block[0] = static_cast<char>(done >> 20);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), n - done)));
    }
}

// import_media of one 1 GiB file handed to the dispatcher as the host does.
// Meanwhile a probe posts a small job to the window thread every 5 ms; the
// longest wait between posting and running is the console's worst stall.
void BM_ImportMedia1GiB(benchmark::State& state) {
    constexpr std::size_t kBytes = std::size_t{1} << 30;
    BenchData d;
    const fs::path source = d.root() / "Sunday service.mp4";
    // Written once before the loop, so creating the source is not timed and every iteration
    // imports the same file.
    write_noise(source, kBytes);
    // Declared before the runtime and the dispatcher, so it is destroyed after both and outlasts
    // any work they may still post.
    LoopHost host;
    CommandTable table;
    TaskRuntime runtime;
    Dispatcher dispatcher{table, runtime};
    register_all_commands(table, CommandDeps{std::make_shared<NoLauncher>()});

    std::vector<double> stalls, answers, worst_waits;
    for (auto _ : state) {
        bool answered = false;
        std::string error;
        std::string imported;
        auto respond = [&](Answer a) {
            // A plain bool that pump_until reads, so the answer has to arrive on the pumping
            // thread.
            answered = true;
            if (!a.ok) {
                error = a.error;
            } else if (!a.value.empty()) {
                // The answer is a list of items; the path of the last one is kept so the copy can
                // be deleted. An empty list leaves it empty and nothing is removed.
                imported = a.value.back()["path"].get<std::string>();
            }
        };
        std::atomic<bool> probing{true};
        std::atomic<double> worst{0.0};
        std::thread probe([&] {
            while (probing.load()) {
                const auto posted = Clock::now();
                host.post_to_main([posted, &worst] {
                    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                    double w = worst.load();
                    // Keeps the maximum. With worst at 4 ms, a wait of 9 replaces it and a wait of
                    // 3 does not; a failed exchange reloads w and the comparison is made again.
                    while (waited > w && !worst.compare_exchange_weak(w, waited)) {
                    }
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto t0 = Clock::now();
        CommandCall call{"import_media",
                         nlohmann::json{{"paths", {source.string()}}, {"folder", "general-video"}},
                         "console",
                         respond};
        dispatcher.dispatch_command(AppHandle{host, host.states}, call);
        // t1 - t0 is how long the dispatch call itself held this thread; t2 - t0 runs on until the
        // answer has been pumped.
        const auto t1 = Clock::now();
        host.pump_until([&] { return answered; });
        const auto t2 = Clock::now();
        probing.store(false);
        // The thread uses this iteration's locals by reference, and destroying a thread that is
        // still joinable would terminate the program.
        probe.join();
        host.pump_until([] { return true; });
        if (!error.empty()) state.SkipWithError(("import_media: " + error).c_str());
        stalls.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        answers.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        worst_waits.push_back(worst.load());
        // Deleting the copy is kept out of the timing; without the deletion each iteration would
        // leave another 1 GiB on disk.
        state.PauseTiming();
        std::error_code ec;
        if (!imported.empty()) fs::remove(imported, ec);
        state.ResumeTiming();
    }
    // Sorting puts the median at size / 2, index 1 for three iterations, and the maximum at the
    // back.
    std::sort(answers.begin(), answers.end());
    std::sort(stalls.begin(), stalls.end());
    std::sort(worst_waits.begin(), worst_waits.end());
    const double median_ms = answers[answers.size() / 2];
    // Megabytes here are 10^6 bytes: the file is 1,073.7 MB, so a median of 2,000 ms gives about
    // 537 MB/s.
    state.counters["MBps_median"] = static_cast<double>(kBytes) / 1e6 / (median_ms / 1000.0);
    state.counters["answer_ms_median"] = median_ms;
    state.counters["dispatch_stall_ms_max"] = stalls.back();
    state.counters["main_queue_wait_ms_max"] = worst_waits.back();
}
BENCHMARK(BM_ImportMedia1GiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
