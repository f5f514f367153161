// Importing whole Bibles in the XML formats, generated from the built-in KJV:
// a Zefania file of about 5 MB and an OSIS file with verse containers.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "tolvi/bible.hpp"
#include "tolvi/import.hpp"

namespace {

// The first call copies the library's first translation out, and later calls return that same
// copy. Callers keep the reference long after with_translations has released its shared lock, so a
// reference into the library's own list would not be protected. Copying is cheap for built-in
// verses: a lasting VerseText copies only its pointer and size.
const tolvi::Translation& kjv() {
    static const tolvi::Translation t = [] {
        tolvi::Translation kjv;
        tolvi::bible_library().with_translations(
            [&kjv](const std::vector<tolvi::Translation>& all) { kjv = all.front(); });
        return kjv;
    }();
    return t;
}

// Escapes the three characters that matter in XML character data.
void append_escaped(std::string& out, std::string_view text) {
    // Each source character is looked at once, so the ampersand of an entity just written is never
    // escaped again: "a<b&c" becomes "a&lt;b&amp;c". Quotes pass unchanged, which character data
    // allows but a quoted attribute value would not.
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
}

// The text is built on the first call and kept for the run. The benchmark passes it as an
// argument, so generation is finished before the timed loop starts.
const std::string& zefania_kjv() {
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                        "<XMLBIBLE biblename=\"King James Version\" type=\"x-bible\" status=\"v\">\n";
        const auto& books = kjv().books;
        for (std::size_t b = 0; b < books.size(); ++b) {
            // The indexes count from 0 and the numbers in the file from 1, so b = 0 is written as
            // bnumber 1; chapters and verses below shift the same way.
            s += "<BIBLEBOOK bnumber=\"" + std::to_string(b + 1) + "\" bname=\"" + books[b].n + "\">\n";
            for (std::size_t c = 0; c < books[b].c.size(); ++c) {
                s += "  <CHAPTER cnumber=\"" + std::to_string(c + 1) + "\">\n";
                for (std::size_t v = 0; v < books[b].c[c].size(); ++v) {
                    s += "    <VERS vnumber=\"" + std::to_string(v + 1) + "\">";
                    append_escaped(s, books[b].c[c][v]);
                    s += "</VERS>\n";
                }
                s += "  </CHAPTER>\n";
            }
            s += "</BIBLEBOOK>\n";
        }
        return s + "</XMLBIBLE>\n";
    }();
    return text;
}

const std::string& osis_kjv() {
    static const std::string text = [] {
        // Looked up by position in the book list, so the order must stay the canonical one and
        // there must be an entry for each of the 66 books; a swapped pair would file the text
        // under the wrong book without any error here.
        static const char* const ids[] = {
            "Gen",  "Exod", "Lev",  "Num",  "Deut", "Josh",  "Judg", "Ruth", "1Sam", "2Sam",   "1Kgs",   "2Kgs",
            "1Chr", "2Chr", "Ezra", "Neh",  "Esth", "Job",   "Ps",   "Prov", "Eccl", "Song",   "Isa",    "Jer",
            "Lam",  "Ezek", "Dan",  "Hos",  "Joel", "Amos",  "Obad", "Jonah", "Mic", "Nah",    "Hab",    "Zeph",
            "Hag",  "Zech", "Mal",  "Matt", "Mark", "Luke",  "John", "Acts", "Rom",  "1Cor",   "2Cor",   "Gal",
            "Eph",  "Phil", "Col",  "1Thess", "2Thess", "1Tim", "2Tim", "Titus", "Phlm", "Heb", "Jas",   "1Pet",
            "2Pet", "1John", "2John", "3John", "Jude", "Rev"};
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\">\n"
            "<osisText osisIDWork=\"KJV\"><header><work osisWork=\"KJV\"><title>KJV</title></work></header>\n";
        const auto& books = kjv().books;
        for (std::size_t b = 0; b < books.size(); ++b) {
            s += "<div type=\"book\" osisID=\"" + std::string(ids[b]) + "\">\n";
            for (std::size_t c = 0; c < books[b].c.size(); ++c) {
                // The chapter's id is also the prefix of its verse ids: b = 42, c = 2 gives
                // "John.3", and v = 15 then gives "John.3.16".
                const std::string chapter = std::string(ids[b]) + "." + std::to_string(c + 1);
                s += "<chapter osisID=\"" + chapter + "\">\n";
                for (std::size_t v = 0; v < books[b].c[c].size(); ++v) {
                    s += "<verse osisID=\"" + chapter + "." + std::to_string(v + 1) + "\">";
                    append_escaped(s, books[b].c[c][v]);
                    s += "</verse>\n";
                }
                s += "</chapter>\n";
            }
            s += "</div>\n";
        }
        return s + "</osisText>\n</osis>\n";
    }();
    return text;
}

// Times the reading alone: the result is dropped after each pass and no library or file is
// touched.
void read_whole_bible(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto bible = tolvi::import_bible_file(text, "kjv");
        if (!bible) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(bible);
    }
    // Total bytes over all iterations, from which the benchmark library derives a throughput. The
    // counter below is the size of one file in units of 1,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ImportZefaniaWholeBible(benchmark::State& state) { read_whole_bible(state, zefania_kjv()); }
BENCHMARK(BM_ImportZefaniaWholeBible)->Unit(benchmark::kMillisecond);

void BM_ImportOsisWholeBible(benchmark::State& state) { read_whole_bible(state, osis_kjv()); }
BENCHMARK(BM_ImportOsisWholeBible)->Unit(benchmark::kMillisecond);

// The whole command: read, serialise, add to the library (which reads the
// translation file text again) and write the file.
void import_command(benchmark::State& state, const std::string& text) {
    // Built once, outside the timed loop, and shared by both import benchmarks, so what one
    // iteration adds is still loaded in the next.
    static auto library = std::make_unique<tolvi::BibleLibrary>();
    // The process id keeps two runs at the same time from writing to, or deleting, each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("tolvi-import-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        auto r = tolvi::import_translation(*library, text, std::string("kjv.xml"), folder);
        if (!std::holds_alternative<tolvi::ImportedTranslation>(r)) state.SkipWithError("import failed");
    }
    std::filesystem::remove_all(folder);
}

void BM_ImportCommandZefania(benchmark::State& state) { import_command(state, zefania_kjv()); }
BENCHMARK(BM_ImportCommandZefania)->Unit(benchmark::kMillisecond);

void BM_ImportCommandOsis(benchmark::State& state) { import_command(state, osis_kjv()); }
BENCHMARK(BM_ImportCommandOsis)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// About 1 MB of Zefania in which every verse element sits inside the one
// before it, `depth` deep; one such chain per chapter, chapters 1 to 150 of
// one book after another, until the text is 1 MB.
std::string nested_verses(std::size_t depth) {
    // All opening tags come first and all closing tags last, which is what nests them: depth 2
    // gives verse 1 holding its phrase and then the whole of verse 2. A reader that gave each
    // verse the text of those inside it would write d(d+1)/2 phrases for depth d, 31,375 for 250.
    std::string chain;
    for (std::size_t v = 1; v <= depth; ++v) chain += "<VERS vnumber=\"" + std::to_string(v) + "\">In the beginning ";
    for (std::size_t v = 1; v <= depth; ++v) chain += "</VERS>";
    std::string s = "<XMLBIBLE biblename=\"Nested\">";
    // The size is tested before each book and chapter, so the text ends at most one chapter and
    // the closing tags past the limit. Depth 2 gets there in the 58th book, depth 250 within the
    // first.
    for (int book = 1; s.size() < 1'000'000 && book <= 66; ++book) {
        s += "<BIBLEBOOK bnumber=\"" + std::to_string(book) + "\">";
        for (int c = 1; c <= 150 && s.size() < 1'000'000; ++c) {
            s += "<CHAPTER cnumber=\"" + std::to_string(c) + "\">" + chain + "</CHAPTER>";
        }
        s += "</BIBLEBOOK>";
    }
    return s + "</XMLBIBLE>";
}

void BM_ImportNestedVerses(benchmark::State& state) {
    const std::string text = nested_verses(static_cast<std::size_t>(state.range(0)));
    std::size_t out = 0;
    for (auto _ : state) {
        auto t = tolvi::import_bible_file(text, "nested");
        // Serialising belongs to the timed work. A refused import counts as 0 bytes of output
        // instead of stopping the benchmark.
        out = t ? t->translation.to_json().size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
    // Read beside input_MB, this shows whether the output grows with the nesting.
    state.counters["output_MB"] = static_cast<double>(out) / 1e6;
}
// The three depths share nearly the same input size, so differences in time come from the nesting
// and not from the amount of text.
BENCHMARK(BM_ImportNestedVerses)
    ->Arg(2)
    ->Arg(50)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
