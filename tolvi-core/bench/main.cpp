// The entry of tolvi-core-bench: Google Benchmark as usual, plus
// "--library-startup", which builds the library from the seven built-in
// texts once and reports the time and the process's peak resident memory,
// so that the memory figure belongs to a process that did only that.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "tolvi/bible.hpp"
#include "tolvi/parallel.hpp"

namespace {

// Builds the library as the application does at start-up: the built-in packs
// read one after the other ("--library-startup=parallel": one thread each).
int library_startup(bool serial) {
    const auto start = std::chrono::steady_clock::now();
    tolvi::BibleLibrary library(std::nullopt, serial ? tolvi::BibleLibrary::ParallelFor{} : tolvi::thread_per_item);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(library.aliases().data());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // ru_maxrss: kilobytes on Linux
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::printf("library build%s: %lld ms\n", serial ? "" : " (one thread each)", static_cast<long long>(ms));
    std::printf("library peak RSS: %ld MB\n", (usage.ru_maxrss + 512) / 1024);
    return library.list_translations().size() == tolvi::kBuiltinTranslations.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library-startup") == 0) return library_startup(true);
        if (std::strcmp(argv[i], "--library-startup=parallel") == 0) return library_startup(false);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
