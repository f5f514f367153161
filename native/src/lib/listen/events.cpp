/*
 * Turns transcripts, recognizer health and input level into JSON and hands them to the host, which
 * emits them under their event names. Struct payloads get their shape from the to_json overloads,
 * while plain values are converted in the sender. Both the lag and the level go through f32_json,
 * so a float is written the same way in either event.
 */
#include "lib/listen/events.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelvara::listen {

nlohmann::ordered_json f32_json(float v) {
    if (!std::isfinite(v)) return nullptr;
    // The shortest text that reads back as this float, read as a double: the
    // JSON writer then prints that same short text.
    char buf[32];
    // to_chars writes no terminator, so one byte is held back for the zero that strtod needs.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v);
    if (ec != std::errc()) return static_cast<double>(v);
    *end = '\0';
    return std::strtod(buf, nullptr);
}

void to_json(nlohmann::ordered_json& j, const TranscriptPayload& p) {
    j = nlohmann::ordered_json::object();
    j["text"] = p.text;
    j["ms"] = p.ms;
    j["seg"] = p.seg;
}

void to_json(nlohmann::ordered_json& j, const SttHealth& h) {
    j = nlohmann::ordered_json::object();
    j["lag_s"] = f32_json(h.lag_s);
    j["ms"] = h.ms;
    j["error"] = h.error ? nlohmann::ordered_json(*h.error) : nlohmann::ordered_json(nullptr);
}

void emit_transcript(HostServices& host, const TranscriptPayload& p) { host.emit(event::kTranscript, p); }

void emit_transcript_partial(HostServices& host, const TranscriptPayload& p) {
    host.emit(event::kTranscriptPartial, p);
}

void emit_stt_health(HostServices& host, const SttHealth& h) { host.emit(event::kSttHealth, h); }

// A heartbeat carries no data, so its payload is null.
void emit_stt_alive(HostServices& host) { host.emit(event::kSttAlive, nullptr); }

void emit_level(HostServices& host, float level) { host.emit(event::kLevel, f32_json(level)); }

void emit_listen_status(HostServices& host, std::string_view text) {
    host.emit(event::kListenStatus, std::string(text));
}

}  // namespace kelvara::listen
