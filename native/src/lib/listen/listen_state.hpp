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
#include <utility>
#include <vector>

#include "lib/listen/guarded.hpp"
#include "lib/sample_rate.hpp"

namespace kelvara::whisper {
// A loaded Whisper model, owned through shared handles whose deleter frees the
// library's context; an old thread may still hold one that has been replaced.
struct WhisperModel;
}  // namespace kelvara::whisper

namespace kelvara::listen {

// The buffer keeps the newest 60 s of 16 kHz audio.
inline constexpr std::size_t kBufferSamples = 960000;

// The newest `capacity` samples of a stream, in a ring: an append writes only
// the block (at most two copies), whatever the buffer holds, so the audio
// callback never moves the whole minute while the recogniser waits for the
// lock. Index 0 is the oldest sample held, size() - 1 the newest.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity = kBufferSamples);

    // Adds the block after the newest sample; the oldest ones fall out once
    // the ring is full. A block longer than the ring leaves its tail.
    void append(std::span<const float> block) noexcept;
    void clear() noexcept { size_ = 0; }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    float operator[](std::size_t i) const noexcept { return data_[slot(i)]; }
    float front() const noexcept { return (*this)[0]; }
    float back() const noexcept { return (*this)[size_ - 1]; }

    // The held samples [first, last) as at most two contiguous pieces, oldest
    // first (the second is empty unless the range wraps). Requires
    // first <= last <= size().
    std::pair<std::span<const float>, std::span<const float>> pieces(std::size_t first,
                                                                     std::size_t last) const noexcept;
    // The held samples [first, last) as one copy.
    std::vector<float> copy(std::size_t first, std::size_t last) const;
    // Everything held, oldest first.
    std::vector<float> to_vector() const { return copy(0, size_); }

private:
    std::size_t slot(std::size_t i) const noexcept {
        const std::size_t s = start_ + i;
        return s >= capacity_ ? s - capacity_ : s;
    }

    std::size_t capacity_;
    // Not value-initialised: a fresh state costs address space, not memory,
    // until audio arrives.
    std::unique_ptr<float[]> data_;
    std::size_t start_ = 0;  // slot of the oldest sample
    std::size_t size_ = 0;
};

struct ListenState {
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> generation{0};
    // 16 kHz mono audio, at most kBufferSamples, the newest last.
    Guarded<SampleRing> samples;
    // Samples ever appended; advanced while `samples` is locked. Never reset.
    std::atomic<std::uint64_t> received{0};
    Guarded<float> input_level{0.0f};
    Guarded<float> noise_floor{0.002f};
    Guarded<std::shared_ptr<whisper::WhisperModel>> whisper_context;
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

}  // namespace kelvara::listen
