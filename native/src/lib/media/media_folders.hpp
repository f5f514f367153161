// The five folders of the media library, fixed, in their order.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"

namespace kelvara::media {

struct MediaFolder {
    std::string_view id;
    std::string_view name;
    std::string_view kind;  // "video" or "audio"
};

inline constexpr std::array<MediaFolder, 5> kMediaFolders = {{
    {"general-video", "General video", "video"},
    {"song-video", "Song video (no lyrics)", "video"},
    {"song-audio", "Song audio", "audio"},
    {"instrumental-audio", "Instrumental audio", "audio"},
    {"instrumental-lyrics", "Instrumental with lyrics", "video"},
}};

// True for exactly the five ids above (the media commands refuse any other
// with "unknown folder").
bool is_media_folder_id(std::string_view id) noexcept;

// Keys id, name, kind, in that order.
void to_json(nlohmann::ordered_json& j, const MediaFolder& f);

// Registers media_folders.
void register_media_folder_commands(CommandTable& table);

}  // namespace kelvara::media
