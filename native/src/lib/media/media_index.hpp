// The media library's index: "media/index.json" in the data folder lists the
// audio and video files of the five media folders. Every operation reads it
// afresh; every change rewrites it whole under `media_index_lock`.
//
// Writers of the library (import, YouTube downloads, music-service tracks)
// share these operations; none of them keeps the index in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace kelvara::media {

inline constexpr std::string_view kUnknownFolder = "unknown folder";
inline constexpr std::string_view kMediaFolderName = "media";
inline constexpr std::string_view kIndexFile = "index.json";
inline constexpr std::string_view kIndexTemp = "index.json.part";
// Where an index that could not be read is kept before a new one replaces it.
inline constexpr std::string_view kIndexBad = "index.bad.json";

// One library entry. Keys in the file and in answers: id, folder, kind, title,
// file, duration_s, youtube_id, channel, source_url, added, path.
struct MediaItem {
    std::string id;
    std::string folder;  // one of the five folder ids
    std::string kind;    // "audio" or "video"
    std::string title;
    std::string file;    // the name inside the folder
    std::optional<double> duration_s;
    std::optional<std::string> youtube_id;
    std::optional<std::string> channel;
    std::optional<std::string> source_url;
    std::uint64_t added = 0;  // whole UNIX seconds
    std::string path;         // absolute, in answers only; "" in the file

    bool operator==(const MediaItem&) const = default;
};

// All eleven keys in their order; a duration that is not finite is null.
void to_json(nlohmann::ordered_json& j, const MediaItem& item);

// The data folder's "media" folder, created with its parents. The error is
// the data folder's ("unknown path") or the system's text.
Result<std::filesystem::path> media_dir();

// Succeeds for exactly the five folder ids (case-sensitive, no trimming);
// else "unknown folder".
Status check_media_folder(std::string_view folder);

// Whole seconds since 1970 from the wall clock; 0 before 1970.
std::uint64_t unix_now();

// A new entry id: the clock's nanoseconds since 1970 in lower-case hex (0
// before 1970), never one this process gave before (a clock that stands
// still or steps back gets the next free value), and never one `taken`
// refuses. Used for the names of new files, so no new file can take the
// name of an existing one.
std::string new_media_id(const std::function<bool(std::string_view)>& taken = {});

// The one lock of the index. Not re-entrant: `add_media_item` takes it, so
// its callers must not hold it.
std::mutex& media_index_lock();

// The entries of a file text, strictly: an array of entry objects and only
// white space after it; no byte-order mark, no duplicate key, valid UTF-8,
// the five required texts, `added` an unsigned integer token. `path` and
// unknown keys are skipped. The error says what is wrong.
Result<std::vector<MediaItem>> parse_media_index(std::string_view text);

// The file form: two-space indentation, no line break after the closing
// bracket, "[]" when empty, `path` always "".
std::string media_index_text(const std::vector<MediaItem>& items);

// The entries of "index.json" in `media`, each with an empty path. A missing
// file is an empty library; a file that cannot be read or parsed also reads
// as empty, and is kept as "index.bad.json" before the next save replaces it.
// Callers hold media_index_lock.
std::vector<MediaItem> load_media_index(const std::filesystem::path& media);

// Writes the whole list to "index.json.part", then renames it over
// "index.json". Callers hold media_index_lock.
Status save_media_index(const std::filesystem::path& media, const std::vector<MediaItem>& items);

// Appends `item` under the lock and answers the library in answer form. The
// item's path is stored empty and its `added` as the caller set it.
Result<std::vector<MediaItem>> add_media_item(const std::filesystem::path& media, MediaItem item);

// The answer form: in index order, only entries whose file exists (links
// followed), each with its absolute path. Entries whose folder is not one of
// the five or whose file is not a plain name are left out: a hand-edited
// index can never point outside the media folder.
std::vector<MediaItem> resolve_media_paths(const std::filesystem::path& media, std::vector<MediaItem> items);

}  // namespace kelvara::media
