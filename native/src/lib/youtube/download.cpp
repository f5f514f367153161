/*
 * Turns an accepted download request into a yt-dlp run and an entry in the media index.
 * youtube_download checks the request, copies it into a job and starts a thread, whose body calls
 * run_download and passes the resulting Status to report_download_result. The stem chosen before
 * the run ties the steps together: it names yt-dlp's output, finds the finished file afterwards
 * and becomes the index entry's id. Failures inside the thread therefore reach the page through
 * the final event, while a refused request is answered directly by youtube_download.
 */
#include "lib/youtube/download.hpp"

#include <cmath>
#include <exception>

#include <tolvi/utf8.hpp>

#include "lib/log.hpp"
#include "lib/media/media_index.hpp"
#include "lib/media/media_folders.hpp"
#include "lib/process/child.hpp"
#include "lib/youtube/search_preview.hpp"
#include "lib/youtube/ytdlp_output.hpp"
#include "lib/youtube/ytdlp_tools.hpp"

namespace kelvara::youtube {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kAudioFormat = "ba[ext=m4a]/ba";
// yt-dlp tries the alternatives between slashes from left to right, and "+" asks for separate
// picture and sound to be merged, which needs ffmpeg. H.264 up to 1080 lines comes first; the last
// choices drop the height limit so that some file is still found.
constexpr std::string_view kVideoMergeFormat =
    "bv*[height<=1080][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=1080][ext=mp4]+ba[ext=m4a]/"
    "b[height<=1080][ext=mp4]/b[ext=mp4]/b";
constexpr std::string_view kVideoSingleFormat = "b[ext=mp4]/b";

void emit_progress(HostServices& host, std::string_view id, double percent) {
    ordered_json p = ordered_json::object();
    p["id"] = id;
    // JSON has no NaN or infinity, so such a percentage is sent as null.
    p["percent"] = std::isfinite(percent) ? ordered_json(percent) : ordered_json(nullptr);
    host.emit(event::kMediaProgress, std::move(p));
}

// The steps of one download, up to the record in the index.
Status run_download(HostServices& host, const Config& c, const DownloadJob& job) {
    auto program = ensure_ytdlp(host, c);
    if (!program) return Err{program.error()};
    auto media = media::media_dir();
    if (!media) return Err{media.error()};
    const fs::path target = media.value() / job.folder;
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Err{ec.message()};
    // The clock names the files; a name some file already starts with is skipped.
    const std::string stem = media::new_media_id([&target](std::string_view id) {
        // The dot matters: with 170.mp4 in the folder, id 17 is still free, while 17.m4a would
        // make it taken.
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(target, e)) {
            if (entry.path().filename().string().starts_with(std::string(id) + ".")) return true;
        }
        return false;
    });
    const auto ffmpeg = find_ffmpeg(c);

    auto spec = ytdlp_spec(c, program.value(), download_args(c, stem, job.kind, ffmpeg, job.video_id));
    // The output template from download_args is a bare file name, so the working directory is what
    // puts the file in the media folder.
    spec.cwd = target;
    spec.out = process::Output::Pipe;
    spec.err = process::Output::Pipe;
    // Declared outside the callback because a piece of output can end in the middle of a line, and
    // the rest arrives with a later call.
    LineSplitter lines;
    bool progress_readable = true;
    ErrorOutput errors;
    auto ran = process::run(
        spec,
        [&](std::span<const char> piece) {
            lines.feed(piece, [&](std::string_view line) {
                if (!progress_readable) return;
                Utf8Check check;
                check.feed(std::span<const char>(line.data(), line.size()));
                // Progress stops at the first line that is not UTF-8; the rest
                // is still read, so yt-dlp is never stopped by a full pipe.
                if (!check.valid()) {
                    progress_readable = false;
                    return;
                }
                if (auto p = parse_progress_line(line)) emit_progress(host, job.video_id, *p);
            });
            return progress_readable;
        },
        [&](std::span<const char> piece) {
            errors.feed(piece);
            return true;
        },
        process::Limits::of_silence(c.download_silence_limit));
    if (!ran) return Err{ran.error()};
    if (!ran.value().status.success()) return Err{errors.last_error_line(text::kDownloadFailed)};

    std::vector<std::string> names;
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(tolvi::unicode::to_valid_utf8(it->path().filename().native()));
    }
    // An error while listing also ends the loop, so this check tells a broken listing from a
    // complete one.
    if (ec) return Err{ec.message()};
    const auto file = find_downloaded_file(names, stem);
    if (!file) return Err{std::string(text::kNoFileFound)};

    media::MediaItem item;
    item.id = stem;
    item.folder = job.folder;
    item.kind = job.kind;
    const std::string_view title = tolvi::unicode::trim(job.title);
    // A blank title falls back to the video id, so the entry is never nameless.
    item.title = title.empty() ? job.video_id : std::string(title);
    item.file = *file;
    item.youtube_id = job.video_id;
    if (!job.channel.empty()) item.channel = job.channel;
    item.added = unix_now(c);
    auto added = media::add_media_item(media.value(), std::move(item));
    if (!added) return Err{added.error()};
    return ok_status();
}

}  // namespace

std::vector<std::string> download_args(const Config& c, std::string_view stem, std::string_view kind,
                                       const std::optional<fs::path>& ffmpeg, std::string_view video_id) {
    // Any kind other than "video" takes the audio format, and ffmpeg is then neither needed nor
    // passed.
    const bool video = kind == "video";
    const bool merge = video && ffmpeg.has_value();
    // --newline puts each progress report on a line of its own, which the line splitter relies on,
    // and --ignore-config keeps a user's yt-dlp settings from changing the output name or format.
    std::vector<std::string> a = {"--no-playlist", "--no-warnings", "--ignore-config", "--newline", "--no-mtime",
                                  "--match-filter", "!is_live", "--progress-template",
                                  "download:%(progress._percent_str)s", "-o", std::string(stem) + ".%(ext)s", "-f",
                                  std::string(!video ? kAudioFormat : merge ? kVideoMergeFormat : kVideoSingleFormat)};
    if (merge) {
        a.insert(a.end(), {"--merge-output-format", "mp4", "--ffmpeg-location", ffmpeg->string()});
    }
    a.push_back(c.watch_host + "/watch?v=" + std::string(video_id));
    return a;
}

std::optional<std::string> find_downloaded_file(const std::vector<std::string>& names, std::string_view stem) {
    const std::string prefix = std::string(stem) + ".";
    for (const auto& n : names) {
        // For stem 17, 17.mp4 is accepted, while 17.mp4.part, 17.f137.mp4 and 170.mp4 are passed
        // over.
        if (n.starts_with(prefix) && !n.ends_with(".part") && n.find(".f") == std::string::npos) return n;
    }
    return std::nullopt;
}

void report_download_result(HostServices& host, std::string_view video_id, const Status& outcome) {
    if (!outcome.ok()) {
        write_log(LogLevel::Error, "YouTube download failed (" + std::string(video_id) + "): " + outcome.error());
    }
    ordered_json done = ordered_json::object();
    done["id"] = video_id;
    done["ok"] = outcome.ok();
    done["error"] = outcome.ok() ? ordered_json(nullptr) : ordered_json(outcome.error());
    host.emit(event::kMediaDone, std::move(done));
}

void ytdlp_download_thread(HostServices& host, const Config& c, const DownloadJob& job) {
    Status outcome = Err{std::string(text::kDownloadFailed)};
    // The report comes after the try block, so an exception that got past it would leave the page
    // without its closing event.
    try {
        outcome = run_download(host, c, job);
    } catch (const std::exception& e) {
        outcome = Err{std::string(text::kDownloadFailed) + ": " + e.what()};
    } catch (...) {
        outcome = Err{std::string(text::kDownloadFailed)};
    }
    report_download_result(host, job.video_id, outcome);
}

Status youtube_download(HostServices& host, std::shared_ptr<const Config> config, std::string_view video_id,
                        std::string_view folder, std::string title, std::string channel) {
    if (auto st = media::check_media_folder(folder); !st) return st;
    if (!is_video_id(video_id)) return Err{std::string(text::kNotAVideoId)};
    DownloadJob job;
    job.video_id = std::string(video_id);
    job.folder = std::string(folder);
    // The kind comes from the folder table, not from the caller, so the two cannot disagree.
    for (const auto& f : media::kMediaFolders) {
        if (f.id == folder) job.kind = std::string(f.kind);
    }
    job.title = std::move(title);
    job.channel = std::move(channel);
    try {
        // The thread outlives this call: it shares ownership of the config and owns its job, but
        // holds the host by reference, so the host must outlive it.
        youtube_threads().start([&host, config, job = std::move(job)] { ytdlp_download_thread(host, *config, job); });
    } catch (const std::system_error& e) {
        return Err{e.code().message()};
    }
    return ok_status();
}

}  // namespace kelvara::youtube
