/*
 * Puts one stock picture or clip into the backgrounds folder and answers its local path.
 * fetch_background refuses a bad address or id, answers at once when the target exists, and
 * otherwise takes the id's lock, looks again and hands over to download. That streams the body
 * into the temporary file and renames it only once it is complete and flushed, which is why a file
 * found under the final name can be answered without checking its content. The lock array is the
 * only state that calls share.
 */
#include "lib/media/fetch_background.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>

#include "lib/media/backgrounds.hpp"
#include "lib/media/media_files.hpp"
#include "lib/models/http_download.hpp"
#include "lib/file_ops.hpp"

namespace kelvara::media {

namespace fs = std::filesystem;
using fileops::sys_error;
using fileops::UniqueFd;

namespace {

// Downloads of one id (its picture and its video share "{id}.part") take the
// same lock; ids are spread over a few locks so unrelated ones rarely wait.
std::mutex& id_lock(std::string_view id) {
    // Built once, at the first call, and never resized, so the references handed out stay valid.
    static std::array<std::mutex, 32> locks;
    // Different ids may meet on one lock: hashes 5 and 37 both give 5. They then only wait for
    // each other, while equal ids always get the same lock.
    return locks[std::hash<std::string_view>{}(id) % locks.size()];
}

// Follows links, so a dangling link counts as absent, as does any other stat failure.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Streams the body to `temp`, created only once a response is accepted (an
// error status creates nothing), then moves it to `target`.
Result<std::string> download(const std::string& url, const fs::path& temp, const fs::path& target,
                             const StockSources& sources) {
    UniqueFd out;
    // The handlers can only answer true or false, so they leave the reason for stopping in these
    // captured variables, read after http_get returns.
    std::string write_error;
    std::uint64_t received = 0;
    bool too_large = false;

    models::HttpOptions options;
    options.ca_file = sources.ca_file;
    options.max_redirects = kStockMaxRedirects;
    // Without this, the source check in fetch_background would cover the first address only.
    options.allow_redirect = [&sources](const std::string& next) { return is_allowed_stock_url(next, sources); };
    models::HttpHandlers handlers;
    handlers.on_response = [&](std::uint64_t) {
        // A ".part" left by an earlier failed download would make the O_EXCL open below fail, so
        // it is removed first; finding none is fine.
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
            write_error = sys_error(errno);
            return false;
        }
        int fd;
        do {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            write_error = sys_error(errno);
            return false;
        }
        out = UniqueFd(fd);
        return true;
    };
    handlers.on_body = [&](std::span<const char> piece) {
        // Tested before writing, so a body of exactly max_bytes passes. With 62,914,000 bytes
        // received, a piece of 560 fits the default limit and one of 561 stops the transfer.
        if (received + piece.size() > sources.max_bytes) {
            too_large = true;
            return false;
        }
        received += piece.size();
        if (auto st = fileops::write_all(out.get(), std::string_view(piece.data(), piece.size())); !st) {
            write_error = st.error();
            return false;
        }
        return true;
    };

    const models::HttpOutcome got = models::http_get(url, options, handlers);
    // The handlers' own reasons are looked at before got.kind, so the error names the limit or the
    // system's text rather than a general stop.
    if (too_large) {
        out = UniqueFd();
        ::unlink(temp.c_str());
        return Err{url + ": the file is larger than " + std::to_string(sources.max_bytes / 1'048'576) + " MiB"};
    }
    if (!write_error.empty()) return Err{write_error};
    switch (got.kind) {
        case models::HttpOutcome::Kind::Done:
            break;
        case models::HttpOutcome::Kind::RequestFailed:
            if (got.status >= 400) {
                std::string text = got.url + ": status code " + std::to_string(got.status);
                if (got.redirects > 0) text += " (redirected from " + url + ")";
                return Err{text};
            }
            return Err{url + ": " + got.error};
        case models::HttpOutcome::Kind::ReadFailed:
        case models::HttpOutcome::Kind::Stopped:
            return Err{url + ": " + (got.error.empty() ? std::string("the download stopped") : got.error)};
    }
    // Flushed and closed before the rename, so the final name is not given to data that failed to
    // reach the disk.
    if (::fsync(out.get()) != 0) return Err{sys_error(errno)};
    if (auto st = out.close(); !st) return Err{st.error()};
    if (::rename(temp.c_str(), target.c_str()) != 0) return Err{sys_error(errno)};
    return path_text(target);
}

}  // namespace

// The default prefixes end with the '/' after the host, so a longer host name that merely begins
// alike does not match.
bool is_allowed_stock_url(std::string_view url, const StockSources& sources) noexcept {
    return url.starts_with(sources.image_prefix) || url.starts_with(sources.video_prefix);
}

// With no '.' or '/' allowed, the names built from an id stay directly inside the folder; "../x"
// fails at its first character.
bool is_stock_id(std::string_view id) noexcept {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> fetch_background(const std::string& id, const std::string& url, bool video,
                                     const StockSources& sources) {
    if (!is_allowed_stock_url(url, sources)) return Err{std::string(kNotAllowedSource)};
    if (!is_stock_id(id)) return Err{std::string(kBadBackgroundId)};
    auto dir = backgrounds_dir();
    if (!dir.ok()) return Err{dir.error()};
    const fs::path target = dir.value() / (id + (video ? ".mp4" : ".jpg"));
    if (path_exists(target)) return path_text(target);
    std::lock_guard lock(id_lock(id));
    // A call for the same id may have finished while this one waited.
    if (path_exists(target)) return path_text(target);
    return download(url, dir.value() / (id + ".part"), target, sources);
}

void register_fetch_background_command(CommandTable& table) {
    using namespace args;
    // `sources` keeps its default here, so the page supplies only the id, the address and the
    // flag.
    table.add({"fetch_background", RunMode::TaskBlocking, "string", kMayFail},
              params(app(), text("id"), text("url"), flag("video")),
              [](CommandContext&, std::string id, std::string url, bool video) {
                  return fetch_background(id, url, video);
              });
}

}  // namespace kelvara::media
