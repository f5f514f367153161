// The commands that start and stop a listening run: make the chosen engine
// ready (the Whisper model loaded once and cached), empty the buffer, start
// the run's generation, the session recording, the capture thread and the
// recognizer thread; and stop it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/audio/audio_host.hpp"
#include "lib/commands.hpp"
#include "lib/ipc.hpp"
#include "lib/deepgram/stream.hpp"
#include "lib/listen/clock.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/nemotron/recognizer.hpp"
#include "lib/nemotron/stream.hpp"
#include "lib/result.hpp"
#include "lib/whisper/transcribe.hpp"
#include "lib/whisper/whisper_model.hpp"

namespace kelvara::listen {

namespace listen_text {
inline constexpr std::string_view kAlready = "already";
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kNotDownloaded = "Model not downloaded yet. Click Load model first.";
inline constexpr std::string_view kBadModelPath = "bad model path";
inline constexpr std::string_view kNoRecording = "Listening, but could not record the session: ";  // + the reason
inline constexpr std::string_view kCannotStart = "Could not start listening: ";                   // + the reason
inline constexpr std::string_view kNoDeepgramKey = "Add your Deepgram API key in Settings first.";
}  // namespace listen_text

struct ListeningDeps {
    audio::AudioHost* audio = nullptr;  // the system's audio host when null
    Clock* clock = nullptr;             // the steady clock when null
    // Loads a model file (whisper.cpp when empty).
    std::function<Result<std::shared_ptr<whisper::WhisperModel>>(const std::filesystem::path&)> load_whisper;
    whisper::DecoderFactory make_decoder;  // whisper.cpp's decoding state when empty
    // The Whisper model file for an id (model_path when empty).
    std::function<std::filesystem::path(std::string_view)> model_path;
    // Builds the Nemotron recognizer for a model folder (sherpa-onnx when empty).
    std::function<Result<std::shared_ptr<nemotron::StreamingRecognizer>>(const std::filesystem::path&)> load_nemotron;
    // The stored Deepgram key (load_deepgram_key when empty).
    std::function<std::optional<secrets::SecretText>()> deepgram_key;
    // Where the Deepgram client connects (the service when none; tests only).
    std::optional<deepgram::Endpoint> deepgram_endpoint;
    // Where a streaming run's final text goes (the session recording when empty).
    std::function<void(std::uint64_t position, std::string text)> record;
    // The sessions folder (the data folder's when empty; none: no recording).
    std::function<std::optional<std::filesystem::path>()> sessions_dir;
};

struct StartListening {
    std::optional<std::string> device;
    std::string model;
    std::optional<std::string> session_name;
    std::optional<std::string> continue_session;
};

// "already", "started", or the error text; on an error nothing has changed.
Result<std::string> start_listening(HostServices& host, const std::shared_ptr<ListenState>& state,
                                    const StartListening& request, const ListeningDeps& deps = {});

// Ends the run (running cleared, generation advanced, recording finished with
// `summary`); answers the session folder as text, or none. Never waits for
// the run's threads.
std::optional<std::string> stop_listening(ListenState& state, std::optional<std::string> summary);

// Starts (or continues) the session recording at sample position `base`;
// reports "session-dir", or the "listen-status" line when it cannot.
void begin_session_recording(HostServices& host, std::uint64_t base, std::string_view session_name,
                             const std::optional<std::string>& continue_session, const ListeningDeps& deps = {});

// Waits until every capture and recognizer thread started here has ended;
// false on timeout. For tests and an orderly shutdown.
bool wait_for_listening_threads(std::chrono::milliseconds timeout);

// Adds the rows of start_listening and stop_listening, and of the model
// commands (ensure_model, speech_engines).
void register_listening_commands(CommandTable& table, audio::AudioHost& audio);

}  // namespace kelvara::listen
