// The one audio rate inside the program: capture resamples to it, the
// recognisers take it, the session recordings are written at it.
#pragma once

#include <cstdint>

namespace kelvara {

inline constexpr std::uint32_t kSampleRate = 16000;  // samples per second, mono

}  // namespace kelvara
