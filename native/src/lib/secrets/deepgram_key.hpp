// The Deepgram key: "deepgram.key" in the data folder, holding only the key's
// protected value (a plain key left by an earlier version is still read, and
// protected at the next save). Read afresh on every use; never logged, never
// answered to the pages.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::secrets {

inline constexpr std::string_view kDeepgramKeyFile = "deepgram.key";
inline constexpr std::string_view kBadDeepgramKeyText = "That does not look like a Deepgram API key.";
inline constexpr std::size_t kDeepgramKeyMaxChars = 200;

// The key file's path; creates the data folder (with its parents) first.
Result<std::filesystem::path> deepgram_key_path();

// The stored key, trimmed; none when there is no key or it cannot be read or
// opened. This is what the listening start hands the Deepgram client.
std::optional<SecretText> load_deepgram_key();

// Whether load_deepgram_key gives a key.
bool has_deepgram_key();

// Stores `key` trimmed of Unicode white space, in protected form; the empty
// text (after trimming) removes the stored key. A key that is not 1 to 200
// ASCII letters and digits fails with kBadDeepgramKeyText and leaves the file
// as it was. No error text holds any part of the key.
Status set_deepgram_key(std::string_view key);

// The rows has_deepgram_key and set_deepgram_key.
void register_deepgram_key_commands(CommandTable& table);

}  // namespace kelvara::secrets
