// The session recorder: what feeding costs the audio callback, the writer's
// throughput, the time from a sample's arrival to its bytes being written,
// the readable transcript from 10,000 lines, and finding the newest of 1,000
// sessions.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/session/recorder.hpp"
#include "lib/session/session_commands.hpp"
#include "lib/session/session_files.hpp"
#include "lib/session/writer.hpp"

namespace {

using namespace kelvara;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Measures the session recorder at several points, each in a temporary folder. Caller cost and
// latency go through start_recording and record_audio, collect one time per call, and finish the
// recording and wait for its writers before computing percentiles. The throughput benchmark goes
// around that interface and runs session_writer on its own thread, fed through a SessionQueue. The
// last two prepare files first and then time making the readable transcript and finding the newest
// session.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "kvr-bench-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) != nullptr ? fs::path(tmpl) : fs::temp_directory_path();
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Takes the samples by value because it sorts them; callers move theirs in.
void percentiles(benchmark::State& state, std::vector<double> ns) {
    // Without samples, the indexing and back() below would be undefined, so no counters are set.
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
    // The index rounds down and stays below the size: 1000 samples give index 990, and 10 samples
    // give index 9, which is also the maximum.
    state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
    state.counters["max_us"] = ns.back() / 1000.0;
}

// record_audio on the callback's side while a recording runs: copy and queue.
void BM_RecordAudioCallerCost(benchmark::State& state) {
    ScratchDir dir;
    // At the 160 samples per 10 ms used below, the two sizes are 10 ms and about 21.3 ms of audio.
    const std::vector<float> block(static_cast<std::size_t>(state.range(0)), 0.25f);
    if (!session::start_recording(dir.path(), "bench", 0, std::nullopt).ok()) {
        state.SkipWithError("could not start a recording");
        return;
    }
    std::vector<double> ns;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        session::record_audio(block);
        // The interval is computed before push_back stores it, so growth of the vector stays out
        // of the percentiles, though it does count in the benchmark's own time.
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    }
    (void)session::finish_recording(std::nullopt);
    (void)session::wait_for_session_writers(60s);
    percentiles(state, std::move(ns));
}
BENCHMARK(BM_RecordAudioCallerCost)->Arg(160)->Arg(341)->UseRealTime();

// The writer alone: 100 ms blocks through the queue into "audio.wav", timed
// from the first item to the finish confirmation.
void BM_WriterThroughput(benchmark::State& state) {
    const std::size_t blocks = 600;  // one minute of audio per iteration
    const std::vector<float> block(1600, 0.25f);
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        const int fd = ::open((dir.path() / "audio.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        (void)session::write_wav_header(fd, 0);
        auto queue = std::make_shared<session::SessionQueue>();
        session::WriterSetup setup;
        setup.folder = dir.path();
        setup.audio_fd = fd;
        setup.queue = queue;
        setup.clock = std::make_shared<listen::ManualClock>();
        session::SessionSender sender(queue);
        // Started while timing is paused, so creating the thread is not measured.
        std::thread writer(session::session_writer, std::move(setup));
        state.ResumeTiming();
        for (std::size_t i = 0; i < blocks; ++i) sender.send(session::AudioMsg{block});
        session::FinishMsg finish;
        // The future has to be taken before the message is sent, because sending moves the promise
        // away.
        auto done = finish.confirm.get_future();
        sender.send(std::move(finish));
        // Waits for the writer's confirmation, so the measured time covers writing the queued
        // blocks and not just queueing them.
        done.wait();
        state.PauseTiming();
        // A std::thread must be joined before it is destroyed, or the program terminates.
        writer.join();
        state.ResumeTiming();
    }
    // Two bytes per sample in the file: 600 blocks of 1600 samples make 1,920,000 bytes per
    // iteration.
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(blocks * block.size() * 2);
    state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
    // Each block is 0.1 s, so an iteration holds 60 s of audio; if it takes 0.5 s, the counter
    // shows 120.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(blocks) * 0.1,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// From record_audio to the block's bytes written into "audio.wav" (the write
// has returned; the data is in the system's file cache).
void BM_SampleToFileLatency(benchmark::State& state) {
    ScratchDir dir;
    std::mutex m;
    std::condition_variable cv;
    std::size_t written = 0;
    session::RecorderOptions opts;
    // The hook holds references to the mutex, condition variable and counter above, so they have
    // to outlive the writer's last call to it.
    opts.hooks.after_audio_write = [&](std::size_t) {
        std::lock_guard<std::mutex> g(m);
        ++written;
        cv.notify_all();
    };
    if (!session::start_recording(dir.path(), "latency", 0, std::nullopt, std::move(opts)).ok()) {
        state.SkipWithError("could not start a recording");
        return;
    }
    const std::vector<float> block(160, 0.25f);  // one 10 ms block
    std::vector<double> ns;
    std::size_t sent = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        session::record_audio(block);
        ++sent;
        std::unique_lock<std::mutex> lk(m);
        // One block is in flight at a time, so no queue builds up. The equality relies on one hook
        // call per block, and the predicate also covers a write that finished before the wait
        // began.
        cv.wait(lk, [&] { return written == sent; });
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    }
    (void)session::finish_recording(std::nullopt);
    (void)session::wait_for_session_writers(60s);
    percentiles(state, std::move(ns));
}
BENCHMARK(BM_SampleToFileLatency)->UseRealTime();

void BM_TranscriptTxt10k(benchmark::State& state) {
    ScratchDir dir;
    {
        // The enclosing block closes the stream, so all lines are flushed before the timed loop
        // reads them.
        std::ofstream out(dir.path() / "transcript.jsonl");
        for (int i = 0; i < 10000; ++i) {
            out << R"({"t":)" << i * 3.25 << R"(,"text":"And God said, Let there be light: and there was light."})"
                << "\n";
        }
    }
    for (auto _ : state) {
        if (!session::write_transcript_txt(dir.path()).ok()) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_TranscriptTxt10k)->Unit(benchmark::kMillisecond);

void BM_NewestSessionOf1000(benchmark::State& state) {
    ScratchDir dir;
    for (int i = 0; i < 1000; ++i) {
        const fs::path folder = dir.path() / ("session_" + std::to_string(i));
        fs::create_directories(folder);
        // These streams are temporaries, closed at the end of their statements, so the files are
        // complete before the search is timed.
        std::ofstream(folder / "audio.wav") << std::string(44, '\0');
        std::ofstream(folder / "session.json") << R"({"audio_s":12.5})";
    }
    for (auto _ : state) benchmark::DoNotOptimize(session::newest_session(dir.path()));
}
BENCHMARK(BM_NewestSessionOf1000)->Unit(benchmark::kMillisecond);

}  // namespace
