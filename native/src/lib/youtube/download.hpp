// YouTube downloads: one thread per accepted download runs yt-dlp in the
// target media folder, forwards its progress, adds the finished file to the
// media index and ends with exactly one "media-done".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ipc.hpp"
#include "lib/result.hpp"
#include "lib/youtube/config.hpp"

namespace kelvara::youtube {

namespace text {
inline constexpr std::string_view kNotAVideoId = "not a YouTube video id";
inline constexpr std::string_view kDownloadFailed = "download failed";
inline constexpr std::string_view kNoFileFound = "the download finished but no file was found";
}  // namespace text

// What the command hands its thread.
struct DownloadJob {
    std::string video_id;
    std::string folder;   // one of the five media folder ids
    std::string kind;     // the folder's kind, "video" or "audio"
    std::string title;
    std::string channel;
};

// yt-dlp's arguments for one download, the video page address last.
std::vector<std::string> download_args(const Config& config, std::string_view stem, std::string_view kind,
                                       const std::optional<std::filesystem::path>& ffmpeg,
                                       std::string_view video_id);

// The first name that starts with the stem and a dot, does not end with
// ".part" and holds no ".f" (yt-dlp's partial and per-format files).
std::optional<std::string> find_downloaded_file(const std::vector<std::string>& names, std::string_view stem);

// Logs a failure ("YouTube download failed ({id}): {text}"), then sends
// "media-done" {id, ok, error}.
void report_download_result(HostServices& host, std::string_view video_id, const Status& outcome);

// The download thread's body; whatever happens, it sends one "media-done".
void ytdlp_download_thread(HostServices& host, const Config& config, const DownloadJob& job);

// The command: checks the folder, then the video id, and starts the
// download's thread; never waits for it.
Status youtube_download(HostServices& host, std::shared_ptr<const Config> config, std::string_view video_id,
                        std::string_view folder, std::string title, std::string channel);

}  // namespace kelvara::youtube
