// The small files that hold protected keys in the data folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "lib/result.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::secrets {

// A key file is never this large; a larger one is not read at all.
inline constexpr std::size_t kKeyFileCap = 64 * 1024;

// The whole file, or none when it is missing, unreadable or larger than `cap`.
std::optional<SecretText> read_key_file(const std::filesystem::path& path, std::size_t cap = kKeyFileCap);

// Writes `content` as the new file (fileops::replace_file), readable by the
// user only. The error is the system's text.
Status write_key_file(const std::filesystem::path& path, std::string_view content);

// Deletes the file; a file that is not there is no failure.
Status remove_key_file(const std::filesystem::path& path);

}  // namespace kelvara::secrets
