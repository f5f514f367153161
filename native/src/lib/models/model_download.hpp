// Making a speech model ready on request: the Whisper ggml files and the
// Nemotron model folders are downloaded (and unpacked) on a thread of their
// own, with "model-progress" events while it works and "model-ready" when the
// model is there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/ipc.hpp"
#include "lib/listen/clock.hpp"
#include "lib/result.hpp"

namespace kelvara::models {

namespace model_text {
inline constexpr std::string_view kUnknownModel = "unknown model";
inline constexpr std::string_view kCannotWrite = "cannot write model file";
inline constexpr std::string_view kDownloadFailed = "download failed";
inline constexpr std::string_view kUnpackFailed = "Could not unpack the Nemotron model: ";  // + the reason
inline constexpr std::string_view kFilesMissing =
    "Could not unpack the Nemotron model: files missing after unpacking.";
inline constexpr std::string_view kDeepgramNoKey = "deepgram (add the API key)";
inline constexpr std::string_view kArchiveDigestMismatch =
    "the archive's SHA-256 checksum does not match the pinned one";
}  // namespace model_text

// Whisper files are read in pieces of at most 64 KiB and reported once per
// 4 MiB; Nemotron archives in pieces of 1 MiB and reported at most every 500 ms.
inline constexpr std::size_t kWhisperPiece = 65536;
inline constexpr std::uint64_t kWhisperProgressEvery = 4194304;
inline constexpr std::size_t kNemotronPiece = 1048576;
inline constexpr std::chrono::milliseconds kNemotronProgressAfter{500};

// Where models come from. The bases end with "/".
struct ModelSources {
    std::string whisper_base = "https://huggingface.co/ggerganov/whisper.cpp/";
    std::string nemotron_base = "https://github.com/k2-fsa/sherpa-onnx/";
    std::optional<std::filesystem::path> ca_file;  // tests: trust only this certificate
};

struct ModelDeps {
    ModelSources sources;
    std::filesystem::path models;                  // models_dir() when empty
    std::function<bool()> has_deepgram_key;        // the key store's answer
    listen::Clock* clock = nullptr;                // the steady clock when null
    // The SHA-256 a Nemotron archive must have, by its folder name (lower-case
    // hex); pinned_nemotron_sha256 when empty.
    std::function<std::optional<std::string>(std::string_view folder)> nemotron_sha256;
};

// The pinned SHA-256 of the release archive of a Nemotron model folder, or
// none when none is pinned for it (then the archive is unpacked unchecked,
// with a warning in the log).
std::optional<std::string_view> pinned_nemotron_sha256(std::string_view folder);

// Payloads of "model-progress".
nlohmann::ordered_json progress_downloading(std::string_view id);
nlohmann::ordered_json progress_bytes(std::uint64_t loaded, std::uint64_t total);
nlohmann::ordered_json progress_unpacking();
nlohmann::ordered_json progress_error(std::string_view error);

// The command: "deepgram" answers at once; a Nemotron id or any other plain
// name starts a download thread (a second request for a model that is still
// downloading is ignored); any other id fails with "unknown model".
Status ensure_model(HostServices& host, std::string_view id, const ModelDeps& deps);

// {"nemotron": true}.
nlohmann::ordered_json speech_engines();

// The bodies of the download threads (run on the caller's thread here).
void whisper_model_download(HostServices& host, std::string id, const ModelDeps& deps);
void nemotron_model_thread(HostServices& host, std::string id, const ModelDeps& deps);
// Makes the Nemotron folder ready in `models`: the folder's path, or the reason it failed.
Result<std::filesystem::path> download_nemotron_model(HostServices& host, std::string_view id,
                                                      const std::filesystem::path& models, const ModelDeps& deps);

// Unpacks a bzip2-compressed tar archive into `dest`: regular files and
// folders only; absolute paths, ".." and links are skipped; times kept,
// permissions and attributes not. The error is libarchive's text.
Status unpack_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Waits until no download thread is running; false on timeout. For tests
// and an orderly shutdown.
bool wait_for_model_downloads(std::chrono::milliseconds timeout);

// Adds the rows of ensure_model and speech_engines.
void register_model_commands(CommandTable& table);

}  // namespace kelvara::models
