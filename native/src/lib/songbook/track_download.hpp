// Backing tracks from the music service: `fetch_audio` queues one track for
// the single download worker, which skips a track the library already holds,
// resolves a file-host page to its download link, copies the file into a
// media folder with progress events, records it in the media index and sends
// one "media-done" per accepted request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/commands.hpp"
#include "lib/ipc.hpp"
#include "lib/result.hpp"
#include "lib/songbook/tervin_catalog.hpp"

namespace kelvara::songbook {

namespace text {
inline constexpr std::string_view kNotWebAddress = "not a web address";
inline constexpr std::string_view kFileHostNoFile = "MediaFire did not offer the file (it may have been removed).";
inline constexpr std::string_view kFileHostNotUnderstood = "MediaFire page not understood";
inline constexpr std::string_view kWebPageNotSound = "the link gave a web page, not a sound file";
inline constexpr std::string_view kEmptyDownload = "the download was empty";
}  // namespace text

inline constexpr std::size_t kMaxFileHostPageBytes = 10'485'760;
inline constexpr std::size_t kTrackBufferBytes = 65'536;
inline constexpr std::uint64_t kMinTrackBytes = 10'000;
inline constexpr std::string_view kFileHostMarker = "href=\"https://download";

// Where tracks come from. The program always uses the defaults; only tests
// construct others.
struct TrackHosts {
    // "{file_host}/file/" marks a file page; the bare domain also matches the
    // "www." addresses, as the song browser's own test does.
    std::string file_host = "mediafire.com";
    MusicService service = track_service();       // CA file and limits of the requests

    // A track's request: 60 s for the answer's head; the body then only must
    // not stall, so a large track on a slow link can arrive.
    static MusicService track_service() {
        MusicService s;
        s.total_timeout_s = 0;
        s.head_timeout_s = 60;
        return s;
    }
};

// What the worker needs for one request.
struct TrackDownload {
    std::string url;     // as the caller passed it
    std::string folder;  // an accepted media folder id
    std::string key;     // the id of every event of this request
    std::string title;
    std::string kind;  // the folder's kind
};

// The extension a track is saved with: from the address (up to '?' or '#',
// after the last '.', lower-cased) when it is a known sound extension; else
// "m4a" for a content type naming mp4 or m4a; else a failure for a "text/"
// content type; else "mp3".
Result<std::string> choose_track_extension(std::string_view download_url, std::string_view content_type);

// The download link of a file-host page: from the marker's quote to the next
// quote, with "&amp;" decoded.
Result<std::string> file_host_link(std::string_view page);

// Copies one track into `target` as "{stem}.{ext}" (through "{stem}.part"),
// sending "media-progress" {id: key, percent}; answers the file's name.
// `stop` is asked between pieces: true abandons the transfer.
Result<std::string> download_track(HostServices& host, const TrackHosts& hosts, const std::string& url,
                                   const std::filesystem::path& target, std::string_view stem, std::string_view key,
                                   const std::function<bool()>& stop = {});

// The one worker and its queue. Requests run one at a time in the order
// queued; the worker starts with the first request. Destroying the queue
// drops the requests still waiting and stops the running transfer.
class TrackDownloads {
public:
    TrackDownloads(HostServices& host, TrackHosts hosts) : host_(host), hosts_(std::move(hosts)) {}
    TrackDownloads(const TrackDownloads&) = delete;
    TrackDownloads& operator=(const TrackDownloads&) = delete;
    ~TrackDownloads();

    // The command: checks the folder, then the address, and queues the track.
    Status fetch_audio(std::string key, std::string url, std::string_view folder, std::string title);

    // Requests queued and not yet finished (the running one included).
    std::size_t pending() const;

private:
    void run();
    Status download(const TrackDownload& job);

    HostServices& host_;
    const TrackHosts hosts_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<TrackDownload> queue_;
    bool busy_ = false;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

void register_track_commands(CommandTable& table);

}  // namespace kelvara::songbook
