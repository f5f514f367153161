// The sessions folder and the files of one session folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace kelvara::session {

namespace session_file {
inline constexpr std::string_view kAudio = "audio.wav";
// A recording made by this application on another system; never written here.
inline constexpr std::string_view kAudioM4a = "audio.m4a";
inline constexpr std::string_view kTranscriptLines = "transcript.jsonl";
inline constexpr std::string_view kSlideLines = "slides.jsonl";
inline constexpr std::string_view kTranscriptText = "transcript.txt";
inline constexpr std::string_view kSessionInfo = "session.json";
inline constexpr std::string_view kSummary = "summary.md";
inline constexpr std::string_view kVerses = "verses.md";
}  // namespace session_file

inline constexpr std::uint32_t kWavHeaderBytes = 44;
// The largest sample count whose RIFF size (36 + 2n) still fits the header's
// 32-bit fields: about 37 hours at 16 kHz. Audio beyond it is not recorded.
inline constexpr std::uint32_t kMaxWavSamples = (0xFFFFFFFFu - 36u) / 2u;

// "sessions" in the data folder, or none when the data folder is unknown.
// Creates nothing.
std::optional<std::filesystem::path> sessions_dir();

// Keeps ASCII letters, digits, "-" and "_" (at most 64 of them); "session"
// when nothing is kept.
std::string session_folder_name(std::string_view name);

// The canonical path of `folder` when it is a directory directly inside the
// (canonical) sessions folder; none otherwise, also when either cannot be
// resolved.
std::optional<std::filesystem::path> resolve_session_folder(const std::filesystem::path& sessions,
                                                            const std::filesystem::path& folder);

// The 44-byte header of a 16 kHz mono 16-bit PCM file holding n samples.
std::string wav_header(std::uint32_t n);
// Writes it at byte 0 of `fd` without moving the file position.
Status write_wav_header(int fd, std::uint32_t n);

// Rewrites "transcript.txt" from "transcript.jsonl": one "[hh:mm:ss] text"
// line per parsable line. Success without writing when the lines file cannot
// be opened; an error (nothing written) when it is not valid UTF-8.
Status write_transcript_txt(const std::filesystem::path& folder);

// Seconds rounded to two decimals, half away from zero (12.125 -> 12.13).
double round_centi(double seconds) noexcept;

// Compact JSON with sorted keys and raw UTF-8 (invalid sequences replaced).
std::string session_json_text(const nlohmann::json& value);

// The system's text for an error number.
std::string system_error_text(int err);

}  // namespace kelvara::session
