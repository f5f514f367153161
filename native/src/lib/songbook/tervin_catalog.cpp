/*
 * Reads a paged song catalogue over HTTP, reduces each entry to the fields the program uses, and
 * keeps the result as a JSON file in the media folder. A request for the catalogue takes the
 * process-wide lock, answers from the cached file when that parses and no refresh is asked for,
 * and otherwise fetches page after page and replaces the cache. Pages are collected in memory and
 * the cache is written only after the last one, so a failed fetch leaves the earlier file
 * untouched.
 */
#include "lib/songbook/tervin_catalog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "lib/file_ops.hpp"
#include "lib/media/media_index.hpp"

namespace kelvara::songbook {

namespace fs = std::filesystem;
using namespace fileops;
using nlohmann::json;

namespace {

constexpr long kMusicMaxRedirects = 4;

models::HttpOutcome music_get(const std::string& url, const MusicService& service,
                      const std::function<bool(std::span<const char>)>& on_body) {
    models::HttpHandlers handlers;
    handlers.on_body = on_body;
    return music_transfer(url, service, handlers);
}

// `key` of an object, or null when it is missing or `value` is no object.
json member(const json& value, const char* key) {
    // Giving null for a non-object lets calls be nested: the "rendered" of a missing "title" is
    // simply null. The result is a copy, so it outlives a temporary `value`.
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? json(nullptr) : *it;
}

Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{sys_error(errno)};
    UniqueFd file(fd);
    return read_to_end(file.get(), static_cast<std::size_t>(-1), {});
}

// "tervin.part" beside the cache, flushed, then renamed over "tervin.json".
Status write_cache(const fs::path& media, std::string_view text) {
    auto created = create_exclusive(media / "tervin", ".part", 0644);
    if (!created.ok()) return Err{created.error()};
    CreatedFile file = std::move(created).value();
    // Removes the part file so a failed attempt leaves nothing behind. The removal's own error is
    // ignored, and the caller gets the first failure.
    auto fail = [&](std::string why) -> Status {
        std::error_code ec;
        fs::remove(file.path, ec);
        return Err{std::move(why)};
    };
    if (auto w = write_all(file.fd.get(), text); !w.ok()) return fail(w.error());
    // Flushed before the rename; otherwise a power cut could leave the final name pointing at
    // incomplete data.
    if (::fsync(file.fd.get()) != 0) return fail(sys_error(errno));
    // Closing can report a late write error, so it is checked while the old cache is still in
    // place.
    if (auto c = file.fd.close(); !c.ok()) return fail(c.error());
    // Both names are in one folder, so the rename swaps the file in a single step: a reader sees
    // the old catalogue or the new one, not a mixture.
    if (::rename(file.path.c_str(), (media / kCatalogFile).c_str()) != 0) return fail(sys_error(errno));
    sync_dir(media);
    return ok_status();
}

// A function-local static is created on first use, even with several threads arriving at once. The
// mutex is not recursive, so code holding it must not ask for the cached catalogue again.
std::mutex& catalog_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

models::HttpOutcome music_transfer(const std::string& url, const MusicService& service, const models::HttpHandlers& handlers) {
    models::HttpOptions options;
    options.ca_file = service.ca_file;
    options.connect_timeout_s = service.connect_timeout_s;
    options.total_timeout_s = service.total_timeout_s;
    options.head_timeout_s = service.head_timeout_s;
    options.max_redirects = kMusicMaxRedirects;
    options.user_agent = std::string(kMusicUserAgent);
    options.headers = {"Accept: " + std::string(kMusicAccept)};
    options.https_only = false;
    options.accept_compressed = true;
    return models::http_get(url, options, handlers);
}

// Only transport failures become errors. A reply such as 404 still counts as done, so callers must
// look at `status` themselves.
Result<MusicReply> music_request(const std::string& url, const MusicService& service,
                                 const std::function<bool(std::span<const char>)>& on_body) {
    models::HttpOutcome outcome = music_get(url, service, on_body);
    switch (outcome.kind) {
        case models::HttpOutcome::Kind::Done: break;
        case models::HttpOutcome::Kind::Stopped: return Err{url + ": the transfer was stopped"};
        case models::HttpOutcome::Kind::RequestFailed:
        case models::HttpOutcome::Kind::ReadFailed: return Err{models::http_failure_text(url, outcome)};
    }
    MusicReply reply;
    // Copied out before the outcome is moved from.
    reply.status = outcome.status;
    reply.outcome = std::move(outcome);
    return reply;
}

// Pages count from 1. `_fields` limits the reply to what append_catalog_items reads, so a field
// newly used there must be added here too. The host is given without a scheme.
std::string catalog_page_url(const MusicService& service, std::uint32_t page) {
    return "https://" + service.host + std::string(kCatalogPath) + "?per_page=100&page=" + std::to_string(page) +
           "&_fields=id,title,link,content,meta.stream,meta.duration";
}

// Anything but a plain number that fits 32 bits counts as one page: "12" and "+12" give 12, while
// "12 ", "-3" and "4294967296" give 1. "0" gives 0, which also ends the fetch after the first
// page.
std::uint32_t parse_total_pages(const std::optional<std::string>& value) noexcept {
    if (!value) return 1;
    std::string_view v = *value;
    // from_chars does not accept a leading plus sign, so it is taken off here.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || v.front() < '0' || v.front() > '9') return 1;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return 1;
    return n;
}

void append_catalog_items(const json& page, json& list) {
    // A page that is valid JSON but not an array adds nothing and is no error.
    if (!page.is_array()) return;
    for (const json& element : page) {
        const json meta = member(element, "meta");
        const json stream = member(meta, "stream");
        // A song without a stream address cannot be played, so it is left out; other missing
        // fields are kept as null.
        if (!stream.is_string() || stream.get_ref<const std::string&>().empty()) continue;
        const json duration = member(meta, "duration");
        json item = json::object();
        item["id"] = member(element, "id");
        item["title"] = member(member(element, "title"), "rendered");
        item["url"] = stream;
        // The service counts in milliseconds: 215000 becomes 215.0 seconds.
        item["duration_s"] = duration.is_number() ? json(duration.get<double>() / 1000.0) : json(nullptr);
        item["lyrics_html"] = member(member(element, "content"), "rendered");
        item["link"] = member(element, "link");
        list.push_back(std::move(item));
    }
}

Result<json> fetch_tervin_catalog(const MusicService& service) {
    json list = json::array();
    for (std::uint32_t page = 1;; ++page) {
        const std::string url = catalog_page_url(service, page);
        std::string body;
        bool too_large = false;
        const models::HttpOutcome outcome = music_get(url, service, [&](std::span<const char> piece) {
            // Tested before appending, so the body never grows past the limit. Returning false
            // stops the transfer, and too_large records why.
            if (body.size() + piece.size() > kMaxCatalogPageBytes) {
                too_large = true;
                return false;
            }
            body.append(piece.data(), piece.size());
            return true;
        });
        if (outcome.kind == models::HttpOutcome::Kind::RequestFailed) {
            return Err{"Could not reach TervinMusic: " + models::http_failure_text(url, outcome)};
        }
        // A body that broke off is reported as the reader's failure, without the lead-in.
        if (outcome.kind == models::HttpOutcome::Kind::ReadFailed) return Err{outcome.error};
        if (too_large || outcome.kind == models::HttpOutcome::Kind::Stopped) {
            return Err{"the catalogue page is larger than 64 MiB"};
        }
        // Read again from each reply, so the loop follows a page count that changes during the
        // fetch.
        const std::uint32_t pages = parse_total_pages(models::find_header(outcome, "X-WP-TotalPages"));
        try {
            append_catalog_items(json::parse(body), list);
        } catch (const json::exception& e) {
            return Err{std::string(e.what())};
        }
        // With a count of 3, pages 1, 2 and 3 are read. At kMaxCatalogPages the loop ends with
        // what it has gathered, whatever count the service gives.
        if (page >= pages || page == kMaxCatalogPages) return list;
    }
}

Result<json> cached_tervin_catalog(bool refresh, const MusicService& service) {
    // One reading at a time: the service is read once on a first run however
    // many callers open the catalogue, and "tervin.part" has one writer.
    std::lock_guard lock(catalog_lock());
    auto media = media::media_dir();
    if (!media.ok()) return Err{media.error()};
    if (!refresh) {
        auto text = read_file(media.value() / kCatalogFile);
        // A cache that is missing, unreadable or not JSON is no error; it falls through to a fresh
        // fetch.
        if (text.ok()) {
            json cached = json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
            if (!cached.is_discarded()) return cached;
        }
    }
    // With `refresh` set, a failed fetch is returned as an error even if an older cache exists.
    auto list = fetch_tervin_catalog(service);
    if (!list.ok()) return list;
    // json keeps its keys sorted, so dump() is the compact, sorted form.
    const std::string text = list.value().dump(-1, ' ', false, json::error_handler_t::replace);
    if (auto written = write_cache(media.value(), text); !written.ok()) return Err{written.error()};
    return list;
}

void register_tervin_commands(CommandTable& table) {
    using namespace args;
    table.add({"tervin_catalog", RunMode::TaskBlocking, "CatalogItem[]", kMayFail}, params(app(), flag("refresh")),
              [](CommandContext&, bool refresh) -> Result<nlohmann::ordered_json> {
                  auto list = cached_tervin_catalog(refresh);
                  if (!list.ok()) return Err{list.error()};
                  // The sorted key order carries over into the ordered form: duration_s, id, link,
                  // lyrics_html, title, url.
                  return nlohmann::ordered_json(std::move(list).value());
              });
}

}  // namespace kelvara::songbook
