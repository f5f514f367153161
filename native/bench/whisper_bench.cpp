// Benchmarks of the Whisper path: transcription time on the tiny
// random-weight model (it measures the pipeline and the library's fixed
// costs, not a real model's accuracy or speed), the work between the end of a
// segment and its "transcript" event beyond the decode, the memory a cached
// model and a decoding state take, the segmenter's step, and unpacking.
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>

#include "../tests/whisper_test_model.hpp"
#include "lib/listen/events.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/models/model_download.hpp"
#include "lib/whisper/segmenter.hpp"
#include "lib/whisper/transcribe.hpp"
#include "lib/whisper/whisper_loop.hpp"
#include "lib/whisper/whisper_model.hpp"

namespace {

using namespace kelvara;
namespace fs = std::filesystem;

std::vector<float> noise(std::size_t n, float amp) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

std::shared_ptr<whisper::WhisperModel> tiny_model() {
    static std::shared_ptr<whisper::WhisperModel> m = [] {
        ::setenv("GGML_NO_BACKTRACE", "1", 1);
        auto r = whisper::load_whisper_model(testing::tiny_whisper_model());
        return r.ok() ? r.value() : nullptr;
    }();
    return m;
}

// Transcription of a 5-second final segment and a 2-second interim window;
// "x_realtime" is the decode time over the audio's length.
void BM_TranscribeTinyModel(benchmark::State& st) {
    const bool partial = st.range(0) != 0;
    const std::size_t n = partial ? 32000 : 80000;
    auto model = tiny_model();
    if (!model) return st.SkipWithError("no model");
    auto dec = whisper::make_whisper_decoder(model);
    const auto pcm = noise(n, 0.2f);
    for (auto _ : st) {
        auto r = whisper::transcribe_segment(*dec, pcm, partial);
        benchmark::DoNotOptimize(r);
    }
    st.counters["x_realtime"] = benchmark::Counter(static_cast<double>(st.iterations()) * n / 16000.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TranscribeTinyModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

class NullHost final : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view, nlohmann::ordered_json payload) override { benchmark::DoNotOptimize(payload); }
};

class InstantDecoder final : public whisper::WhisperDecoder {
public:
    int full(const whisper_full_params&, std::span<const float>) override { return 0; }
    int n_segments() override { return 2; }
    const char* segment_text(int i) override { return i == 0 ? " For God so loved" : " the world, John 3 16."; }
};

// Everything the loop does for a closed 15-second segment except the decode
// itself: the slice copy, the parameters, the text and echo filter, the
// health and transcript payloads. (The segment end is noticed at the next
// 100 ms cycle, 0.7 s of quiet after the last loud step, by design.)
void BM_SegmentEndToTranscriptEvent(benchmark::State& st) {
    auto state = listen::new_listen_state();
    listen::append_samples(*state, noise(listen::kBufferSamples, 0.1f));
    NullHost host;
    InstantDecoder dec;
    const std::uint64_t to = state->received.load();
    const std::uint64_t from = to - 240000;
    for (auto _ : st) {
        const auto pcm = whisper::copy_segment(*state, from, to);
        auto r = whisper::transcribe_segment(dec, pcm, false);
        listen::emit_stt_health(host, listen::SttHealth{0.0f, r.value().ms, std::nullopt});
        listen::emit_transcript(host, listen::TranscriptPayload{std::move(r.value().text), r.value().ms, from});
    }
}
BENCHMARK(BM_SegmentEndToTranscriptEvent)->Unit(benchmark::kMicrosecond);

// One cycle's level and segmenter step.
void BM_LevelAndSegmenterStep(benchmark::State& st) {
    auto state = listen::new_listen_state();
    listen::append_samples(*state, noise(listen::kBufferSamples, 0.1f));
    whisper::SpeechSegmenter seg(whisper::kWhisperSegmenterConfig, 0.002f);
    std::uint64_t now = state->received.load();
    for (auto _ : st) {
        float sum = 0.0f;
        {
            auto buf = state->samples.lock();
            const auto [older, newer] = buf->pieces(buf->size() - 8000, buf->size());
            for (float v : older) sum += v * v;
            for (float v : newer) sum += v * v;
        }
        now += 1600;
        benchmark::DoNotOptimize(seg.push_level(std::sqrt(sum / 8000.0f), now));
    }
}
BENCHMARK(BM_LevelAndSegmenterStep);

// Heap handed out (small blocks and mmapped ones), as glibc counts it: what
// the library reserved, touched or not.
double heap_mb() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd) / 1e6;
}

// Resident memory of the process.
double rss_mb() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return static_cast<double>(resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) / 1e6;
}

// Memory of a cached tiny model and of one decoding state after a decode.
// Run it on its own (--benchmark_filter=Memory) for clean resident figures.
void BM_MemoryOfCachedModelAndState(benchmark::State& st) {
    const auto pcm = noise(80000, 0.2f);
    for (auto _ : st) {
        const double heap0 = heap_mb(), rss0 = rss_mb();
        auto m = whisper::load_whisper_model(testing::tiny_whisper_model());
        const double heap1 = heap_mb(), rss1 = rss_mb();
        auto dec = whisper::make_whisper_decoder(m.value());
        auto r = whisper::transcribe_segment(*dec, pcm, false);
        benchmark::DoNotOptimize(r);
        st.counters["model_rss_MB"] = rss1 - rss0;
        st.counters["model_heap_MB"] = heap1 - heap0;
        st.counters["state_rss_MB"] = rss_mb() - rss1;
        st.counters["state_heap_MB"] = heap_mb() - heap1;
    }
    st.counters["file_MB"] = static_cast<double>(fs::file_size(testing::tiny_whisper_model())) / 1e6;
}
BENCHMARK(BM_MemoryOfCachedModelAndState)->Iterations(1)->Unit(benchmark::kMillisecond);

// Unpacking a bzip2 tar archive of about 64 MB (half of it incompressible).
void BM_UnpackTarBz2(benchmark::State& st) {
    const fs::path dir = fs::temp_directory_path() / ("kvr-bench-unpack-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path archive_file = dir / "model.tar.bz2";
    std::uint64_t raw = 0;
    {
        archive* a = archive_write_new();
        archive_write_add_filter_bzip2(a);
        archive_write_set_format_pax_restricted(a);
        archive_write_open_filename(a, archive_file.c_str());
        std::mt19937 rng(5);
        for (int f = 0; f < 8; ++f) {
            std::string body(8 << 20, '\0');
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = f % 2 == 0 ? static_cast<char>(rng()) : 'a';
            archive_entry* e = archive_entry_new();
            const std::string name = "model/part" + std::to_string(f) + ".onnx";
            archive_entry_set_pathname(e, name.c_str());
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
            archive_write_header(a, e);
            archive_write_data(a, body.data(), body.size());
            archive_entry_free(e);
            raw += body.size();
        }
        archive_write_close(a);
        archive_write_free(a);
    }
    for (auto _ : st) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        auto r = kelvara::models::unpack_tar_bz2(archive_file, out);
        if (!r.ok()) st.SkipWithError(r.error().c_str());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(raw * st.iterations()));
    fs::remove_all(dir);
}
BENCHMARK(BM_UnpackTarBz2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
