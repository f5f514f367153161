// The one object through which the commands, the audio callback and the
// listening threads cooperate: the run flag and generation, the 60-second
// 16 kHz buffer with its received-sample count (the time line on which every
// sample position is measured), the input level, the noise floor and the
// cached Whisper model.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/listen/guarded.hpp"

namespace kelvara {

inline constexpr std::uint32_t kSampleRate = 16000;
// The buffer keeps the newest 60 s of 16 kHz audio.
inline constexpr std::size_t kBufferSamples = 960000;

// A loaded Whisper model, owned through shared handles whose deleter frees the
// library's context; an old thread may still hold one that has been replaced.
struct WhisperModel;

struct ListenState {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> generation{0};
    // 16 kHz mono audio, at most kBufferSamples, the newest last.
    Guarded<std::vector<float>> samples;
    // Samples ever appended; advanced while `samples` is locked. Never reset.
    std::atomic<std::uint64_t> received{0};
    Guarded<float> input_level{0.0f};
    Guarded<float> noise_floor{0.002f};
    Guarded<std::shared_ptr<WhisperModel>> whisper_context;
    // The id of the model `whisper_context` was loaded from.
    Guarded<std::string> whisper_model;
};

std::shared_ptr<ListenState> new_listen_state();

// True while the run of generation `g` is the current one: the check at the
// top of every listening cycle.
inline bool run_is_current(const ListenState& s, std::uint64_t g) noexcept {
    return s.running.load() && s.generation.load() == g;
}

// Appends a 16 kHz block: keeps the newest kBufferSamples and adds the block's
// length to `received`, both under the `samples` lock.
void append_samples(ListenState& s, std::span<const float> block);

// Where the sample at `position` sits in a buffer of `length` samples when
// `received` samples have arrived; none when it was dropped or has not come.
inline std::optional<std::size_t> sample_index(std::uint64_t received, std::size_t length,
                                               std::uint64_t position) noexcept {
    const std::uint64_t first = received - length;
    if (position < first || position >= received) return std::nullopt;
    return static_cast<std::size_t>(position - first);
}

}  // namespace kelvara
