// The recognizer thread of a Whisper run: ten times a second it measures the
// newest half second of the shared buffer, steps the segmenter, transcribes
// each finished segment and each interim window, and sends the heartbeat,
// level, health and transcript events; final texts go to the session recording.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/ipc.hpp"
#include "lib/listen/clock.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/sample_rate.hpp"
#include "lib/whisper/segmenter.hpp"
#include "lib/whisper/transcribe.hpp"

namespace kelvara::whisper {

namespace whisper_status {
inline constexpr std::string_view kCouldNotStart = "Could not start the speech model.";
inline constexpr std::string_view kRecovered = "Recovered from an internal audio error; still listening.";
}  // namespace whisper_status

// A level is measured once the buffer holds a second; it covers the newest half second.
inline constexpr std::size_t kLevelMinBuffered = kSampleRate;
inline constexpr std::size_t kLevelWindow = 8000;

struct WhisperLoopDeps {
    DecoderFactory make_decoder = make_whisper_decoder;
    listen::Clock* clock = nullptr;  // the steady clock when null
    // Where final texts go (the session recording).
    std::function<void(std::uint64_t position, std::string text)> record;  // record_transcript when empty
};

void whisper_loop(HostServices& host, std::shared_ptr<listen::ListenState> state, SegmenterConfig config,
                  std::uint64_t generation, WhisperLoopDeps deps = {});

// The samples of [from, to) still in the buffer: from the oldest one held
// when the start has already left it. Takes the `samples` lock.
std::vector<float> copy_segment(listen::ListenState& state, std::uint64_t from, std::uint64_t to);

}  // namespace kelvara::whisper
