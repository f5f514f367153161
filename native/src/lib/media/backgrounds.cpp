/*
 * Keeps the user's background pictures and videos as files in one folder, next to a JSON list that
 * describes them. Each list command reads the list afresh from disk; import and delete change the
 * files first, then write the list back, and all of them answer with the resulting listing. Full
 * paths are never stored: they are worked out for each answer, and entries whose file is missing
 * are left out of it. A separate lookup turns a relative media reference into a full path.
 */
#include "lib/media/backgrounds.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/media/media_files.hpp"
#include "lib/media/media_rel.hpp"
#include "lib/file_ops.hpp"
#include "lib/strict_json.hpp"

namespace kelvara::media {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct ExtKind {
    std::string_view ext;
    std::string_view kind;
};

// The extensions an import accepts; a file with any other is skipped. Entries must be lower case,
// since the lookup compares exactly.
constexpr std::array<ExtKind, 9> kBackgroundKinds = {{
    {"jpg", "image"}, {"jpeg", "image"}, {"png", "image"}, {"gif", "image"}, {"webp", "image"},
    {"mp4", "video"}, {"m4v", "video"}, {"mov", "video"}, {"webm", "video"},
}};

// Uses lstat so that a dangling link also counts as a taken name.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A missing key and a value that is not text give the same error.
Result<std::string> text_field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return Err{std::string("an entry has no text \"") + key + "\""};
    return it->get<std::string>();
}

// Whole milliseconds since 1970, rounded down: 1,999,999 ns gives 1. A clock before 1970 gives 0.
std::uint64_t clock_ms() {
    const auto ns = wall_clock_ns();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000u;
}

}  // namespace

void to_json(Json& j, const UserBackground& b) {
    j = Json::object();
    j["id"] = b.id;
    j["kind"] = b.kind;
    j["title"] = b.title;
    j["file"] = b.file;
    j["path"] = b.path;
}

// Expects the extension in lower case and without its dot. An empty answer means the type is not
// supported.
std::string_view background_kind(std::string_view lower_ext) noexcept {
    for (const ExtKind& e : kBackgroundKinds) {
        if (e.ext == lower_ext) return e.kind;
    }
    return {};
}

Result<fs::path> backgrounds_dir() {
    auto data = app_data_dir();
    if (!data.ok()) return Err{data.error()};
    fs::path dir = data.value() / kBackgroundsFolder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err{ec.message()};
    return dir;
}

// One bad entry refuses the whole list, so a caller never gets part of it. Other keys, such as the
// stored "path", are ignored and the path stays empty.
Result<std::vector<UserBackground>> parse_user_backgrounds(std::string_view text) {
    auto doc = parse_strict_ordered_json(text);
    if (!doc.ok()) return Err{doc.error()};
    if (!doc.value().is_array()) return Err{"the list is not a list"};
    std::vector<UserBackground> list;
    for (const Json& e : doc.value()) {
        if (!e.is_object()) return Err{"an entry is not an object"};
        UserBackground b;
        for (auto [key, field] : {std::pair{"id", &b.id}, std::pair{"kind", &b.kind}, std::pair{"title", &b.title},
                                  std::pair{"file", &b.file}}) {
            auto v = text_field(e, key);
            if (!v.ok()) return Err{v.error()};
            *field = std::move(v).value();
        }
        list.push_back(std::move(b));
    }
    return list;
}

std::vector<UserBackground> read_user_backgrounds(const fs::path& dir) {
    return read_stored_list(dir / kUserList, [](const std::string& text) { return parse_user_backgrounds(text); });
}

std::string user_backgrounds_text(const std::vector<UserBackground>& list) {
    Json arr = Json::array();
    for (const UserBackground& b : list) {
        Json j = b;
        // The path depends on where the data folder is now, so the file holds an empty one and
        // background_listing fills it in.
        j["path"] = "";
        arr.push_back(std::move(j));
    }
    // Invalid UTF-8 in a title or name is replaced; the default handler would throw.
    return arr.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status write_user_backgrounds(const fs::path& dir, const std::vector<UserBackground>& list) {
    return replace_stored_file(dir, kUserList, kUserListBad, user_backgrounds_text(list));
}

std::vector<UserBackground> background_listing(const fs::path& dir, const std::vector<UserBackground>& list) {
    std::vector<UserBackground> out;
    for (const UserBackground& b : list) {
        // The name comes from a file that can be edited by hand, so it is checked before being
        // joined to the folder.
        if (!is_media_file_name(b.file)) continue;
        const fs::path p = dir / b.file;
        struct stat st {};
        // The entry is left out of the answer only; it stays in the stored list and shows again
        // once its file is back.
        if (::stat(p.c_str(), &st) != 0) continue;
        UserBackground with = b;
        with.path = path_text(p);
        out.push_back(std::move(with));
    }
    return out;
}

// The count is padded to at least four hex digits, so 18 ends the id as "0012". A longer count is
// kept whole.
std::string user_background_id(std::uint64_t ms, std::uint64_t count) {
    std::string n = hex(count);
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    return hex(ms) + n;
}

Result<std::vector<UserBackground>> list_user_backgrounds() {
    auto dir = backgrounds_dir();
    if (!dir.ok()) return Err{dir.error()};
    return background_listing(dir.value(), read_user_backgrounds(dir.value()));
}

// Files that cannot be used (bad path text, unsupported type, not a regular file, too large) are
// skipped without an error, while a failed copy or rename ends the import. The list is written
// once, after the last file.
Result<std::vector<UserBackground>> import_user_backgrounds(const std::vector<std::string>& paths,
                                                           std::uint64_t max_bytes) {
    auto dir_r = backgrounds_dir();
    if (!dir_r.ok()) return Err{dir_r.error()};
    const fs::path& dir = dir_r.value();
    auto list = read_user_backgrounds(dir);
    for (const std::string& source_text : paths) {
        if (!is_usable_path_text(source_text)) continue;
        const fs::path source(source_text);
        const std::string name = path_text(source.filename());
        const std::string ext = ascii_lower(file_extension(name));
        const std::string_view kind = background_kind(ext);
        if (kind.empty()) continue;
        struct stat st {};
        // stat follows links, so a link to a regular file is accepted, but a folder or a device is
        // not.
        if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file of exactly max_bytes is accepted.
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) continue;

        // Ids never repeat one in the list or the name of a file already in
        // the folder (a clock that stepped back): the next free millisecond.
        std::uint64_t ms = clock_ms();
        std::string id;
        // Only the millisecond part moves on; the count stays that of the current list. If the id
        // for 1000 is taken, 1001 is tried next. The folder is checked as well because a file may
        // lie there without an entry in the list.
        for (;; ++ms) {
            id = user_background_id(ms, list.size());
            const bool in_list = std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.id == id; });
            if (!in_list && !exists_no_follow(dir / ("user-" + id + "." + ext))) break;
        }
        const std::string file = "user-" + id + "." + ext;
        // The copy goes to a ".part" name first, so the final name never belongs to a half-written
        // file.
        const fs::path temp = dir / (file + ".part");
        std::error_code ec;
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
        if (ec) return Err{ec.message()};
        auto moved = fileops::rename_no_replace(temp, dir / file);
        if (!moved.ok()) return Err{moved.error()};
        // The rename itself succeeded in running but found the name taken since the check above;
        // the existing file is kept.
        if (!moved.value()) return Err{"a file named " + file + " is already in the folder"};
        // Added at once so that the next file in this import sees the new count and id.
        list.push_back(UserBackground{id, std::string(kind), std::string(file_title(name)), file, ""});
    }
    if (auto st = write_user_backgrounds(dir, list); !st) return Err{st.error()};
    return background_listing(dir, list);
}

// An unknown id is not an error: the list is written back as it was and returned.
Result<std::vector<UserBackground>> delete_user_background(const std::string& id) {
    auto dir_r = backgrounds_dir();
    if (!dir_r.ok()) return Err{dir_r.error()};
    const fs::path& dir = dir_r.value();
    auto list = read_user_backgrounds(dir);
    // Only a plain name with the "user-" prefix that imports give is removed from disk. The entry
    // goes in either case, even when the removal fails.
    for (const UserBackground& b : list) {
        if (b.id != id) continue;
        // Relative to the folder opened without following a link: a
        // backgrounds folder swapped for a link leads nowhere else.
        if (b.file.starts_with("user-") && is_plain_file_name(b.file)) (void)remove_in_folder(dir, b.file);
        break;
    }
    std::erase_if(list, [&](const UserBackground& b) { return b.id == id; });
    if (auto st = write_user_backgrounds(dir, list); !st) return Err{st.error()};
    return background_listing(dir, list);
}

// The text must pass parse_media_rel before it is joined to the data folder, so only a folder and
// file that it accepts are looked up. A file that does not exist is an error naming the given
// reference.
Result<std::string> media_path(std::string_view rel) {
    const auto ref = parse_media_rel(rel);
    if (!ref) return Err{std::string(kNotAMediaPath)};
    auto data = app_data_dir();
    if (!data.ok()) return Err{data.error()};
    const fs::path p = data.value() / ref->folder / ref->file;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return Err{std::string(rel) + " is not on this computer"};
    return path_text(p);
}

// The three list commands answer with the full listing, so a page can redraw from the answer
// without asking again. The import command leaves max_bytes at its declared default.
void register_background_commands(CommandTable& table) {
    using namespace args;
    table.add({"list_user_backgrounds", RunMode::Ordered, "UserBackground[]", kMayFail}, params(app()),
              [](CommandContext&) { return list_user_backgrounds(); });
    table.add({"import_user_backgrounds", RunMode::Ordered, "UserBackground[]", kMayFail},
              params(app(), text_list("paths")),
              [](CommandContext&, std::vector<std::string> paths) { return import_user_backgrounds(paths); });
    table.add({"delete_user_background", RunMode::Ordered, "UserBackground[]", kMayFail}, params(app(), text("id")),
              [](CommandContext&, std::string id) { return delete_user_background(id); });
    table.add({"media_path", RunMode::Main, "string", kMayFail}, params(app(), text("rel")),
              [](CommandContext&, std::string rel) { return media_path(rel); });
}

}  // namespace kelvara::media
