// The page commands of the YouTube tools: install_ytdlp, media_tools,
// youtube_search, youtube_preview_url and youtube_download.
#pragma once

#include <memory>

#include "lib/commands.hpp"
#include "lib/youtube/config.hpp"

namespace kelvara::youtube {

// Adds the rows; every body reads `config` (the program passes the defaults).
void register_youtube_commands(CommandTable& table, std::shared_ptr<const Config> config);

}  // namespace kelvara::youtube
