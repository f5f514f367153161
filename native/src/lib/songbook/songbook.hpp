// The songbook: a JSON file the church keeps with its songs. Importing checks
// it and keeps its exact bytes as "songbook.json" in the media folder, so it
// stays open from one start of the program to the next.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/result.hpp"

namespace kelvara::songbook {

inline constexpr std::string_view kNotSongbook = "This is not a songbook file.";
inline constexpr std::string_view kSongbookFormat = "kelvara-songbook";
inline constexpr std::string_view kSongbookFile = "songbook.json";

// Null when `text` is a songbook: one JSON value (no byte-order mark, only
// white space after it) that is an object with "format" exactly
// "kelvara-songbook" and "songs" an array. Otherwise kNotSongbook.
Status check_songbook_text(std::string_view text);

// Reads the file (it must be UTF-8: else the system's text), checks it, and
// stores its exact bytes as the new "songbook.json"; answers the text.
Result<std::string> import_songbook(const std::filesystem::path& path);

// The stored songbook's text, or "" when there is no readable copy; an error
// only when the media folder is not available.
Result<std::string> load_songbook();

void register_songbook_commands(CommandTable& table);

}  // namespace kelvara::songbook
