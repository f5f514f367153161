/*
 * Converts the index between JSON text and entries, and turns entries into answers with absolute
 * paths. An addition loads, appends, saves and resolves under one lock, so two writers cannot
 * start from the same old list and lose an entry. Parsing is all or nothing: one bad entry fails
 * the whole text. New ids come from separate process-wide state with a lock of its own.
 */
#include "lib/media/media_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <cmath>
#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/media/media_files.hpp"
#include "lib/media/media_folders.hpp"
#include "lib/strict_json.hpp"

namespace kelvara::media {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The last id this process gave out, as nanoseconds.
struct IdState {
    std::mutex m;
    // Tells "no id yet" apart from a last id of 0, which a clock before 1970 can produce.
    bool given = false;
    std::uint64_t last = 0;
};
IdState& id_state() {
    static IdState s;
    return s;
}

std::uint64_t clock_ns() {
    const auto ns = wall_clock_ns();
    // Cast directly, a negative reading would wrap to a huge unsigned number, and later ids would
    // have to count up from there.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

Result<std::string> required_text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return Err{std::string("an entry has no \"") + key + "\""};
    if (!it->is_string()) return Err{std::string("\"") + key + "\" is not a text"};
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    // A missing key and an explicit null read alike; `or_null` writes the null form.
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return Err{std::string("\"") + key + "\" is not a text or null"};
    return std::optional<std::string>(it->get<std::string>());
}

Result<MediaItem> parse_item(const Json& obj) {
    if (!obj.is_object()) return Err{"an entry is not an object"};
    MediaItem item;
    // Pairs each key with the member it fills; the first missing or mistyped text ends the entry
    // with that key in the error.
    for (auto [key, field] : {std::pair{"id", &item.id}, std::pair{"folder", &item.folder},
                              std::pair{"kind", &item.kind}, std::pair{"title", &item.title},
                              std::pair{"file", &item.file}}) {
        auto v = required_text(obj, key);
        if (!v.ok()) return Err{v.error()};
        *field = std::move(v).value();
    }
    if (auto it = obj.find("duration_s"); it != obj.end() && !it->is_null()) {
        if (!it->is_number()) return Err{"\"duration_s\" is not a number or null"};
        item.duration_s = it->get<double>();
    }
    for (auto [key, field] : {std::pair{"youtube_id", &item.youtube_id}, std::pair{"channel", &item.channel},
                              std::pair{"source_url", &item.source_url}}) {
        auto v = optional_text(obj, key);
        if (!v.ok()) return Err{v.error()};
        *field = std::move(v).value();
    }
    // Unlike the optional fields above, a present null is an error here, as are -1 and 1.5. Only a
    // missing key is accepted, and it leaves the default 0.
    if (auto it = obj.find("added"); it != obj.end()) {
        if (!it->is_number_unsigned()) return Err{"\"added\" is not a whole number of seconds"};
        item.added = it->get<std::uint64_t>();
    }
    return item;
}

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

void to_json(Json& j, const MediaItem& item) {
    j = Json::object();
    j["id"] = item.id;
    j["folder"] = item.folder;
    j["kind"] = item.kind;
    j["title"] = item.title;
    j["file"] = item.file;
    j["duration_s"] = item.duration_s && std::isfinite(*item.duration_s) ? Json(*item.duration_s) : Json(nullptr);
    j["youtube_id"] = or_null(item.youtube_id);
    j["channel"] = or_null(item.channel);
    j["source_url"] = or_null(item.source_url);
    j["added"] = item.added;
    j["path"] = item.path;
}

Result<fs::path> media_dir() {
    auto data = app_data_dir();
    if (!data.ok()) return Err{data.error()};
    fs::path dir = data.value() / kMediaFolderName;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // For a folder that already exists `create_directories` returns false without an error, so
    // success is judged by `ec` and not by the return value.
    if (ec) return Err{ec.message()};
    return dir;
}

Status check_media_folder(std::string_view folder) {
    if (is_media_folder_id(folder)) return ok_status();
    return Err{std::string(kUnknownFolder)};
}

std::uint64_t unix_now() { return clock_ns() / 1'000'000'000u; }

std::string new_media_id(const std::function<bool(std::string_view)>& taken) {
    auto& s = id_state();
    std::lock_guard lock(s.m);
    std::uint64_t candidate = clock_ns();
    // With a last id of 700, a clock reading of 700 or 650 gives 701.
    if (s.given && candidate <= s.last) candidate = s.last + 1;
    // Each candidate is recorded before `taken` is asked, so refused values are not tried again by
    // later calls. `taken` runs with the id lock held and must not call `new_media_id` itself.
    for (;; ++candidate) {
        s.last = candidate;
        s.given = true;
        std::string id = hex(candidate);
        if (!taken || !taken(id)) return id;
    }
}

std::mutex& media_index_lock() {
    static std::mutex m;
    return m;
}

Result<std::vector<MediaItem>> parse_media_index(std::string_view text) {
    auto doc = parse_strict_ordered_json(text);
    if (!doc.ok()) return Err{doc.error()};
    const Json& arr = doc.value();
    if (!arr.is_array()) return Err{"the index is not a list"};
    std::vector<MediaItem> items;
    items.reserve(arr.size());
    for (const Json& e : arr) {
        auto item = parse_item(e);
        if (!item.ok()) return Err{item.error()};
        items.push_back(std::move(item).value());
    }
    return items;
}

std::string media_index_text(const std::vector<MediaItem>& items) {
    Json arr = Json::array();
    for (const MediaItem& item : items) {
        Json j = item;
        // Assigning to a key that is already there keeps its position, so the key order of
        // `to_json` survives.
        j["path"] = "";
        arr.push_back(std::move(j));
    }
    // Bytes that are not valid UTF-8 become the replacement character. The default handler would
    // throw, and writing them raw would give a text the strict parser refuses on the next load.
    return arr.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<MediaItem> load_media_index(const fs::path& media) {
    return read_stored_list(media / kIndexFile, [](const std::string& text) { return parse_media_index(text); });
}

Status save_media_index(const fs::path& media, const std::vector<MediaItem>& items) {
    return replace_stored_file(media, kIndexFile, kIndexBad, media_index_text(items));
}

Result<std::vector<MediaItem>> add_media_item(const fs::path& media, MediaItem item) {
    std::lock_guard lock(media_index_lock());
    auto items = load_media_index(media);
    item.path.clear();
    items.push_back(std::move(item));
    // After a failed save the caller gets the error, not a list containing an entry the disk may
    // not hold.
    if (auto st = save_media_index(media, items); !st) return Err{st.error()};
    return resolve_media_paths(media, std::move(items));
}

std::vector<MediaItem> resolve_media_paths(const fs::path& media, std::vector<MediaItem> items) {
    // Each folder is opened once and its files looked up relative to it, so
    // a large library does not walk the whole path again for every entry.
    std::array<int, kMediaFolders.size()> dirs;
    // -2 is distinct from the -1 of a failed open, so a folder that cannot be opened is tried once
    // and not again for each of its entries.
    dirs.fill(-2);  // not opened yet
    auto folder_fd = [&](std::string_view id) {
        for (std::size_t i = 0; i < kMediaFolders.size(); ++i) {
            if (kMediaFolders[i].id != id) continue;
            if (dirs[i] == -2) {
                const fs::path dir = media / id;
                dirs[i] = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            return dirs[i];
        }
        return -1;
    };
    std::vector<MediaItem> out;
    out.reserve(items.size());
    for (MediaItem& item : items) {
        // The folder needs no name check of its own: `folder_fd` gives a descriptor only for an id
        // in the table, so the path built below has one of those ids as its folder.
        if (!is_plain_file_name(item.file)) continue;
        const int dir = folder_fd(item.folder);  // -1 for a folder not in the table
        if (dir < 0) continue;
        struct stat st {};
        // With flags 0 a link is followed, so one whose target is gone drops its entry.
        if (::fstatat(dir, item.file.c_str(), &st, 0) != 0) continue;
        item.path = path_text(media / item.folder / item.file);
        out.push_back(std::move(item));
    }
    // Neither negative mark, -2 or -1, stands for an open descriptor.
    for (int fd : dirs) {
        if (fd >= 0) ::close(fd);
    }
    return out;
}

}  // namespace kelvara::media
