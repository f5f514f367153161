// One show_verse call as a page sends it: reading the message (with the
// check for repeated keys inside arguments) and decoding its hit.
#include <benchmark/benchmark.h>

#include <string>

#include "host/bridge.hpp"
#include "lib/arg_decode.hpp"

namespace {

// Times the reading of one page call at three depths on the same text: the full parse_page_call, a
// bare JSON parse, and the parse followed by decoding the "hit" argument. The difference between
// the first two is what the checks add. A second group feeds generated objects of 10,000 and
// 100,000 keys to the strict readers and to parse_page_call, to show how time grows with the
// number of keys. The input text is built before each loop, so only reading is timed.
const std::string kMessage =
    R"({"token":"0123456789abcdef0123456789abcdef","cmd":"show_verse","args":{"hit":{"label":"John 3:16-18",)"
    R"("text":"For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him )"
    R"(should not perish, but have everlasting life. For God sent not his Son into the world to condemn the world; )"
    R"(but that the world through him might be saved.","reference":{"book":43,"chapter":3,"verse":16,)"
    R"("end_verse":18},"translation":"KJV"}}})";

void BM_ParsePageCall(benchmark::State& state) {
    for (auto _ : state) {
        auto call = kelvara::host::parse_page_call(kMessage);
        benchmark::DoNotOptimize(call);
    }
}
BENCHMARK(BM_ParsePageCall);

// The same text read without any callback, for comparison.
void BM_ParsePlain(benchmark::State& state) {
    for (auto _ : state) {
        // With the last argument false, malformed text would give a discarded value instead of
        // throwing; nullptr means no callback.
        auto doc = nlohmann::ordered_json::parse(kMessage, nullptr, false);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ParsePlain);

void BM_ReadAndDecodeHit(benchmark::State& state) {
    for (auto _ : state) {
        auto call = kelvara::host::parse_page_call(kMessage);
        // The arguments are moved out of the call, so each call can be decoded just once and the
        // parse has to be repeated inside the loop.
        kelvara::CallArgs args = kelvara::host::to_sorted_json(std::move(call.value().args));
        auto hit = kelvara::decode_arg<kelvara::ArgKind::Hit>(args, "show_verse", "hit");
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_ReadAndDecodeHit);

}  // namespace

#include "lib/strict_json.hpp"

namespace {

// An object of `keys` distinct keys, each holding 0.
std::string many_keys(std::size_t keys) {
    std::string s = "{";
    for (std::size_t k = 0; k < keys; ++k) {
        // Commas go before every key but the first: 2 keys give {"key0":0,"key1":0}, and 0 keys
        // give {}.
        if (k > 0) s += ',';
        s += "\"key" + std::to_string(k) + "\":0";
    }
    return s + "}";
}

void BM_ParseStrictOrderedJsonManyKeys(benchmark::State& state) {
    const std::string text = many_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto doc = kelvara::parse_strict_ordered_json(text);
        benchmark::DoNotOptimize(doc);
    }
}
// Ten times the keys should take about ten times as long if reading is linear, and about a hundred
// times if it is quadratic.
BENCHMARK(BM_ParseStrictOrderedJsonManyKeys)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// The same keys read by the unordered reader, for comparison.
void BM_ParseStrictJsonManyKeys(benchmark::State& state) {
    const std::string text = many_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto doc = kelvara::parse_strict_json(text);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ParseStrictJsonManyKeys)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// A page call whose arguments object has `keys` keys.
void BM_ParsePageCallManyKeys(benchmark::State& state) {
    // The generated object becomes the value of "hit", so its keys lie inside args; the final "}}"
    // closes args and then the message.
    const std::string text = R"({"token":"0123456789abcdef0123456789abcdef","cmd":"show_verse","args":{"hit":)" +
                             many_keys(static_cast<std::size_t>(state.range(0))) + "}}";
    for (auto _ : state) {
        auto call = kelvara::host::parse_page_call(text);
        benchmark::DoNotOptimize(call);
    }
}
BENCHMARK(BM_ParsePageCallManyKeys)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
