/*
 * Builds yt-dlp command lines for searches and previews, runs them and reduces the JSON they print
 * to the few fields the page needs. Both commands take the same path: check the input, get the
 * program from ensure_ytdlp, collect its output with run_collecting, then hand the text to a
 * reader. The readers take only text and config, so they work without running anything. Missing or
 * oddly typed fields are tolerated one by one, while a failed run, an oversized answer or
 * unparsable JSON fails the whole command.
 */
#include "lib/youtube/search_preview.hpp"

#include <tolvi/utf8.hpp>

#include "lib/process/child.hpp"
#include "lib/strict_json.hpp"
#include "lib/youtube/ytdlp_output.hpp"
#include "lib/youtube/ytdlp_tools.hpp"

namespace kelvara::youtube {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Picture and sound are requested as a pair because yt-dlp then lists both under
// "requested_formats", where read_preview_document looks for them. The https protocol filter
// leaves out formats delivered as playlists or segments, which are not one plain address.
constexpr std::string_view kPreviewFormat =
    "bv*[height<=720][vcodec^=avc1][protocol=https]+ba[ext=m4a][protocol=https]/"
    "bv*[height<=720][protocol=https]+ba[protocol=https]";

ordered_json text_or_null(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

// The pointer leads into the parent object, so the parsed document must stay alive while it is
// used.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as missing: an "id" of 123 gives null, just like no "id" at all.
const std::string* text_member(const json& object, const char* key) {
    const json* v = member(object, key);
    return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

struct Run {
    std::string out;
    bool out_too_long = false;
    ErrorOutput err;
    process::Outcome outcome;
};

// Runs yt-dlp with both streams collected (standard output up to
// kMaxDocumentBytes), within `limit`. The error is the system's text.
Result<Run> run_collecting(const Config& c, const std::filesystem::path& program, std::vector<std::string> args,
                           std::chrono::milliseconds limit) {
    auto spec = ytdlp_spec(c, program, std::move(args));
    spec.out = process::Output::Pipe;
    spec.err = process::Output::Pipe;
    Run run;
    auto r = process::run(
        spec,
        [&run](std::span<const char> p) {
            // Tested before appending, so the buffer never exceeds the limit: exactly 67,108,864
            // bytes still pass, and a piece that would cross that is dropped whole. The flag lets
            // the callers refuse the cut-off document instead of parsing it.
            if (run.out.size() + p.size() > kMaxDocumentBytes) {
                run.out_too_long = true;
                return false;
            }
            run.out.append(p.data(), p.size());
            return true;
        },
        [&run](std::span<const char> p) {
            run.err.feed(p);
            return true;
        },
        process::Limits::of_total(limit));
    if (!r) return Err{r.error()};
    run.outcome = r.value();
    return run;
}

std::optional<std::string> https_only(std::optional<std::string> address) {
    if (address && !address->starts_with("https://")) return std::nullopt;
    return address;
}

}  // namespace

void to_json(ordered_json& j, const YoutubeResult& r) {
    j = ordered_json::object();
    j["id"] = r.id;
    j["title"] = r.title;
    j["channel"] = r.channel;
    j["duration_s"] = r.duration_s ? ordered_json(*r.duration_s) : ordered_json(nullptr);
    j["thumbnail"] = r.thumbnail;
}

void to_json(ordered_json& j, const PreviewStreams& p) {
    j = ordered_json::object();
    j["hls"] = text_or_null(p.hls);
    j["video"] = text_or_null(p.video);
    j["audio"] = text_or_null(p.audio);
}

// The ranges are spelled out so that the result does not depend on the locale. Downloads and
// previews both call this before an id becomes part of a yt-dlp argument.
bool is_video_id(std::string_view id) noexcept {
    if (id.size() != 11) return false;
    for (char ch : id) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> search_args(std::string_view trimmed_query) {
    // With --flat-playlist yt-dlp lists the hits without opening each video, and -J prints them as
    // one JSON document. The "ytsearch24:" prefix asks for up to 24 hits and also keeps a query
    // such as "--help" from being read as an option.
    return {"--flat-playlist", "-J", "--no-warnings", "--ignore-config", "ytsearch24:" + std::string(trimmed_query)};
}

std::vector<std::string> preview_args(const Config& c, std::string_view video_id) {
    // -J only describes the video and downloads nothing. The socket timeout is in seconds, so with
    // the default 45-second limit a single stalled connection can give up before the whole run is
    // killed.
    return {"-J", "--no-warnings", "--ignore-config", "--no-playlist", "--socket-timeout", "15",
            "-f", std::string(kPreviewFormat), c.watch_host + "/watch?v=" + std::string(video_id)};
}

std::optional<YoutubeResult> parse_search_entry(const Config& c, const json& entry) {
    const std::string* id = text_member(entry, "id");
    if (id == nullptr || id->size() != 11) return std::nullopt;
    if (const std::string* live = text_member(entry, "live_status"); live != nullptr &&
                                                                     (*live == "is_live" || *live == "is_upcoming")) {
        return std::nullopt;
    }
    const json* duration = member(entry, "duration");
    // Only a missing or null duration drops the entry. One of another type, such as the text
    // "3:20", keeps the hit but leaves duration_s empty, which to_json sends as null.
    if (duration == nullptr || duration->is_null()) return std::nullopt;
    YoutubeResult r;
    r.id = *id;
    if (const std::string* t = text_member(entry, "title")) r.title = *t;
    if (const std::string* ch = text_member(entry, "channel")) {
        r.channel = *ch;
    } else if (const std::string* up = text_member(entry, "uploader")) {
        // The uploader stands in only when "channel" is missing or not text; an empty channel text
        // is kept as it is.
        r.channel = *up;
    }
    if (duration->is_number()) r.duration_s = duration->get<double>();
    r.thumbnail = c.thumbnail_host + "/vi/" + *id + "/mqdefault.jpg";
    return r;
}

Result<std::vector<YoutubeResult>> read_search_document(const Config& c, std::string_view document) {
    auto doc = parse_strict_json(document);
    if (!doc) return Err{doc.error()};
    std::vector<YoutubeResult> hits;
    const json* entries = member(doc.value(), "entries");
    // A document without an "entries" array means no hits, not an error.
    if (entries == nullptr || !entries->is_array()) return hits;
    for (const auto& e : *entries) {
        if (auto r = parse_search_entry(c, e)) hits.push_back(std::move(*r));
    }
    return hits;
}

std::optional<std::string> pick_requested_stream(const json& requested, bool picture) {
    if (!requested.is_array()) return std::nullopt;
    for (const auto& f : requested) {
        const std::string* vcodec = text_member(f, "vcodec");
        const bool has_picture = vcodec != nullptr && *vcodec != "none";
        // A format without a text "vcodec" counts as sound. Given "none" followed by "avc1", a
        // call with picture true skips the first and answers from the second.
        if (has_picture != picture) continue;
        if (const std::string* url = text_member(f, "url")) return *url;
        return std::nullopt;  // the first of its kind decides
    }
    return std::nullopt;
}

Result<PreviewStreams> read_preview_document(std::string_view document) {
    auto doc = parse_strict_json(document);
    if (!doc) return Err{doc.error()};
    PreviewStreams p;
    if (const json* formats = member(doc.value(), "formats"); formats != nullptr && formats->is_array()) {
        for (const auto& f : *formats) {
            const std::string* m = text_member(f, "manifest_url");
            // The first manifest that looks like HLS wins and ends the scan; formats without a
            // manifest address are passed over.
            if (m != nullptr && (m->find(".m3u8") != std::string::npos || m->find("hls") != std::string::npos)) {
                p.hls = *m;
                break;
            }
        }
    }
    // Static so that the reference below can bind to it, which also avoids copying the document's
    // own list.
    static const json kNone = json::array();
    const json* requested = member(doc.value(), "requested_formats");
    const json& list = requested != nullptr && requested->is_array() ? *requested : kNone;
    p.video = pick_requested_stream(list, true);
    p.audio = pick_requested_stream(list, false);
    // The page plays these addresses: only https ones are handed on.
    p.hls = https_only(std::move(p.hls));
    p.video = https_only(std::move(p.video));
    p.audio = https_only(std::move(p.audio));
    // Tested after the https filter, so a video whose only picture address is plain http ends here
    // too. Sound alone is not enough, but a picture without sound is.
    if (!p.hls && !p.video) return Err{std::string(text::kNoPlayableStream)};
    return p;
}

Result<std::vector<YoutubeResult>> youtube_search(HostServices& host, const Config& c, std::string_view query) {
    const std::string_view trimmed = tolvi::unicode::trim(query);
    if (trimmed.empty()) return std::vector<YoutubeResult>{};
    auto program = ensure_ytdlp(host, c);
    if (!program) return Err{program.error()};
    auto run = run_collecting(c, program.value(), search_args(trimmed), c.search_limit);
    if (!run) return Err{run.error()};
    // The exit status is tested before the size, so a failed run reports yt-dlp's own error output
    // even when its standard output was also too long.
    if (!run.value().outcome.status.success()) return Err{run.value().err.failure_line(text::kSearchFailed)};
    if (run.value().out_too_long) return Err{std::string(text::kSearchFailed)};
    return read_search_document(c, run.value().out);
}

Result<PreviewStreams> youtube_preview_url(HostServices& host, const Config& c, std::string_view video_id) {
    // Checked before ensure_ytdlp, so a bad id costs neither a tool lookup nor a process.
    if (!is_video_id(video_id)) return Err{std::string(text::kBadVideoId)};
    auto program = ensure_ytdlp(host, c);
    if (!program) return Err{program.error()};
    // The preview's watchdog is the run's own time limit: past it the whole
    // process group is killed and the run fails like any other.
    auto run = run_collecting(c, program.value(), preview_args(c, video_id), c.preview_limit);
    if (!run) return Err{run.error()};
    if (!run.value().outcome.status.success()) return Err{run.value().err.failure_line(text::kPreviewFailed)};
    if (run.value().out_too_long) return Err{std::string(text::kPreviewFailed)};
    return read_preview_document(run.value().out);
}

}  // namespace kelvara::youtube
