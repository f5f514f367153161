// The reference finder on one transcript line, and the fuzzy book correction
// in its worst case (a line in which nothing is found).
#include <benchmark/benchmark.h>

#include <string>

#include "tolvi/bible.hpp"
#include "tolvi/finder.hpp"

namespace {

// 30 words each.
constexpr const char* kWithReference =
    "as we come to the word this morning I want you to turn with me to Romans chapter eight "
    "verse twenty eight where Paul writes about all things working together";
constexpr const char* kWithoutReference =
    "as we come to the word this morning I want you to remember that the love of God is "
    "patient and kind and it never fails even when we fail";
// Many words within reach of a book name, and no number after any of them:
// each one costs a full search of the corrected line.
constexpr const char* kNearBookNames =
    "roman mathew jhon genesys jonas amose marks lukes acted danial ezrah hosia joell micha nahim "
    "habakok haggi malachy rooth esthar psalmz proverb isaih jeremy ezekial titis jamess judes "
    "hebrew revelaton";

void BM_FindReferencesOneReference(benchmark::State& state) {
    const auto& library = tolvi::bible_library();
    const std::string line = kWithReference;
    for (auto _ : state) {
        auto hits = tolvi::find_references(library, line);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_FindReferencesOneReference)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FindReferencesNoReference(benchmark::State& state) {
    const auto& library = tolvi::bible_library();
    const std::string line = kWithoutReference;
    for (auto _ : state) {
        auto hits = tolvi::find_references(library, line);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_FindReferencesNoReference)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FuzzyCorrectionNoHit(benchmark::State& state) {
    const auto& library = tolvi::bible_library();
    const std::string line = kWithoutReference;
    for (auto _ : state) {
        auto text = tolvi::fuzzy_book_correction(library, line);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FuzzyCorrectionNoHit)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FuzzyCorrectionNoHitNearBookNames(benchmark::State& state) {
    const auto& library = tolvi::bible_library();
    const std::string line = kNearBookNames;
    for (auto _ : state) {
        auto text = tolvi::fuzzy_book_correction(library, line);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FuzzyCorrectionNoHitNearBookNames)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

namespace {

// A pasted or runaway text of `bytes` bytes in which nothing is found: many
// words near a book name, none followed by a number.
std::string long_text_without_reference(std::size_t bytes) {
    const std::string words = std::string(kNearBookNames) + " and then " + kWithoutReference + " ";
    std::string text;
    while (text.size() < bytes) text += words;
    text.resize(bytes);
    return text;
}

// The library's lookup as `lookup` runs it (finder, then the fuzzy correction).
void BM_LookupLongTextWithoutReference(benchmark::State& state) {
    const auto& library = tolvi::bible_library();
    const std::string text = long_text_without_reference(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto hits = library.lookup(text, std::nullopt);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_LookupLongTextWithoutReference)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
