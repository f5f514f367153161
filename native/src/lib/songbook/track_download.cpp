/*
 * Fetches tracks on one background thread. A request is checked on the caller's thread, queued
 * under m_ and taken by run(), which calls download(): that searches the media index first, then
 * lets download_track() resolve the address, stream the body into a .part file and rename it, and
 * last adds the index entry. The stop flag reaches the transfer as a callback, so the destructor
 * can end a running download and join the thread. Failures travel back as Result texts to run(),
 * which logs them and sends the closing event.
 */
#include "lib/songbook/track_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

#include <tolvi/utf8.hpp>

#include "generated/events.hpp"
#include "lib/file_ops.hpp"
#include "lib/log.hpp"
#include "lib/media/media_files.hpp"
#include "lib/media/media_folders.hpp"
#include "lib/media/media_index.hpp"

namespace kelvara::songbook {

namespace fs = std::filesystem;
using namespace fileops;
using nlohmann::ordered_json;

namespace {

// Compared with a lower-cased candidate without its dot, so entries here must be lower case and
// dotless.
constexpr std::string_view kSoundExtensions[] = {"mp3", "m4a", "aac", "wav", "ogg", "opus", "flac"};

// A "Content-Length" value read as a floating-point number; nullopt when it
// does not parse.
std::optional<double> parse_length(std::string_view v) {
    // std::from_chars does not accept a leading '+', so it is dropped first; "+1000" reads as
    // 1000.
    if (v.starts_with('+')) v.remove_prefix(1);
    double n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value must be used up: "500 bytes" stops at the space and gives nullopt, not 500.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
    return n;
}

// received / expected as a whole percentage, toward zero, not capped; kept
// inside the integer's range so that no length can make the cast undefined.
std::int64_t whole_percent(std::uint64_t received, double expected) {
    double p = std::trunc(static_cast<double>(received) / expected * 100.0);
    // The negated test also catches NaN, which compares false with everything. 50 of 200 bytes
    // gives 25, and 300 of 200 gives 150. The caller has already made sure that expected is above
    // zero.
    if (!(p < 9.0e18)) p = 9.0e18;
    return static_cast<std::int64_t>(p);
}

void emit_progress(HostServices& host, std::string_view key, std::int64_t percent) {
    ordered_json p = ordered_json::object();
    p["id"] = key;
    p["percent"] = percent;
    host.emit(event::kMediaProgress, std::move(p));
}

void emit_done(HostServices& host, std::string_view key, const Status& outcome) {
    ordered_json done = ordered_json::object();
    // A failure carries its text and a success carries null, so a listener finds the same three
    // keys either way.
    done["error"] = outcome.ok() ? ordered_json(nullptr) : ordered_json(outcome.error());
    done["id"] = key;
    done["ok"] = outcome.ok();
    host.emit(event::kMediaDone, std::move(done));
}

// The download address behind a file-host page, or the address itself.
Result<std::string> resolve_download_address(const TrackHosts& hosts, const std::string& url,
                                             const std::function<bool()>& stop) {
    // The marker may stand anywhere in the address. An address without it is taken as a direct
    // link and costs no extra request.
    if (url.find(hosts.file_host + "/file/") == std::string::npos) return url;
    // Only a leading "http://" is the page's own scheme; one further on
    // belongs to a parameter and must stay as it is.
    std::string page_url = url;
    if (page_url.starts_with("http://")) page_url.replace(0, 7, "https://");
    std::string page;
    bool too_large = false;
    models::HttpHandlers handlers;
    handlers.cancelled = stop;
    handlers.on_body = [&](std::span<const char> piece) {
        // Tested before appending, so page never grows past the limit, whatever length the server
        // announced.
        if (page.size() + piece.size() > kMaxFileHostPageBytes) {
            too_large = true;
            return false;
        }
        page.append(piece.data(), piece.size());
        return true;
    };
    const models::HttpOutcome outcome = music_transfer(page_url, hosts.service, handlers);
    // Asked before the outcome's kind, because the refusal in on_body also ends the transfer and
    // its real reason would otherwise be lost.
    if (too_large) return Err{page_url + ": the page is larger than 10 MiB"};
    switch (outcome.kind) {
        case models::HttpOutcome::Kind::Done: break;
        case models::HttpOutcome::Kind::RequestFailed: return Err{models::http_failure_text(page_url, outcome)};
        case models::HttpOutcome::Kind::ReadFailed: return Err{outcome.error};
        case models::HttpOutcome::Kind::Stopped: return Err{page_url + ": the transfer was stopped"};
    }
    return file_host_link(to_valid_utf8(page));
}

}  // namespace

Result<std::string> choose_track_extension(std::string_view download_url, std::string_view content_type) {
    std::string_view base = download_url.substr(0, download_url.find_first_of("?#"));
    const auto dot = base.rfind('.');
    const std::string candidate = media::ascii_lower(dot == std::string_view::npos ? base : base.substr(dot + 1));
    for (std::string_view known : kSoundExtensions) {
        if (candidate == known) return candidate;
    }
    if (content_type.find("mp4") != std::string_view::npos || content_type.find("m4a") != std::string_view::npos) {
        return std::string("m4a");
    }
    // Comes after the address test, so a known sound extension wins even when the server labels
    // the file as text.
    if (content_type.starts_with("text/")) return Err{std::string(text::kWebPageNotSound)};
    return std::string("mp3");
}

Result<std::string> file_host_link(std::string_view page) {
    const auto marker = page.find(kFileHostMarker);
    if (marker == std::string_view::npos) return Err{std::string(text::kFileHostNoFile)};
    // The marker starts with the six characters of href=", so start lands on the 'h' of "https"
    // and the link keeps its scheme.
    const std::size_t start = marker + 6;  // just after the opening quote
    const auto end = page.find('"', start);
    if (end == std::string_view::npos) return Err{std::string(text::kFileHostNotUnderstood)};
    std::string link;
    std::string_view rest = page.substr(start, end - start);
    // Each round copies up to and including the '&' and skips the five characters of the entity:
    // "a=1&amp;b=2" becomes "a=1&b=2". Decoded text is not scanned again, so "&amp;amp;" becomes
    // "&amp;".
    for (auto amp = rest.find("&amp;"); amp != std::string_view::npos; amp = rest.find("&amp;")) {
        link.append(rest.substr(0, amp + 1));
        rest.remove_prefix(amp + 5);
    }
    link.append(rest);
    return link;
}

// The handlers share the locals below: on_headers picks the extension and opens the file, on_body
// writes to it, and the code after the transfer decides what becomes of the temporary file. The
// final name appears after a finished transfer, a successful close and the size check, in that
// order.
Result<std::string> download_track(HostServices& host, const TrackHosts& hosts, const std::string& url,
                                   const fs::path& target, std::string_view stem, std::string_view key,
                                   const std::function<bool()>& stop) {
    auto resolved = resolve_download_address(hosts, url, stop);
    if (!resolved.ok()) return resolved;
    const std::string address = std::move(resolved).value();

    // Before means on_headers refused the reply or could not open the file; Write means a piece
    // could not be stored. The reason is kept in fault_text because the transfer itself does not
    // know it.
    enum class Fault { None, Before, Write };
    Fault fault = Fault::None;
    std::string fault_text;
    std::string ext;
    const fs::path temp = target / (std::string(stem) + ".part");
    UniqueFd file;
    std::optional<double> expected;
    std::uint64_t received = 0;
    std::optional<std::int64_t> last_percent;

    models::HttpHandlers handlers;
    handlers.on_headers = [&](long, const std::vector<std::pair<std::string, std::string>>& headers) {
        models::HttpOutcome view;
        view.headers = headers;
        if (auto length = models::find_header(view, "Content-Length")) expected = parse_length(*length);
        // Up to the first ';', neither lower-cased nor trimmed further.
        std::string content_type = models::find_header(view, "Content-Type").value_or("text/plain");
        // A reply without the header counts as text/plain, so it is refused unless the address
        // ends in a known extension. "audio/mp4; codecs=x" is cut to "audio/mp4".
        content_type = content_type.substr(0, content_type.find(';'));
        auto chosen = choose_track_extension(address, content_type);
        if (!chosen.ok()) {
            fault = Fault::Before;
            fault_text = chosen.error();
            return false;
        }
        ext = std::move(chosen).value();
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) {
            fault = Fault::Before;
            fault_text = ec.message();
            return false;
        }
        // Opened after the reply has passed the checks above, so a refused link creates no file.
        // O_TRUNC empties a leftover of the same name.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fault = Fault::Before;
            fault_text = sys_error(errno);
            return false;
        }
        file = UniqueFd(fd);
        return true;
    };
    handlers.cancelled = stop;
    handlers.on_body = [&](std::span<const char> piece) {
        if (auto w = write_all(file.get(), std::string_view(piece.data(), piece.size())); !w.ok()) {
            fault = Fault::Write;
            fault_text = w.error();
            return false;
        }
        received += piece.size();
        // Without a positive length no progress is sent, and whole_percent is never asked to
        // divide by zero.
        if (expected && *expected > 0) {
            const std::int64_t percent = whole_percent(received, *expected);
            // One event per change of the percentage, not per piece. last_percent starts empty, so
            // the first piece reports even 0. The value can pass 100, since Content-Length counts
            // bytes as sent while the pieces can arrive unpacked.
            if (percent != last_percent) {
                last_percent = percent;
                emit_progress(host, key, percent);
            }
        }
        return true;
    };

    const models::HttpOutcome outcome = music_transfer(address, hosts.service, handlers);
    auto remove_temp = [&] {
        (void)file.close();  // the file is deleted: a late write error no longer matters
        std::error_code ec;
        fs::remove(temp, ec);
    };
    // A handler's own fault is looked at before the outcome, which could say no more than that the
    // transfer ended early.
    switch (fault) {
        case Fault::Before: return Err{fault_text};
        case Fault::Write:
            (void)file.close();  // the write already failed; its text is the one to report
            return Err{fault_text};
        case Fault::None: break;
    }
    switch (outcome.kind) {
        case models::HttpOutcome::Kind::Done: break;
        case models::HttpOutcome::Kind::Stopped:
            // An empty descriptor means on_headers never opened the file, so there is nothing to
            // delete.
            if (file) remove_temp();
            return Err{std::string("the download was stopped")};
        case models::HttpOutcome::Kind::RequestFailed:
            if (file) remove_temp();
            return Err{models::http_failure_text(address, outcome)};
        case models::HttpOutcome::Kind::ReadFailed: remove_temp(); return Err{outcome.error};
    }
    // Closed before the rename, since a file system may report a failed write only at close; such
    // a file must not get its final name.
    if (auto closed = file.close(); !closed.ok()) return Err{closed.error()};
    // Counts the bytes written, not the announced length: 9,999 are refused, 10,000 pass.
    if (received < kMinTrackBytes) {
        std::error_code ec;
        fs::remove(temp, ec);
        return Err{std::string(text::kEmptyDownload)};
    }
    const std::string name = std::string(stem) + "." + ext;
    // Both names are in the same folder, so the rename is one step and the final name never shows
    // a half-written file.
    if (::rename(temp.c_str(), (target / name).c_str()) != 0) return Err{sys_error(errno)};
    return name;
}

TrackDownloads::~TrackDownloads() {
    {
        std::lock_guard lock(m_);
        // Set under the lock so that the worker cannot miss it between testing its wait condition
        // and going to sleep. The lock must be released before join(), because the worker needs it
        // to wake up and leave.
        stopping_ = true;
        queue_.clear();
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Success means queued, not downloaded; the result follows as an event. A request refused here
// never enters the queue and so gets no event.
Status TrackDownloads::fetch_audio(std::string key, std::string url, std::string_view folder, std::string title) {
    if (auto st = media::check_media_folder(folder); !st.ok()) return st;
    if (!url.starts_with("https://") && !url.starts_with("http://")) return Err{std::string(text::kNotWebAddress)};
    TrackDownload job;
    job.url = std::move(url);
    job.folder = std::string(folder);
    job.key = std::move(key);
    job.title = std::move(title);
    for (const auto& f : media::kMediaFolders) {
        if (f.id == folder) job.kind = std::string(f.kind);
    }
    // Held over both the thread start and the push: a new worker blocks on m_ until the job is in
    // the queue. If the thread cannot be started, nothing is queued and a later call tries again.
    std::lock_guard lock(m_);
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return Err{e.code().message()};
        }
    }
    queue_.push_back(std::move(job));
    cv_.notify_one();
    return ok_status();
}

std::size_t TrackDownloads::pending() const {
    std::lock_guard lock(m_);
    // The running job has already left the queue, so busy_ stands for it: three waiting and one
    // running give 4.
    return queue_.size() + (busy_ ? 1 : 0);
}

void TrackDownloads::run() {
    for (;;) {
        TrackDownload job;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so pending() never sees the job in neither
            // place.
            busy_ = true;
        }
        Status outcome = Err{std::string("download failed")};
        // An exception leaving a thread's function would end the program, so each one becomes a
        // failed outcome and the worker goes on with the next job.
        try {
            outcome = download(job);
        } catch (const std::exception& e) {
            outcome = Err{std::string("download failed: ") + e.what()};
        } catch (...) {
            outcome = Err{std::string("download failed")};
        }
        // Whoever ends the queue may be taking the host down: nothing more is sent.
        if (stopping_) return;
        if (!outcome.ok()) write_log(LogLevel::Error, "track download failed (" + job.url + "): " + outcome.error());
        // Sent without holding m_, so the host may call back into this object. busy_ is still true
        // here, so pending() drops after the event has gone out.
        emit_done(host_, job.key, outcome);
        {
            std::lock_guard lock(m_);
            busy_ = false;
        }
        cv_.notify_all();
    }
}

Status TrackDownloads::download(const TrackDownload& job) {
    auto media = media::media_dir();
    if (!media.ok()) return Err{media.error()};
    {
        // A track already in the library, its file still there, is not fetched again.
        std::lock_guard lock(media::media_index_lock());
        // The lock covers this search alone, not the long transfer below. An error from exists()
        // counts as a missing file, and the track is fetched again.
        for (const auto& item : media::load_media_index(media.value())) {
            std::error_code ec;
            if (item.source_url && *item.source_url == job.url &&
                fs::exists(media.value() / item.folder / item.file, ec)) {
                return ok_status();
            }
        }
    }
    const fs::path target = media.value() / job.folder;
    // The predicate marks an id as taken when its .part file is already in the target folder, so
    // the O_TRUNC open does not empty another file.
    const std::string stem = media::new_media_id([&target](std::string_view id) {
        std::error_code ec;
        return fs::exists(target / (std::string(id) + ".part"), ec);
    });
    auto name = download_track(host_, hosts_, job.url, target, stem, job.key, [this] { return stopping_.load(); });
    if (!name.ok()) return Err{name.error()};
    media::MediaItem item;
    item.id = stem;
    item.folder = job.folder;
    item.kind = job.kind;
    item.title = std::string(media::cut_scalars(tolvi::unicode::trim(job.title), 200));
    item.file = std::move(name).value();
    item.source_url = job.url;
    item.added = media::unix_now();
    // Recorded after download_track has renamed the file, so an index entry never names an
    // unfinished one.
    auto added = media::add_media_item(media.value(), std::move(item));
    if (!added.ok()) return Err{added.error()};
    return ok_status();
}

void register_track_commands(CommandTable& table) {
    using namespace args;
    table.add({"fetch_audio", RunMode::Main, "null", kMayFail},
              params(app(), args::text("key"), args::text("url"), args::text("folder"), args::text("title")),
              [](CommandContext& ctx, std::string key, std::string url, std::string folder, std::string title) {
                  // One worker for the program's whole run, bound to its window host.
                  static TrackDownloads downloads(ctx.host(), TrackHosts{});
                  return downloads.fetch_audio(std::move(key), std::move(url), folder, std::move(title));
              });
}

}  // namespace kelvara::songbook
