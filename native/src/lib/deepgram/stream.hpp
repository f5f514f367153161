// The Deepgram engine: one thread per listening run that keeps a secure
// WebSocket to the streaming service, sends the new 16 kHz audio every 50 ms
// while someone speaks (after 10 s of quiet it asks the service to finish
// what it has and only keeps the connection alive), turns the service's
// results into partial and final transcripts, and reconnects by itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/deepgram/socket.hpp"
#include "lib/ipc.hpp"
#include "lib/listen/clock.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::deepgram {

namespace text {
inline constexpr std::string_view kOnline = "Listening with Deepgram (online).";
inline constexpr std::string_view kPaused = "Quiet: Deepgram paused (not billed). It resumes when someone speaks.";
inline constexpr std::string_view kNoReply = "no reply from Deepgram for 20 s";
inline constexpr std::string_view kIdle = "No one has spoken for 5 minutes.";
}  // namespace text

inline constexpr std::string_view kFinalize = R"({"type":"Finalize"})";
inline constexpr std::string_view kKeepAlive = R"({"type":"KeepAlive"})";
inline constexpr std::string_view kCloseStream = R"({"type":"CloseStream"})";

// "Deepgram: {}", with the error in place of {}.
std::string error_text(std::string_view error);
// "Deepgram: {}. Retrying… (or choose Nemotron in Settings)".
std::string retry_status(std::string_view error);
// "Deepgram connection lost ({}). Reconnecting…".
std::string lost_status(std::string_view reason);

struct DeepgramResult {
    std::string transcript;
    bool is_final = false;
    bool speech_final = false;
    friend bool operator==(const DeepgramResult&, const DeepgramResult&) = default;
};

// A "Results" message with a transcript string in its first alternative.
std::optional<DeepgramResult> parse_deepgram_result(const nlohmann::json& message);

// 16-bit signed little-endian PCM: clamped to -1..1, times 32767, truncated
// toward zero. NaN becomes 0.
std::vector<std::uint8_t> pcm16_le(std::span<const float> samples);

// Decides per cycle whether audio goes to the service: speech is a level
// above three times the adaptive noise floor (and above 0.0035).
class SpeechGate {
public:
    static constexpr std::uint64_t kWindow = 480000;     // 30 s
    static constexpr std::uint64_t kPauseAfter = 160000;  // 10 s
    static constexpr std::uint64_t kIdleAfter = 4800000;  // 5 min
    static constexpr std::uint64_t kResumeBack = 24000;   // 1.5 s
    static constexpr float kMinSpeech = 0.0035f;

    struct Answer {
        enum class Kind { None, Resume, Pause, Quiet, Idle };
        Kind kind = Kind::None;
        std::uint64_t resume_index = 0;  // Resume only
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    SpeechGate(std::uint64_t start, float initial_floor)
        : start_(start), last_speech_(start), initial_floor_(initial_floor), floor_(initial_floor) {}

    Answer update(float level, std::uint64_t w);
    float floor() const noexcept { return floor_; }
    bool speaking() const noexcept { return speaking_; }

private:
    std::deque<std::pair<std::uint64_t, float>> window_;
    std::uint64_t start_;
    std::uint64_t last_speech_;
    float initial_floor_;
    float floor_;
    bool speaking_ = true;
};

struct StreamDeps {
    listen::Clock* clock = nullptr;  // the steady clock when null
    // Where final text goes (the session recording when empty).
    std::function<void(std::uint64_t position, std::string text)> record;
    Endpoint endpoint;  // the service unless a test says otherwise
    ConnectLimits limits;  // each step of a connection attempt (real time)
};

// The engine thread of one run; ends at the first check after the run's
// generation is over, sending CloseStream first. Open text is dropped.
void deepgram_stream_thread(HostServices& host, std::shared_ptr<listen::ListenState> state, std::uint64_t generation,
                            secrets::SecretText key, StreamDeps deps = {});

}  // namespace kelvara::deepgram
