/*
 * Integer samples become floats, interleaved channels become one, and other rates become 16 kHz,
 * each step in its own function that returns a new buffer. They share no state, so an input span
 * need only stay valid for the call.
 */
#include "lib/audio/resample.hpp"

#include <algorithm>
#include <cmath>

#include "lib/sample_rate.hpp"

namespace kelvara::audio {

std::vector<float> downmix_to_mono(std::span<const float> block, std::uint16_t channels) {
    if (channels <= 1) return {block.begin(), block.end()};
    const std::size_t c = channels;
    const std::size_t frames = block.size() / c;

    std::vector<float> energy(c, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = block.data() + f * c;
        for (std::size_t k = 0; k < c; ++k) energy[k] += frame[k] * frame[k];
    }
    float peak = 0.0f;
    for (float e : energy) {
        if (e > peak) peak = e;  // false for NaN, so NaN energies never become the peak
    }
    std::vector<std::size_t> kept;
    kept.reserve(c);
    // Energy is squared amplitude, so a ratio of 0.01 drops channels below a tenth of the loudest
    // one's level. Energies of 4.0 and 0.03 give a floor of 0.04: only the first is kept, and the
    // mean divides by 1.
    const float floor = kKeepChannelRatio * peak;
    for (std::size_t k = 0; k < c; ++k) {
        // If every energy is NaN, peak stays 0; the comparison alone would then keep no channel.
        if (peak == 0.0f || energy[k] >= floor) kept.push_back(k);
    }
    // Never empty: the loudest channel always passes, and with no peak all do.
    const float count = static_cast<float>(kept.size());

    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = block.data() + f * c;
        float sum = 0.0f;
        for (std::size_t k : kept) sum += frame[k];
        out[f] = sum / count;
    }
    return out;
}

std::vector<float> resample_to_16k(std::span<const float> x, std::uint32_t rate) {
    if (rate == kSampleRate) return {x.begin(), x.end()};
    if (rate == 0) return {};
    const std::size_t m = x.size();
    // An empty block must leave here, since m - 1 would wrap around.
    if (m == 0) return {};
    const float ratio = static_cast<float>(kSampleRate) / static_cast<float>(rate);
    const auto len = static_cast<std::size_t>(static_cast<float>(m) * ratio);
    std::vector<float> out(len);
    const std::size_t last = m - 1;
    for (std::size_t i = 0; i < len; ++i) {
        const float pos = static_cast<float>(i) / ratio;
        // pos stays below m in exact arithmetic; clamp both ends against
        // float rounding at the last sample.
        const std::size_t i0 = std::min(static_cast<std::size_t>(pos), last);
        // Past the last sample both indexes meet and its value is held: {0, 1} at 8000 Hz is read
        // at 0, 0.5, 1, 1.5 and gives 0, 0.5, 1, 1.
        const std::size_t i1 = std::min(i0 + 1, last);
        const float f = pos - static_cast<float>(i0);
        out[i] = (1.0f - f) * x[i0] + f * x[i1];
    }
    return out;
}

float rms(std::span<const float> block) noexcept {
    if (block.empty()) return 0.0f;
    float sum = 0.0f;
    for (float v : block) sum += v * v;
    return std::sqrt(sum / static_cast<float>(block.size()));
}

std::vector<float> i16_to_float(std::span<const std::int16_t> block) {
    std::vector<float> out(block.size());
    constexpr float kScale = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < block.size(); ++i) out[i] = static_cast<float>(block[i]) * kScale;
    return out;
}

std::vector<float> u16_to_float(std::span<const std::uint16_t> block) {
    std::vector<float> out(block.size());
    constexpr float kScale = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The signed subtraction centres the range: 0 maps to -1.0, 32768 to 0 and 65535 to just
        // under 1.0.
        out[i] = static_cast<float>(static_cast<std::int32_t>(block[i]) - 32768) * kScale;
    }
    return out;
}

}  // namespace kelvara::audio
