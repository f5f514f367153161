// A scripted stand-in for sherpa-onnx's streaming recognizer: it "hears" the
// words of a script at absolute sample positions. The test audio carries its
// own position in every sample's value, so each stream knows exactly which
// samples it was fed and answers the tokens it would have heard, timed from
// its own first sample.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/nemotron/recognizer.hpp"

namespace kelvara::testing {

struct ScriptWord {
    std::string token;       // as the recognizer writes it, e.g. "\u2581in"
    std::uint64_t position;  // absolute sample index where it starts
};

struct FakeStreamLog {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<float> fed;  // every sample accepted, in order
    int decodes = 0;
};

struct FakeScript {
    std::vector<ScriptWord> words;
    std::vector<std::shared_ptr<FakeStreamLog>> streams;  // one per stream made, in order
    std::optional<std::string> raw_result;                // answered instead of the words when set
    bool refuse_streams = false;
    std::mutex mutex;  // streams may be made by the threads of overlapping runs
};

class FakeRecognizerStream final : public nemotron::RecognizerStream {
public:
    FakeRecognizerStream(std::shared_ptr<FakeScript> script, std::shared_ptr<FakeStreamLog> log)
        : script_(std::move(script)), log_(std::move(log)) {}

    void set_option(const char* name, const char* value) override { log_->options.emplace_back(name, value); }
    void accept(std::span<const float> samples) override {
        log_->fed.insert(log_->fed.end(), samples.begin(), samples.end());
        pending_ += samples.size();
    }
    // Ready for one decode per 1,600 samples (a 100 ms chunk).
    bool ready() override { return pending_ >= 1600; }
    void decode() override {
        pending_ -= 1600;
        ++log_->decodes;
    }
    std::optional<std::string> result_json() override {
        if (script_->raw_result) return *script_->raw_result;
        nlohmann::json tokens = nlohmann::json::array(), times = nlohmann::json::array();
        if (!log_->fed.empty()) {
            const auto first = static_cast<std::uint64_t>(log_->fed.front());
            const auto last = static_cast<std::uint64_t>(log_->fed.back());
            for (const ScriptWord& w : script_->words) {
                // A word is heard by the stream that was fed its start, and not
                // by one that begins exactly there.
                if (w.position > first && w.position <= last) {
                    tokens.push_back(w.token);
                    times.push_back(static_cast<double>(static_cast<float>(w.position - first) / 16000.0f));
                }
            }
        }
        return nlohmann::json{{"text", ""}, {"tokens", tokens}, {"timestamps", times}, {"segment", 0},
                              {"start_time", 0.0}, {"is_final", false}}
            .dump();
    }

private:
    std::shared_ptr<FakeScript> script_;
    std::shared_ptr<FakeStreamLog> log_;
    std::size_t pending_ = 0;
};

class FakeRecognizer final : public nemotron::StreamingRecognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}
    std::unique_ptr<nemotron::RecognizerStream> new_stream() override {
        std::lock_guard lock(script_->mutex);
        if (script_->refuse_streams) return nullptr;
        auto log = std::make_shared<FakeStreamLog>();
        script_->streams.push_back(log);
        return std::make_unique<FakeRecognizerStream>(script_, log);
    }

private:
    std::shared_ptr<FakeScript> script_;
};

}  // namespace kelvara::testing
