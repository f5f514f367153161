// Normalising and tokenizing one line of transcript: paid for every fragment
// the console sends and every text typed into the lookup field.
#include <benchmark/benchmark.h>

#include <string>

#include "tolvi/tokens.hpp"

namespace {

// 40 words, with a reference said the way preachers say it.
constexpr const char* kLine40 =
    "So this morning I want us to turn together in our Bibles to the Gospel of John, chapter three, "
    "verse sixteen, where Jesus tells Nicodemus that God so loved the world that He gave His one "
    "and only Son, amen.";

void BM_NormalizeTokenize40Words(benchmark::State& state) {
    const std::string line = kLine40;
    for (auto _ : state) {
        auto tokens = tolvi::tokenize(tolvi::normalize_text(line));
        benchmark::DoNotOptimize(tokens.data());
    }
}
BENCHMARK(BM_NormalizeTokenize40Words)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
