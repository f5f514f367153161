// The "models" folder of the data folder and where each speech model lives in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::models {

inline constexpr std::string_view kModelsFolder = "models";
inline constexpr std::string_view kNemotron160 = "nemotron-160";
inline constexpr std::string_view kNemotron560 = "nemotron-560";
inline constexpr std::string_view kDeepgramModel = "deepgram";

// ASCII letters, digits, ".", "-" and "_", not beginning with "." and not
// empty: an id that can only name a file inside the models folder.
bool is_plain_model_id(std::string_view id) noexcept;

// "models" in the data folder, or "models" in the current directory when the
// data folder cannot be determined. Creates nothing.
std::filesystem::path models_dir();

// "ggml-{id}.bin" in `folder`, and its download name "ggml-{id}.part".
std::filesystem::path whisper_model_file(const std::filesystem::path& folder, std::string_view id);
std::filesystem::path whisper_part_file(const std::filesystem::path& folder, std::string_view id);

// The Whisper model file for the id; creates the models folder when it is
// missing (a failure to create it is ignored here).
std::filesystem::path model_path(std::string_view id);

// The folder name of a Nemotron model id, or none for any other id.
std::optional<std::string_view> nemotron_model_folder(std::string_view id);

// The first file name in byte order in `folder` that starts with `part` and
// ends with ".onnx", joined to the folder; none when there is none or the
// folder cannot be listed.
std::optional<std::string> find_model_file(const std::filesystem::path& folder, std::string_view part);

// True when the folder holds the encoder, decoder and joiner models,
// "tokens.txt" and "bpe.vocab": everything the recognizer needs to load.
bool nemotron_model_files_ok(const std::filesystem::path& folder);

}  // namespace kelvara::models
