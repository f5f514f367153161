// What one AI request costs beyond the service's own time, for a summary
// request of a 10,000-word transcript: building the request body, reading a
// reply, and a whole exchange with a loopback service that answers at once
// (a new client, the connection, sending about 60 KB, reading the reply).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "../tests/llm_fake_service.hpp"
#include "lib/llm/llm_complete.hpp"

namespace {

using namespace kelvara;

std::string transcript_words(std::size_t n) {
    static const char* const kWords[] = {"and", "the", "lord", "said", "unto", "moses", "grace", "church", "today",
                                         "we", "read", "in", "john", "three", "sixteen", "love"};
    std::string out;
    out.reserve(n * 7);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 14 == 0) out += "\n[00:12:34] ";
        out += kWords[(i * 7 + i / 3) % 16];
        out += ' ';
    }
    return out;
}

llm::Saved settings(const std::string& base) {
    llm::Saved s;
    s.enabled = true;
    s.protocol = "openai";
    s.base_url = base;
    s.model = "llama3.2";
    s.api_key = secrets::SecretText(std::string("sk-bench-key"));
    return s;
}

const std::string& user_text() {
    static const std::string text = transcript_words(10'000);
    return text;
}

std::string summary_reply() {
    nlohmann::json points = nlohmann::json::array();
    for (int i = 0; i < 7; ++i) {
        points.push_back({{"point", "God finishes what He starts in every one of us"},
                          {"detail", "He told the story of the builder who counted the cost before laying a stone."},
                          {"verses", {"John 3:16", "Philippians 1:6"}}});
    }
    const nlohmann::json summary = {{"title", "Finished Work"}, {"big_idea", "God keeps his word."}, {"points", points}};
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", summary.dump()}}}}}}}.dump();
}

void BM_LlmBuildRequest10kWords(benchmark::State& state) {
    const llm::Saved s = settings("https://api.example.org/v1");
    const llm::ChatInput in{std::string(2'000, 'p'), user_text(), 4000, true};
    for (auto _ : state) {
        auto r = llm::build_chat_request(s, in);
        benchmark::DoNotOptimize(r.body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * user_text().size()));
}
BENCHMARK(BM_LlmBuildRequest10kWords)->Unit(benchmark::kMicrosecond);

void BM_LlmReadReply(benchmark::State& state) {
    const std::string reply = summary_reply();
    for (auto _ : state) {
        auto r = llm::read_chat_answer(false, 200, reply, true, "", "sk-bench-key");
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LlmReadReply)->Unit(benchmark::kMicrosecond);

// A reply as long as the request's transcript (the largest a summary gets).
void BM_LlmReadReply10kWords(benchmark::State& state) {
    const std::string reply =
        nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", user_text()}}}}}}}.dump();
    for (auto _ : state) {
        auto r = llm::read_chat_answer(false, 200, reply, true, "", "sk-bench-key");
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LlmReadReply10kWords)->Unit(benchmark::kMicrosecond);

// The whole exchange against a service that answers at once: what the
// client adds to the service's own time.
void BM_LlmExchangeLoopback10kWords(benchmark::State& state) {
    kelvara::testing::FakeAiService svc;
    svc.script({kelvara::testing::answer(200, summary_reply())});
    const llm::Saved s = settings(svc.base() + "/v1");
    const llm::ChatInput in{std::string(2'000, 'p'), user_text(), 4000, true};
    for (auto _ : state) {
        auto r = llm::send_chat_request(s, in, {});
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LlmExchangeLoopback10kWords)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
