// The single entry of sound: one capture thread per listening run opens the
// chosen input and keeps its stream alive; the stream's callback turns every
// block into 16 kHz mono, stores it in the shared buffer and feeds the session
// recording.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/audio/audio_host.hpp"
#include "lib/ipc.hpp"
#include "lib/listen/clock.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/sample_rate.hpp"

namespace kelvara::audio {

namespace capture_text {
inline constexpr std::string_view kNoDevice = "No input device found.";
inline constexpr std::string_view kConfigError = "Config error: ";      // + the library's text
inline constexpr std::string_view kUnsupportedFormat = "Unsupported sample format.";
inline constexpr std::string_view kCaptureError = "Capture error: ";    // + the library's text
inline constexpr std::string_view kCouldNotStart = "Could not start capture.";
inline constexpr std::string_view kCapturingFrom = "Capturing from ";   // + the display name
// "No sound from {}. Allow Kelvara in ..." around the display name.
inline constexpr std::string_view kNoSoundHead = "No sound from ";
inline constexpr std::string_view kNoSoundTail =
    ". Allow Kelvara in System Settings > Privacy & Security > Microphone, then press Listen again.";
// Display name of a device whose name cannot be read.
inline constexpr std::string_view kUnnamedDevice = "input";
}  // namespace capture_text

inline constexpr std::chrono::milliseconds kCaptureCycle{100};
inline constexpr std::chrono::seconds kNoSoundWarnAfter{3};

// What a run's stream callback works with.
struct CaptureContext {
    std::shared_ptr<std::atomic<bool>> got_sound;  // set at the first non-zero value of the run
    std::shared_ptr<listen::ListenState> state;
    std::uint16_t channels = 1;
    std::uint32_t rate = kSampleRate;
};

// One interleaved device block (frames × channels values), already in float.
void on_audio_block(std::span<const float> block, CaptureContext& ctx);

// Converts a block in the stream's format and hands it to on_audio_block.
void on_raw_block(const RawBlock& block, CaptureContext& ctx);

// The body of a run's capture thread: `device` names the input (absent or
// empty: the default input); every status line goes out as "listen-status".
// Returns when the run `generation` is no longer current, or after the
// message of a step that failed (the run flag is left as it is).
void capture_thread(HostServices& host, AudioHost& audio, std::optional<std::string> device,
                    std::shared_ptr<listen::ListenState> state, std::uint64_t generation,
                    listen::Clock& clock = listen::steady_clock_seam());

// The names of the input devices that offer an input configuration, in the
// host's order; devices without a readable name are left out; empty when the
// list cannot be read.
std::vector<std::string> list_audio_inputs(AudioHost& audio);

}  // namespace kelvara::audio
