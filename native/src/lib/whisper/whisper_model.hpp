// A loaded Whisper model and the checks a model file passes before the
// library sees it: whisper.cpp trusts the file's own counts and sizes, so a
// truncated or damaged file is undefined behaviour (or an abort) inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

struct whisper_context;

namespace kelvara::whisper {

inline constexpr std::string_view kWhisperLoadFailedText = "Failed to create a new whisper context.";

// Owns one whisper.cpp context (the model weights). Shared: the cache in
// ListenState and every decoding thread that uses it hold a handle.
struct WhisperModel {
    explicit WhisperModel(whisper_context* c) noexcept : ctx(c) {}
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;
    ~WhisperModel();

    whisper_context* ctx;
};

// What a complete ggml Whisper file declares about itself.
struct WhisperFileFacts {
    std::uint64_t size = 0;
    std::int32_t n_vocab = 0;
    std::int32_t n_audio_layer = 0;
    std::int32_t n_text_layer = 0;
    std::int32_t n_state = 0;
    std::uint32_t tensors = 0;
};

// Walks the whole file: header, mel filters, vocabulary and every tensor
// record, checking each count and type against what the library accepts and
// that the tensors end exactly at the end of the file. The error says what is
// wrong. When `sha1_hex` is given the file's SHA-1 must match it too.
Result<WhisperFileFacts> check_whisper_model_file(const std::filesystem::path& path,
                                                  std::optional<std::string_view> sha1_hex = std::nullopt);

// The SHA-1 that the model repository publishes for a model id (from the
// whisper.cpp release we build against), or none for ids it does not list.
std::optional<std::string_view> published_whisper_sha1(std::string_view id);

// SHA-1 of a file as lower-case hex, or the system's error text.
Result<std::string> file_sha1_hex(const std::filesystem::path& path);

// whisper_init_from_file_with_params_no_state with the GPU, flash attention
// and DTW timestamps off. The error is "Failed to create a new whisper context.".
Result<std::shared_ptr<WhisperModel>> load_whisper_model(const std::filesystem::path& path);

// Routes whisper.cpp's and ggml's own console output away (once per process):
// the application's log is ours, and the library's chatter would flood stderr.
void quiet_whisper_logging();

}  // namespace kelvara::whisper
