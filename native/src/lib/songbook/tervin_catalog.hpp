// The music service's catalogue: read page by page from its WordPress REST
// interface and kept as "tervin.json" in the media folder, so the network is
// used only on the first call, on a refresh, or when the copy is unreadable.
// Also the one GET request this subsystem sends to the service and to the
// file host of its tracks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/models/http_download.hpp"
#include "lib/result.hpp"

namespace kelvara::songbook {

inline constexpr std::string_view kCatalogPath = "/three/wp-json/wp/v2/station";
inline constexpr std::string_view kCatalogFile = "tervin.json";
inline constexpr std::uint32_t kMaxCatalogPages = 50;
inline constexpr std::string_view kMusicUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0 "
    "Safari/537.36";
inline constexpr std::string_view kMusicAccept = "application/json, text/html;q=0.9, */*;q=0.8";
// A catalogue page holds at most 100 entries of a few KB; a longer body is
// not a page.
inline constexpr std::size_t kMaxCatalogPageBytes = 64u << 20;

// Where the service is and how long a request may take. The program always
// uses the defaults; only tests construct others.
struct MusicService {
    std::string host = "tervinmusic.com";          // the web host the endpoint path is joined to
    std::optional<std::filesystem::path> ca_file;  // tests: trust only this certificate
    long connect_timeout_s = 30;
    long total_timeout_s = 60;  // the whole request, body included (0: none)
    long head_timeout_s = 0;    // until the response's head (0: none); the body then only must not stall
};

// The reply of a music_request: status and headers (the body went to on_body).
struct MusicReply {
    long status = 0;
    models::HttpOutcome outcome;
    std::optional<std::string> header(std::string_view name) const { return models::find_header(outcome, name); }
};

// One GET with the browser-like User-Agent and Accept headers, compression
// offered and unpacked, a fresh client per call, at most 4 redirects, http or
// https. A status of 400 or more, or any client failure, is an error in the
// form of models::http_failure_text. `on_body` gets the (unpacked) body piece by
// piece; returning false stops the transfer, which is then an error.
Result<MusicReply> music_request(const std::string& url, const MusicService& service,
                                 const std::function<bool(std::span<const char>)>& on_body);

// The same request with the transfer's own handlers; the outcome unchanged.
models::HttpOutcome music_transfer(const std::string& url, const MusicService& service, const models::HttpHandlers& handlers);

// "https://{host}/three/wp-json/wp/v2/station?per_page=100&page={page}&_fields=..."
std::string catalog_page_url(const MusicService& service, std::uint32_t page);

// The "X-WP-TotalPages" value as a page count: an unsigned 32-bit decimal
// with an optional leading '+'; anything else (missing included) gives 1.
std::uint32_t parse_total_pages(const std::optional<std::string>& value) noexcept;

// Appends the catalogue entries of one page's JSON value to `list`: an array's
// elements whose meta.stream is a non-empty string, as six-key objects; any
// other value adds nothing.
void append_catalog_items(const nlohmann::json& page, nlohmann::json& list);

// Reads every page (at most 50) and answers the catalogue list.
Result<nlohmann::json> fetch_tervin_catalog(const MusicService& service = {});

// The cache rule: without refresh a readable, parseable "tervin.json" is
// answered as it is; otherwise the catalogue is read afresh and written as
// compact JSON with sorted keys through "tervin.part". Calls run one at a
// time, so a second caller reads the first one's cache and the temporary
// file is never written by two.
Result<nlohmann::json> cached_tervin_catalog(bool refresh, const MusicService& service = {});

void register_tervin_commands(CommandTable& table);

}  // namespace kelvara::songbook
