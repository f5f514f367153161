// The events that listening sends to every window, and their payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "generated/events.hpp"  // the event names (event::kTranscript, ...)
#include "lib/ipc.hpp"

namespace kelvara::listen {

// Cadences shared by the recognizer loops.
inline constexpr std::int64_t kCycleMs = 100;           // Whisper, Nemotron, capture
inline constexpr std::int64_t kDeepgramCycleMs = 50;
inline constexpr std::int64_t kAliveEveryMs = 1000;     // at least this long between heartbeats
inline constexpr std::int64_t kLevelAfterMs = 300;      // strictly more than this between levels

struct TranscriptPayload {
    std::string text;
    std::uint64_t ms = 0;
    std::uint64_t seg = 0;
};

struct SttHealth {
    float lag_s = 0.0f;                // null in JSON when not finite
    std::uint64_t ms = 0;
    std::optional<std::string> error;  // null when healthy
};

// A 32-bit float as a JSON number written in its own shortest form (0.1f is
// 0.1, not 0.10000000149011612), or null when it is not finite.
nlohmann::ordered_json f32_json(float v);

void to_json(nlohmann::ordered_json& j, const TranscriptPayload& p);  // text, ms, seg
void to_json(nlohmann::ordered_json& j, const SttHealth& h);          // lag_s, ms, error

// Senders, one per event kind with a payload of its own.
void emit_transcript(HostServices& host, const TranscriptPayload& p);
void emit_transcript_partial(HostServices& host, const TranscriptPayload& p);
void emit_stt_health(HostServices& host, const SttHealth& h);
void emit_stt_alive(HostServices& host);
void emit_level(HostServices& host, float level);
void emit_listen_status(HostServices& host, std::string_view text);

}  // namespace kelvara::listen
