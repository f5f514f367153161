// The media library's page commands: list, import (copy in), rename and
// delete entries. They run on the ordered worker, off the window thread, so a
// long copy never holds the console up.
#pragma once

#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "lib/media/media_index.hpp"
#include "lib/result.hpp"

namespace kelvara::media {

// Longest title `rename_media` keeps, in Unicode scalar values (after trimming).
inline constexpr std::size_t kMaxTitle = 200;

// The kind an imported file's (lower-case) extension gives, or "" when the
// extension is not accepted.
std::string_view import_kind(std::string_view lower_ext) noexcept;

Result<std::vector<MediaItem>> list_media();
Result<std::vector<MediaItem>> import_media(const std::vector<std::string>& paths, const std::string& folder);
Result<std::vector<MediaItem>> rename_media(const std::string& id, const std::string& title);
Result<std::vector<MediaItem>> delete_media(const std::string& id);

// Adds the rows of list_media, import_media, rename_media and delete_media.
void register_media_commands(CommandTable& table);

}  // namespace kelvara::media
