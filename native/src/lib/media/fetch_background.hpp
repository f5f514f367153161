// Stock backgrounds: a photo or clip of the stock service, named in the
// pages' embedded manifest, downloaded once into the backgrounds folder as
// "{id}.jpg" or "{id}.mp4"; later calls answer the file that is there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/result.hpp"

namespace kelvara::media {

inline constexpr std::string_view kNotAllowedSource = "not an allowed background source";
inline constexpr std::string_view kBadBackgroundId = "bad background id";
// Largest body kept (60 MiB); a longer one fails rather than being cut.
inline constexpr std::uint64_t kMaxStockBytes = 62'914'560;
// Redirects followed before the request fails.
inline constexpr long kStockMaxRedirects = 4;

// Where stock files may come from: the stock service's image and video
// hosts. The program always uses these values; only tests construct others.
struct StockSources {
    std::string image_prefix = "https://images.pexels.com/";
    std::string video_prefix = "https://videos.pexels.com/";
    std::optional<std::filesystem::path> ca_file;  // tests: trust only this certificate
    std::uint64_t max_bytes = kMaxStockBytes;
};

// True when `url` begins with one of the two prefixes (byte-wise).
bool is_allowed_stock_url(std::string_view url, const StockSources& sources) noexcept;
// One or more ASCII letters, digits, '-' or '_'.
bool is_stock_id(std::string_view id) noexcept;

// The command's body: the source check, then the id check, then the local
// path of "{id}.mp4" (video) or "{id}.jpg", downloaded first when nothing is
// there. Redirects are followed only to addresses that pass the source check
// (so only https). Calls for the same id wait for one another, so they never
// share the temporary file "{id}.part".
Result<std::string> fetch_background(const std::string& id, const std::string& url, bool video,
                                     const StockSources& sources = {});

// Adds the row of fetch_background (on the blocking pool).
void register_fetch_background_command(CommandTable& table);

}  // namespace kelvara::media
