// yt-dlp and ffmpeg: fetching yt-dlp into the "tools" folder on first use,
// checking before every use that it still starts, replacing it at most once a
// day with the latest release, and finding an ffmpeg program.
//
// Downloaded code is never run unchecked: the release is resolved once to its
// tag (from the download's redirect), the SHA-256 sums file comes from that
// same tag, and the program is used only when its digest matches. The daily
// update downloads and checks the new release the same way and swaps it in by
// rename, so nothing ever runs a half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated/events.hpp"  // event::kMediaProgress, event::kMediaDone
#include "lib/commands.hpp"
#include "lib/ipc.hpp"
#include "lib/process/child.hpp"
#include "lib/result.hpp"
#include "lib/task_runtime.hpp"
#include "lib/youtube/config.hpp"

namespace kelvara::youtube {

namespace text {
inline constexpr std::string_view kInstalling = "Getting the YouTube downloader (yt-dlp)\u2026";
inline constexpr std::string_view kCouldNotDownload = "Could not download yt-dlp: ";  // + the reason
inline constexpr std::string_view kInstallFailedLog = "yt-dlp install failed: ";     // + the reason
}  // namespace text

inline constexpr std::string_view kProgramName = "yt-dlp";
inline constexpr std::string_view kPartName = "yt-dlp.part";
inline constexpr std::string_view kUpdatePartName = "yt-dlp.update.part";
inline constexpr std::string_view kMarkerName = "yt-dlp.checked";
inline constexpr std::string_view kSumsName = "SHA2-256SUMS";
inline constexpr std::uint64_t kFreshSeconds = 86'401;  // a marker younger than this is fresh

// The data folder's "tools" folder, created with its parents; the error is
// the data folder's or the system's text.
Result<std::filesystem::path> tools_dir();

// The check marker's text as a time: trimmed of white space, one optional
// "+", decimal digits that fit in 64 bits; anything else is 0.
std::uint64_t parse_marker(std::string_view text) noexcept;
// Fresh when `now - marker` (wrapping) is less than kFreshSeconds.
bool marker_fresh(std::uint64_t marker, std::uint64_t now) noexcept;

std::uint64_t unix_now(const Config& config);

// A yt-dlp run: the Python interpreter with the program and `args`.
process::Spec ytdlp_spec(const Config& config, const std::filesystem::path& program,
                         std::vector<std::string> args);

// The path of a working yt-dlp, fetching it first when there is none. Runs
// one call at a time; sends one "media-progress" with the installer message
// before a download; starts the daily update when the marker is stale.
// Never on the main thread.
Result<std::filesystem::path> ensure_ytdlp(HostServices& host, const Config& config);

// Fetches the latest release into `part`, checks it against the release's
// published SHA-256, makes it executable and renames it to `program`. The
// error is the full answer text ("Could not download yt-dlp: ..." or the
// system's text).
Status download_ytdlp(const Config& config, const std::filesystem::path& part,
                      const std::filesystem::path& program);

// The body of the daily update: a checked download of the latest release
// into its own part file; it replaces `program` only when it checks out and
// starts. Reports nothing. One runs at a time.
void ytdlp_update_thread(const Config& config, const std::filesystem::path& program);

// The first "ffmpeg" that is an executable regular file (links followed) in:
// the tools folder, the fixed folders, then each absolute PATH entry (empty
// and relative entries, which mean the working folder, are skipped).
std::optional<std::filesystem::path> find_ffmpeg(const Config& config);

// {"ffmpeg": bool}.
nlohmann::ordered_json media_tools(const Config& config);

// The install command's body: null, or the error text (which is also logged,
// with "yt-dlp install failed: " before it).
Status install_ytdlp(HostServices& host, const Config& config);

// Waits until no update or download thread is running; false on timeout.
bool wait_for_youtube_threads(std::chrono::milliseconds timeout);

// The thread set of the update and download threads (never destroyed: the
// program may end while one runs).
ThreadSet& youtube_threads();

}  // namespace kelvara::youtube
