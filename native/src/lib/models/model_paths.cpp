/*
 * Turns model ids into names on disk and tells whether a Nemotron folder is complete. Nemotron ids
 * are looked up in a fixed table, while Whisper ids go into the file name as given, so callers
 * have to pass them through is_plain_model_id first. The folder check searches the disk anew on
 * each call and keeps no state.
 */
#include "lib/models/model_paths.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "lib/data_dir.hpp"

namespace kelvara::models {

namespace fs = std::filesystem;

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNemotronFolders = {{
    {kNemotron160, "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-160ms-int8-2026-06-11"},
    {kNemotron560, "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11"},
}};

// The error_code form makes a missing or unreadable path count as false instead of throwing.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}
}  // namespace

bool is_plain_model_id(std::string_view id) noexcept {
    // With no separator in the allowed set and no leading dot, "..", "../a" and ".hidden" fail,
    // while "a..b" passes.
    if (id.empty() || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

fs::path models_dir() {
    auto data = app_data_dir();
    return data.ok() ? data.value() / kModelsFolder : fs::path(kModelsFolder);
}

fs::path whisper_model_file(const fs::path& folder, std::string_view id) {
    return folder / ("ggml-" + std::string(id) + ".bin");
}

fs::path whisper_part_file(const fs::path& folder, std::string_view id) {
    return folder / ("ggml-" + std::string(id) + ".part");
}

fs::path model_path(std::string_view id) {
    const fs::path folder = models_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    return whisper_model_file(folder, id);
}

std::optional<std::string_view> nemotron_model_folder(std::string_view id) {
    for (const auto& [model, folder] : kNemotronFolders) {
        if (model == id) return folder;
    }
    return std::nullopt;
}

std::optional<std::string> find_model_file(const fs::path& folder, std::string_view part) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error midway ends the listing, and the names gathered so far are still used.
        if (ec) break;
        // Names are bytes here; compared and sorted as bytes.
        const std::string name = it->path().filename().string();
        if (name.starts_with(part) && name.ends_with(".onnx")) names.push_back(name);
    }
    if (names.empty()) return std::nullopt;
    // Folder listings come in no fixed order; sorting makes the choice repeatable, with
    // "encoder.int8.onnx" ahead of "encoder.onnx".
    std::sort(names.begin(), names.end());
    return (folder / names.front()).string();
}

bool nemotron_model_files_ok(const fs::path& folder) {
    for (std::string_view part : {"encoder", "decoder", "joiner"}) {
        if (!find_model_file(folder, part)) return false;
    }
    return is_file(folder / "tokens.txt") && is_file(folder / "bpe.vocab");
}

}  // namespace kelvara::models
