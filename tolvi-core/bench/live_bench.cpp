// One live lookup of a 20-word transcript fragment, as the console sends it
// for every interim and final piece of text while the preacher speaks. The
// context (Romans 8) is set and the last final fragment came 5 seconds ago,
// so the context rules are active and the carry-over rules may run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <string>

#include "tolvi/bible.hpp"
#include "tolvi/live.hpp"

namespace {

constexpr double kNow = 1'700'000'000.0;

// 20 words each.
constexpr const char* kBareVerse =
    "and a little later in that same chapter Paul asks in verse thirty one what then shall we say to";
constexpr const char* kReference =
    "so turn with me to Romans chapter eight verse twenty eight where Paul says all things work together for good";
// Nothing is found, directly or with the previous fragment's tail: the
// misheard-book correction runs over the fragment and over the joined text.
constexpr const char* kNothing =
    "and I want you to know this morning that God has not forgotten you whatever you are going through today";

tolvi::LiveLookup live_state() {
    tolvi::LiveLookup state;
    tolvi::set_live_context(state, 44, 8, kNow - 60);
    state.tail = {"we", "will", "read", "together"};
    state.last_time = kNow - 5;
    return state;
}

void run_lookup(benchmark::State& bench, const char* text) {
    const auto& library = tolvi::bible_library();
    tolvi::LiveLookup state = live_state();
    const std::string fragment = text;
    std::size_t found = 0;
    for (auto _ : bench) {
        // An interim lookup leaves the state as it was, so every iteration sees the same state.
        auto hits = tolvi::lookup_live(state, library, fragment, std::nullopt, false, kNow);
        found = hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    bench.counters["hits"] = static_cast<double>(found);
}

void BM_LookupLiveBareVerse(benchmark::State& bench) { run_lookup(bench, kBareVerse); }
BENCHMARK(BM_LookupLiveBareVerse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LookupLiveReference(benchmark::State& bench) { run_lookup(bench, kReference); }
BENCHMARK(BM_LookupLiveReference)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LookupLiveNothingFound(benchmark::State& bench) { run_lookup(bench, kNothing); }
BENCHMARK(BM_LookupLiveNothingFound)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A final fragment: the state is replaced, so each iteration starts from a copy.
void BM_LookupLiveCommitBareVerse(benchmark::State& bench) {
    const auto& library = tolvi::bible_library();
    const tolvi::LiveLookup initial = live_state();
    const std::string fragment = kBareVerse;
    for (auto _ : bench) {
        tolvi::LiveLookup state = initial;
        auto hits = tolvi::lookup_live(state, library, fragment, std::nullopt, true, kNow);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_LookupLiveCommitBareVerse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
