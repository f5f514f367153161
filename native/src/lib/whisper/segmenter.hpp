// Where speech segments begin and end, decided from one level per 100 ms
// step: an adaptive noise floor, segments that open half a second before the
// first loud step, close after 0.7 s of quiet or are cut at a quiet point once
// they reach 15 s, and interim windows of the open segment in between.
// Pure logic on sample positions of the received-samples time line.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "lib/sample_rate.hpp"

namespace kelvara::whisper {

struct SegmenterConfig {
    std::uint64_t partial_every = 8000;     // least distance between two interim windows
    std::uint64_t partial_window = 128000;  // longest interim window
    std::uint64_t silence_end = 11200;      // quiet after the last loud step that closes a segment
    std::uint64_t max_length = 240000;      // length at which an open segment is cut
    bool partials = true;
};

// The values every Whisper run uses.
inline constexpr SegmenterConfig kWhisperSegmenterConfig{};

namespace segmenter {
inline constexpr float kMinSpeechLevel = 0.0035f;   // a step is loud above max(3·floor, this)
inline constexpr float kFloorKeep = 0.999f;          // the floor moves 0.1 % toward quiet levels
inline constexpr float kFloorTake = 0.001f;
inline constexpr std::uint64_t kPreRoll = 8000;      // a segment opens half a second early
inline constexpr std::uint64_t kStep = 1600;         // one step on time (100 ms)
inline constexpr std::uint64_t kHistory = 48000;     // levels kept for choosing a cut (3 s)
inline constexpr std::uint64_t kCutBack = 4000;      // the cut is the middle of the quietest half second
inline constexpr std::uint64_t kMinInterim = kSampleRate;  // no interim before a segment is 1 s long
inline constexpr std::uint64_t kMinFinal = 8000;     // shorter segments are dropped
}  // namespace segmenter

struct SegmentDecision {
    enum class Kind : std::uint8_t { None, Interim, Final };
    Kind kind = Kind::None;
    std::uint64_t from = 0;  // first position
    std::uint64_t to = 0;    // end position, exclusive
    std::uint64_t id = 0;    // the position where the segment began (the events' `seg`)

    bool operator==(const SegmentDecision&) const = default;
};

class SpeechSegmenter {
public:
    SpeechSegmenter(SegmenterConfig config, float floor) : cfg_(config), floor_(floor) {}

    // One step: `level` is the RMS of the newest half second, `now` the
    // received-samples count at which it was measured.
    SegmentDecision push_level(float level, std::uint64_t now);

    float floor() const noexcept { return floor_; }
    bool in_speech() const noexcept { return in_speech_; }
    std::uint64_t start() const noexcept { return start_; }
    std::size_t history_size() const noexcept { return history_.size(); }

private:
    SegmentDecision interim_check(std::uint64_t now);

    SegmenterConfig cfg_;
    bool in_speech_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t last_loud_ = 0;
    std::uint64_t last_partial_ = 0;
    bool stepped_ = false;
    std::uint64_t prev_now_ = 0;  // position of the step before
    float floor_;
    std::deque<std::pair<std::uint64_t, float>> history_;
};

}  // namespace kelvara::whisper
