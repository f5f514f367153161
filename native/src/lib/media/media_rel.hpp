// Background references: "backgrounds/" followed by the name of one file in the
// data folder's backgrounds folder. This is the only way a background is named
// from outside that folder (service bundles, the pages), so the name rule is an
// allow-list that leaves no room for traversal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::media {

// The one folder a media reference may name.
inline constexpr std::string_view kBackgroundsFolder = "backgrounds";

// Longest file name a media reference may carry, in bytes.
inline constexpr std::size_t kMaxMediaFileName = 120;

struct MediaRel {
    std::string folder;  // always "backgrounds"
    std::string file;    // a name that passes is_media_file_name

    bool operator==(const MediaRel&) const = default;
};

// True for 1 to 120 bytes of ASCII letters, digits, '-', '.' and '_' that do
// not begin with '.' (so no "/", no "\", no "..", nothing hidden).
bool is_media_file_name(std::string_view name) noexcept;

// Splits `rel` at its first '/'; the part before must be exactly "backgrounds"
// and the rest a valid file name. Nothing for any other text. Touches no file.
std::optional<MediaRel> parse_media_rel(std::string_view rel);

}  // namespace kelvara::media
