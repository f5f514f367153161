// A scripted stand-in for the whisper.cpp decoding state, shared by the
// transcription and loop tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/listen/clock.hpp"
#include "lib/whisper/transcribe.hpp"

namespace kelvara::testing {

struct FakeReply {
    std::vector<std::optional<std::string>> segments;  // none: a null segment text
    int code = 0;                                      // non-zero: the decode fails
    std::chrono::milliseconds delay{0};                // spent on the decoder's clock
    bool throws = false;
    std::function<void()> during;                      // runs inside the decode
};

inline FakeReply says(std::vector<std::optional<std::string>> segments,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    FakeReply r;
    r.segments = std::move(segments);
    r.delay = delay;
    return r;
}
inline FakeReply fails(int code) {
    FakeReply r;
    r.code = code;
    return r;
}

struct FakeCall {
    std::size_t n = 0;
    bool single_segment = false;
    bool no_timestamps = false;
    int max_tokens = 0;
    int audio_ctx = 0;
    int best_of = 0;
    std::string prompt;
    float first = 0.0f;  // the first sample, to tell slices apart
};

class FakeDecoder final : public whisper::WhisperDecoder {
public:
    // Replies are used in order; when they run out, `fallback` answers.
    FakeDecoder(listen::Clock* clock, std::deque<FakeReply> replies, FakeReply fallback = says({std::string("words")}))
        : clock_(clock), replies_(std::move(replies)), fallback_(std::move(fallback)) {}

    int full(const whisper_full_params& p, std::span<const float> pcm) override {
        FakeCall c;
        c.n = pcm.size();
        c.single_segment = p.single_segment;
        c.no_timestamps = p.no_timestamps;
        c.max_tokens = p.max_tokens;
        c.audio_ctx = p.audio_ctx;
        c.best_of = p.greedy.best_of;
        c.prompt = p.initial_prompt != nullptr ? p.initial_prompt : "";
        c.first = pcm.empty() ? 0.0f : pcm.front();
        calls_->push_back(c);
        FakeReply r = fallback_;
        if (!replies_.empty()) {
            r = std::move(replies_.front());
            replies_.pop_front();
        }
        if (r.during) r.during();
        if (clock_ != nullptr && r.delay.count() > 0) clock_->sleep_for(r.delay);
        if (r.throws) throw std::runtime_error("decoder blew up");
        texts_.clear();
        for (auto& s : r.segments) texts_.push_back(std::move(s));
        return r.code;
    }
    int n_segments() override { return static_cast<int>(texts_.size()); }
    const char* segment_text(int i) override {
        const auto& t = texts_.at(static_cast<std::size_t>(i));
        return t ? t->c_str() : nullptr;
    }

    const std::vector<FakeCall>& calls() const { return *calls_; }
    // Outlives the decoder, which the loop destroys when it ends.
    std::shared_ptr<std::vector<FakeCall>> call_log() const { return calls_; }

private:
    std::shared_ptr<std::vector<FakeCall>> calls_ = std::make_shared<std::vector<FakeCall>>();
    listen::Clock* clock_;
    std::deque<FakeReply> replies_;
    FakeReply fallback_;
    std::vector<std::optional<std::string>> texts_;
};

// whisper.cpp is built without the thread sanitizer, and under it the
// library's decode takes minutes; threaded tests then use a decoder that
// answers what the tiny model answers.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

inline whisper::DecoderFactory amen_decoder_factory() {
    return [](const std::shared_ptr<whisper::WhisperModel>&) -> std::unique_ptr<whisper::WhisperDecoder> {
        return std::make_unique<FakeDecoder>(nullptr, std::deque<FakeReply>{}, says({std::string(" amen")}));
    };
}

}  // namespace kelvara::testing
