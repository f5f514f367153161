// Library saves and service bundles: wall time, and for the bundle the peak
// resident memory while it runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/service/json_text.hpp"
#include "lib/service/library_file.hpp"
#include "lib/service/service_file.hpp"

namespace fs = std::filesystem;

namespace {

// Times library saves, the JSON check within them, and the export and import of a bundle carrying
// a 100 MB background, working in a temporary folder that is removed when the benchmark ends.
// Generated songs and pseudo-random bytes serve as input and are made before the timed loops. The
// bundle benchmarks also read the process's memory from /proc: the peak is reset just before each
// transfer and read right after it, so that preparing the input does not count towards it.
class BenchDir {
public:
    BenchDir() {
        std::string tmpl = (fs::temp_directory_path() / "kvr-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would share the folder, and the first destructor to run would delete it for both.
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A library document of about `bytes`: songs with lyrics, as the pages write it.
std::string library_document(std::size_t bytes) {
    std::string doc = R"({"version":1,"songs":[)";
    // The size is tested between songs, so the document ends up past `bytes` by at most one song
    // plus the closing text.
    for (int i = 0; doc.size() < bytes; ++i) {
        if (i) doc += ',';
        doc += R"({"id":"lq3k)" + std::to_string(i) + R"(x","title":"Song )" + std::to_string(i) +
               R"(","sections":[)";
        for (int s = 0; s < 4; ++s) {
            if (s) doc += ',';
            doc += R"({"tag":"v)" + std::to_string(s + 1) +
                   R"(","text":"Amazing grace, how sweet the sound\nThat saved a wretch like me\n)"
                   R"(I once was lost, but now am found\nWas blind, but now I see"})";
        }
        doc += R"(],"order":[]})";
    }
    doc += R"(],"agendas":[],"currentAgendaId":null})";
    return doc;
}

void write_noise(const fs::path& p, std::size_t n) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (auto& c : block) {
        // A linear congruential generator with a fixed seed, so every run writes the same bytes;
        // unsigned arithmetic wraps modulo 2^32 as it needs.
        x = x * 1103515245u + 12345u;
        // Takes the top 8 bits, because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    for (std::size_t done = 0; done < n; done += block.size()) {
        // The last write is cut to what remains: for 100,000,000 bytes, 95 full blocks of
        // 1,048,576 make 99,614,720 and the 96th write adds 385,280. The same block is reused, so
        // the content repeats every 1 MiB.
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), n - done)));
    }
}

// Peak resident set since the last reset, in MiB (Linux: VmHWM, reset by
// writing 5 to clear_refs).
void reset_peak_rss() {
    // If the file cannot be opened the peak is left as it was, and later readings cover the time
    // before this call too.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double status_mib(const char* format) {
    double kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            // The literal start of the format has to match, so sscanf returns 1 just for the
            // wanted line. With no such line kib stays 0. A reading of 102400 kB comes back as 100
            // MiB.
            if (std::sscanf(line, format, &kib) == 1) break;
        }
        std::fclose(f);
    }
    return kib / 1024.0;
}
double peak_rss_mib() { return status_mib("VmHWM: %lf kB"); }
double rss_mib() { return status_mib("VmRSS: %lf kB"); }

void BM_SaveLibrary5MB(benchmark::State& state) {
    BenchDir dir;
    const std::string doc = library_document(5 * 1000 * 1000);
    // One save before timing, so the timed saves all meet a library that is already there.
    if (!kelvara::service::save_library(dir.path(), doc).ok()) state.SkipWithError("first save failed");
    for (auto _ : state) {
        auto st = kelvara::service::save_library(dir.path(), doc);
        if (!st.ok()) state.SkipWithError(st.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
// Wall time is used because time spent waiting for the disk does not show up in CPU time.
BENCHMARK(BM_SaveLibrary5MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The JSON check alone, the part of a save that is not file work.
void BM_LibraryJsonCheck5MB(benchmark::State& state) {
    const std::string doc = library_document(5 * 1000 * 1000);
    for (auto _ : state) {
        auto st = kelvara::service::check_json_text(doc);
        if (!st.ok()) state.SkipWithError(st.error().c_str());
    }
}
BENCHMARK(BM_LibraryJsonCheck5MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr std::size_t kBackgroundBytes = 100 * 1000 * 1000;
const std::string kManifest =
    R"({"format":"kelvara-service","version":1,"kind":"bundle","exportedAt":"2024-04-07T09:30:00.000Z",)"
    R"("agenda":{"id":"a","name":"Sunday","items":[]},"songs":[],"theme":{"bgMedia":"backgrounds/bg.mp4"}})";

void BM_ExportBundle100MB(benchmark::State& state) {
    BenchDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "backgrounds");
    // The path below the data folder has to agree with bgMedia in kManifest and with the media
    // list given to export_service.
    write_noise(data / "backgrounds" / "bg.mp4", kBackgroundBytes);
    const std::string target = (dir.path() / "s.kvrbundle").string();
    double peak = 0, before = 0;
    for (auto _ : state) {
        before = std::max(before, rss_mib());
        // The reset sets the peak back to the current resident size, not to zero, so the peak read
        // below still includes what the process already held.
        reset_peak_rss();
        auto st = kelvara::service::export_service(data, target, kManifest, {"backgrounds/bg.mp4"}, true);
        peak = std::max(peak, peak_rss_mib());
        if (!st.ok()) state.SkipWithError(st.error().c_str());
    }
    // The larger of the readings over the iterations; compare it with rss_before_MiB to see what
    // the transfer itself added.
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_before_MiB"] = before;
}
BENCHMARK(BM_ExportBundle100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ImportBundle100MB(benchmark::State& state) {
    BenchDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "backgrounds");
    write_noise(data / "backgrounds" / "bg.mp4", kBackgroundBytes);
    const std::string bundle = (dir.path() / "s.kvrbundle").string();
    // The bundle is made once, outside the loop, and each iteration imports the same one.
    if (!kelvara::service::export_service(data, bundle, kManifest, {"backgrounds/bg.mp4"}, true).ok())
        state.SkipWithError("export failed");
    double peak = 0, before = 0;
    for (auto _ : state) {
        // Deleting the file and reading the memory status stay out of the measured time.
        state.PauseTiming();
        fs::remove(data / "backgrounds" / "bg.mp4");  // as on the computer it travels to
        before = std::max(before, rss_mib());
        state.ResumeTiming();
        reset_peak_rss();
        auto r = kelvara::service::import_service(data, bundle);
        peak = std::max(peak, peak_rss_mib());
        if (!r.ok()) state.SkipWithError(r.error().c_str());
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_before_MiB"] = before;
}
BENCHMARK(BM_ImportBundle100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
