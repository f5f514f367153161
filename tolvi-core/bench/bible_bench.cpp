// Building the library from the seven built-in texts (paid at every start)
// and the typed lookup of one reference.
#include <benchmark/benchmark.h>

#include "tolvi/bible.hpp"

namespace {

void BM_LibraryBuild(benchmark::State& state) {
    for (auto _ : state) {
        tolvi::BibleLibrary library;
        benchmark::DoNotOptimize(library.aliases().data());
    }
}
BENCHMARK(BM_LibraryBuild)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LookupJohn316(benchmark::State& state) {
    const tolvi::BibleLibrary& library = tolvi::bible_library();
    for (auto _ : state) {
        auto hits = library.lookup("John 3:16", std::nullopt);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_LookupJohn316)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
