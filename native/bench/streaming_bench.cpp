// The streaming engines: the Nemotron step's own cost per 100 ms cycle (the
// recognizer's decoding left out), and the Deepgram client against a fake
// endpoint on 127.0.0.1 in real time: cycle period, audio bytes and frames
// per second at the server, reconnection time, and the delay from a final
// result to the "transcript" event.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../tests/deepgram_fake_server.hpp"
#include "lib/deepgram/stream.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/nemotron/stream.hpp"

namespace {

using namespace kelvara;
using Clk = std::chrono::steady_clock;

// A recognizer stream that decodes for free and answers a result of `n`
// tokens: what the step itself costs around the model.
class CostlessStream final : public nemotron::RecognizerStream {
public:
    explicit CostlessStream(std::string json) : json_(std::move(json)) {}
    void set_option(const char*, const char*) override {}
    void accept(std::span<const float> s) override { pending_ += s.size(); }
    bool ready() override { return pending_ >= 1600; }
    void decode() override { pending_ -= 1600; }
    std::optional<std::string> result_json() override { return json_; }

private:
    std::string json_;
    std::size_t pending_ = 0;
};
class CostlessRecognizer final : public nemotron::StreamingRecognizer {
public:
    explicit CostlessRecognizer(std::string json) : json_(std::move(json)) {}
    std::unique_ptr<nemotron::RecognizerStream> new_stream() override { return std::make_unique<CostlessStream>(json_); }

private:
    std::string json_;
};

std::string result_of(int tokens, float last_time) {
    nlohmann::json t = nlohmann::json::array(), ts = nlohmann::json::array();
    for (int i = 0; i < tokens; ++i) {
        t.push_back("\xE2\x96\x81word" + std::to_string(i));
        ts.push_back(last_time * static_cast<float>(i) / static_cast<float>(std::max(1, tokens - 1)));
    }
    return nlohmann::json{{"text", ""}, {"tokens", t}, {"timestamps", ts}, {"segment", 0}, {"start_time", 0.0},
                          {"is_final", false}}
        .dump();
}

// One step per 1,600 new samples with a full 60-second buffer and an open
// text of `range(0)` tokens (a partial every step, no commit).
void BM_NemotronStepPerCycle(benchmark::State& state) {
    const int tokens = static_cast<int>(state.range(0));
    auto listen = listen::new_listen_state();
    listen::append_samples(*listen, std::vector<float>(listen::kBufferSamples, 0.01f));
    nemotron::NemotronStream s;
    s.recognizer = std::make_shared<CostlessRecognizer>(result_of(tokens, 9.0f));
    s.stream = nemotron::open_stream(*s.recognizer);
    s.stream_start = s.fed = listen->received.load();
    const std::vector<float> block(1600, 0.02f);
    std::vector<double> us;
    for (auto _ : state) {
        listen::append_samples(*listen, block);
        s.stream_start = s.fed - 1600 * 90;  // 9 s into the stream: the text stays open
        s.last_partial.clear();
        const std::uint64_t received = listen->received.load();
        const auto t0 = Clk::now();
        auto r = nemotron::nemotron_step(s, received, received - listen::kBufferSamples, *listen);
        benchmark::DoNotOptimize(r);
        us.push_back(std::chrono::duration<double, std::micro>(Clk::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["share_of_100ms_cycle_pct"] = us[us.size() / 2] / 1000.0;
}
BENCHMARK(BM_NemotronStepPerCycle)->Arg(10)->Arg(60)->Arg(200)->UseRealTime()->Iterations(2000);

// The host side of the events: records when each arrives.
class TimedHost final : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view event, nlohmann::ordered_json) override {
        std::lock_guard lock(m);
        events.emplace_back(std::string(event), Clk::now());
    }
    std::optional<Clk::time_point> first(const std::string& name, std::size_t nth = 0) {
        std::lock_guard lock(m);
        for (auto& [n, t] : events) {
            if (n == name && nth-- == 0) return t;
        }
        return std::nullopt;
    }
    std::mutex m;
    std::vector<std::pair<std::string, Clk::time_point>> events;
};

struct DeepgramRun {
    std::filesystem::path dir;
    std::unique_ptr<testing::FakeDeepgram> server;
    std::shared_ptr<listen::ListenState> listen = listen::new_listen_state();
    TimedHost host;
    std::thread engine, mic;
    std::atomic<bool> mic_on{true};

    DeepgramRun() {
        char tmpl[] = "/tmp/kvr-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        server = std::make_unique<testing::FakeDeepgram>(dir);
        listen->running = true;
        listen->generation = 1;
        // Speech-level audio in 10 ms blocks, in real time.
        mic = std::thread([this] {
            std::vector<float> block(160);
            std::uint64_t pos = 0;
            auto next = Clk::now();
            while (mic_on) {
                for (auto& v : block) v = 0.1f * std::sin(static_cast<float>(pos++) * 0.17f);
                listen::append_samples(*listen, block);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        deepgram::StreamDeps deps;
        deps.endpoint = deepgram::Endpoint{"127.0.0.1", server->port(), server->ca_file()};
        deps.record = [](std::uint64_t, std::string) {};
        engine = std::thread([this, deps] { deepgram::deepgram_stream_thread(host, listen, 1, secrets::SecretText("bench"), deps); });
    }
    ~DeepgramRun() {
        listen->running = false;
        engine.join();
        mic_on = false;
        mic.join();
        server.reset();
        std::filesystem::remove_all(dir);
    }
};

// Three seconds of streaming: what the server receives per second, and the
// spacing of the audio frames (the cycle period: 50 ms sleep, up to 20 ms of
// reading, the send).
void BM_DeepgramStreaming(benchmark::State& state) {
    for (auto _ : state) {
        DeepgramRun run;
        run.server->wait([](auto& c) { return !c.empty() && c[0].upgraded; });
        const auto t0 = Clk::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto conns = run.server->conns();
        const double secs = std::chrono::duration<double>(Clk::now() - t0).count();
        std::size_t bytes = 0, frames = 0;
        for (auto& f : conns[0].frames) {
            if (!f.text) {
                bytes += f.data.size();
                ++frames;
            }
        }
        state.counters["bytes_per_s"] = static_cast<double>(bytes) / secs;
        state.counters["frames_per_s"] = static_cast<double>(frames) / secs;
        state.counters["cycle_ms"] = 1000.0 * secs / static_cast<double>(std::max<std::size_t>(frames, 1));
    }
}
BENCHMARK(BM_DeepgramStreaming)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the server's final result to the "transcript" event, and from an
// abrupt close to the next upgraded connection (1 s of waiting included).
void BM_DeepgramFinalAndReconnect(benchmark::State& state) {
    for (auto _ : state) {
        DeepgramRun run;
        run.server->wait([](auto& c) { return !c.empty() && c[0].upgraded; });
        std::vector<double> finals;
        for (int i = 0; i < 20; ++i) {
            const auto sent = Clk::now();
            run.server->send_text(0, R"({"type":"Results","channel":{"alternatives":[{"transcript":"word )" +
                                         std::to_string(i) + R"("}]},"is_final":true,"speech_final":true})");
            std::optional<Clk::time_point> got;
            while (!(got = run.host.first("transcript", static_cast<std::size_t>(i)))) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            finals.push_back(std::chrono::duration<double, std::milli>(*got - sent).count());
        }
        std::sort(finals.begin(), finals.end());
        state.counters["final_to_event_p50_ms"] = finals[finals.size() / 2];
        state.counters["final_to_event_max_ms"] = finals.back();
        const auto dropped = Clk::now();
        run.server->drop(0);
        run.server->wait([](auto& c) { return c.size() == 2 && c[1].upgraded; });
        state.counters["reconnect_ms"] = std::chrono::duration<double, std::milli>(Clk::now() - dropped).count();
    }
}
BENCHMARK(BM_DeepgramFinalAndReconnect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
