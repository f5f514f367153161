// Turning a device block into 16 kHz mono 32-bit float audio. All arithmetic
// is in 32-bit float, and every block is handled on its own: no phase and no
// remainder is carried from one block to the next.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvara::audio {

// A channel is kept in the mix when its energy is at least this share of the
// loudest channel's, so a dead second input does not halve the signal.
inline constexpr float kKeepChannelRatio = 0.01f;

// Interleaved block of `channels` channels to one channel. Values after the
// last whole frame are dropped; one channel or none passes through unchanged.
std::vector<float> downmix_to_mono(std::span<const float> block, std::uint16_t channels);

// Linear interpolation from `rate` Hz to 16 kHz: ⌊m·(16000/rate)⌋ samples.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate);

// √(Σx²/n), summed in order in 32-bit float; 0 for an empty block.
float rms(std::span<const float> block) noexcept;

// Device sample formats to float: x·2⁻¹⁵ and (x − 32768)·2⁻¹⁵.
std::vector<float> i16_to_float(std::span<const std::int16_t> block);
std::vector<float> u16_to_float(std::span<const std::uint16_t> block);

}  // namespace kelvara::audio
