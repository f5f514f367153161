#include "lib/whisper/segmenter.hpp"

#include <algorithm>

namespace kelvara::whisper {

namespace {
// a − b, or 0 when b is larger: positions never run backwards in practice,
// but an unsigned wrap here would open or close segments at random.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }
}  // namespace

SegmentDecision SpeechSegmenter::push_level(float x, std::uint64_t now) {
    using namespace segmenter;
    // A step that comes late (the loop stalled under load) may be the first
    // to hear speech that began anywhere since the step before it: a segment
    // then opens as if this step had come on time, so the start of the
    // speech is not cut off. On time this is `now` itself.
    const std::uint64_t on_time = stepped_ ? std::min(now, prev_now_ + kStep) : now;
    stepped_ = true;
    prev_now_ = now;
    // The floor follows quiet levels; the limit uses the floor before this step.
    if (x < floor_) {
        floor_ = x;
    } else if (x <= std::max(3.0f * floor_, kMinSpeechLevel)) {
        floor_ = kFloorKeep * floor_ + kFloorTake * x;
    }
    const float thr = std::max(3.0f * floor_, kMinSpeechLevel);

    history_.emplace_back(now, x);
    while (!history_.empty() && history_.front().first + kHistory < now) history_.pop_front();

    if (x > thr) {
        last_loud_ = now;
        if (!in_speech_) {
            in_speech_ = true;
            start_ = minus(on_time, kPreRoll);
            last_partial_ = start_;
        }
        if (minus(now, start_) >= cfg_.max_length) {
            const std::uint64_t h = start_ + kMinInterim;
            const std::pair<std::uint64_t, float>* quietest = nullptr;
            for (const auto& entry : history_) {
                if (entry.first >= h && (quietest == nullptr || entry.second < quietest->second)) quietest = &entry;
            }
            std::uint64_t cut = quietest != nullptr ? minus(quietest->first, kCutBack) : now;
            cut = std::max(cut, h);
            const SegmentDecision d{SegmentDecision::Kind::Final, start_, cut, start_};
            start_ = cut;
            last_partial_ = cut;
            return d;
        }
        return interim_check(now);
    }

    if (!in_speech_) return {};
    if (minus(now, last_loud_) >= cfg_.silence_end) {
        in_speech_ = false;
        if (minus(now, start_) >= kMinFinal) return {SegmentDecision::Kind::Final, start_, now, start_};
        return {};
    }
    return interim_check(now);
}

SegmentDecision SpeechSegmenter::interim_check(std::uint64_t now) {
    if (minus(now, start_) >= segmenter::kMinInterim && cfg_.partials &&
        minus(now, last_partial_) >= cfg_.partial_every) {
        last_partial_ = now;
        return {SegmentDecision::Kind::Interim, std::max(start_, minus(now, cfg_.partial_window)), now, start_};
    }
    return {};
}

}  // namespace kelvara::whisper
