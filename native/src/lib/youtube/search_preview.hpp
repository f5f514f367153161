// YouTube search and preview streams, both through yt-dlp's JSON output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/ipc.hpp"
#include "lib/result.hpp"
#include "lib/youtube/config.hpp"

namespace kelvara::youtube {

namespace text {
inline constexpr std::string_view kBadVideoId = "bad video id";
inline constexpr std::string_view kSearchFailed = "search failed";
inline constexpr std::string_view kPreviewFailed = "preview failed";
inline constexpr std::string_view kNoPlayableStream = "YouTube gave no playable stream for this video.";
}  // namespace text

// What one run may print on standard output before it counts as broken; a
// search answer is tens of kilobytes, a preview's a few megabytes.
inline constexpr std::size_t kMaxDocumentBytes = 64u << 20;

// One search hit: keys id, title, channel, duration_s, thumbnail.
struct YoutubeResult {
    std::string id;
    std::string title;
    std::string channel;
    std::optional<double> duration_s;
    std::string thumbnail;
};
void to_json(nlohmann::ordered_json& j, const YoutubeResult& r);

// Stream addresses of one video: keys hls, video, audio (each text or null).
struct PreviewStreams {
    std::optional<std::string> hls;
    std::optional<std::string> video;
    std::optional<std::string> audio;
};
void to_json(nlohmann::ordered_json& j, const PreviewStreams& p);

// Exactly 11 bytes, each an ASCII letter, digit, "-" or "_".
bool is_video_id(std::string_view id) noexcept;

std::vector<std::string> search_args(std::string_view trimmed_query);
std::vector<std::string> preview_args(const Config& config, std::string_view video_id);

// One entry of a search document; nothing when it is skipped (an id that is
// not 11 bytes of text, a live or upcoming video, no duration).
std::optional<YoutubeResult> parse_search_entry(const Config& config, const nlohmann::json& entry);
// The hits of a whole search document; the error is the JSON reader's text.
Result<std::vector<YoutubeResult>> read_search_document(const Config& config, std::string_view document);

// The "url" of the first requested format carrying the picture (a "vcodec"
// other than "none") or only sound; nothing when that format has no text
// "url" or there is no format of that kind.
std::optional<std::string> pick_requested_stream(const nlohmann::json& requested, bool picture);
// The streams of a preview document; the error is the JSON reader's text or
// "YouTube gave no playable stream for this video.". Only https addresses
// are handed on.
Result<PreviewStreams> read_preview_document(std::string_view document);

// The commands' bodies. A query that is blank after trimming answers an
// empty list without running anything; an id that is not a video id answers
// "bad video id" without running anything.
Result<std::vector<YoutubeResult>> youtube_search(HostServices& host, const Config& config, std::string_view query);
Result<PreviewStreams> youtube_preview_url(HostServices& host, const Config& config, std::string_view video_id);

}  // namespace kelvara::youtube
