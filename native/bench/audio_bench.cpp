// The audio callback with a full 60-second buffer, and the down-mix and
// resampling throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "lib/audio/capture.hpp"
#include "lib/audio/resample.hpp"
#include "lib/listen/listen_state.hpp"

namespace {

using namespace kelvara;
using namespace kelvara::audio;

std::vector<float> speechlike(std::size_t n, std::uint16_t channels) {
    std::vector<float> v(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        const float s = 0.3f * std::sin(static_cast<float>(i) * 0.031f) + 0.1f * std::sin(static_cast<float>(i) * 0.17f);
        for (std::uint16_t c = 0; c < channels; ++c) v[i * channels + c] = c == 0 ? s : 0.0f;
    }
    return v;
}

// Per-block times of on_audio_block once the buffer is full (each append then
// moves 960,000 samples to the front), 48 kHz stereo; no recording installed.
void BM_OnAudioBlockFullBuffer(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    auto listen = listen::new_listen_state();
    listen::append_samples(*listen, std::vector<float>(listen::kBufferSamples, 0.0f));
    CaptureContext ctx{std::make_shared<std::atomic<bool>>(true), listen, 2, 48000};
    const auto block = speechlike(frames, 2);
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        on_audio_block(block, ctx);
        const auto t1 = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
    state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
    state.counters["max_us"] = ns.back() / 1000.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_OnAudioBlockFullBuffer)->Arg(480)->Arg(1024)->UseRealTime();

// The append alone, once the buffer holds its full minute: the time the
// audio callback holds the lock that the recogniser's reads need. 160
// samples is a 10 ms block; 341 what a 1024-frame 48 kHz block becomes.
void BM_AppendSamplesFullBuffer(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto listen = listen::new_listen_state();
    listen::append_samples(*listen, std::vector<float>(listen::kBufferSamples, 0.0f));
    const std::vector<float> block(n, 0.25f);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        listen::append_samples(*listen, block);
        const auto t1 = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
    state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
    state.counters["max_us"] = ns.back() / 1000.0;
}
BENCHMARK(BM_AppendSamplesFullBuffer)->Arg(160)->Arg(341)->Iterations(20000)->UseRealTime();

// Down-mix plus resampling of 48 kHz and 44.1 kHz stereo: input frames per
// second, and that as a multiple of real time.
void BM_DownmixResample(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto frames = static_cast<std::size_t>(state.range(1));
    const auto block = speechlike(frames, 2);
    for (auto _ : state) {
        auto mono = downmix_to_mono(block, 2);
        auto out = resample_to_16k(mono, rate);
        benchmark::DoNotOptimize(out.data());
    }
    const double frames_total = static_cast<double>(state.iterations()) * static_cast<double>(frames);
    state.counters["frames_per_s"] = benchmark::Counter(frames_total, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames_total / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownmixResample)->Args({48000, 480})->Args({48000, 1024})->Args({44100, 1024});

void BM_ResampleOnly(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto mono = speechlike(static_cast<std::size_t>(state.range(1)), 1);
    for (auto _ : state) {
        auto out = resample_to_16k(mono, rate);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(mono.size());
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleOnly)->Args({48000, 1024})->Args({44100, 1024});

}  // namespace
