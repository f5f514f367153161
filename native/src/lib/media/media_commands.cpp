/*
 * Carries out the media library's commands on two things that must stay in step: the files in its
 * folders and the index that lists them. Listing, renaming and deleting hold the index lock from
 * load to answer, so no other holder can change the index in between. Importing takes the lock
 * just to collect the ids, copies without it, and leaves each new entry to add_media_item. Import
 * puts a file in place before its entry is added; delete tries the file first and then drops the
 * entry.
 */
#include "lib/media/media_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "lib/media/media_files.hpp"
#include "lib/media/media_folders.hpp"
#include "lib/file_ops.hpp"

namespace kelvara::media {

namespace fs = std::filesystem;
using fileops::UniqueFd;

namespace {

struct ExtKind {
    std::string_view ext;
    std::string_view kind;
};

// The size is written out, so a new row needs a higher count too. Extensions must be lower-case
// and without a dot, because import_kind compares them byte for byte.
constexpr std::array<ExtKind, 11> kImportKinds = {{
    {"mp3", "audio"}, {"m4a", "audio"}, {"aac", "audio"}, {"wav", "audio"}, {"ogg", "audio"}, {"opus", "audio"},
    {"flac", "audio"}, {"mp4", "video"}, {"m4v", "video"}, {"mov", "video"}, {"webm", "video"},
}};

// Looks at the name itself, so even a dangling link counts as taken.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The ids the index holds now, so a new id never repeats one of them.
std::unordered_set<std::string> indexed_ids(const fs::path& media) {
    std::lock_guard lock(media_index_lock());
    std::unordered_set<std::string> ids;
    for (auto& item : load_media_index(media)) ids.insert(std::move(item.id));
    return ids;
}

}  // namespace

std::string_view import_kind(std::string_view lower_ext) noexcept {
    for (const ExtKind& e : kImportKinds) {
        if (e.ext == lower_ext) return e.kind;
    }
    return {};
}

Result<std::vector<MediaItem>> list_media() {
    auto media = media_dir();
    if (!media.ok()) return Err{media.error()};
    std::lock_guard lock(media_index_lock());
    return resolve_media_paths(media.value(), load_media_index(media.value()));
}

// Paths with NUL, an unaccepted extension or no regular file behind them are skipped silently. A
// failed copy, move or index update ends the call instead, and files imported before it stay in
// the library.
Result<std::vector<MediaItem>> import_media(const std::vector<std::string>& paths, const std::string& folder) {
    if (auto st = check_media_folder(folder); !st) return Err{st.error()};
    auto media = media_dir();
    if (!media.ok()) return Err{media.error()};
    const fs::path target = media.value() / folder;
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Err{ec.message()};

    // Filled at the first accepted file, so a call with nothing to import does not read the index
    // for ids.
    std::optional<std::unordered_set<std::string>> ids;
    std::vector<MediaItem> last;
    for (const std::string& source_text : paths) {
        if (!is_usable_path_text(source_text)) continue;
        const fs::path source(source_text);
        const std::string name = path_text(source.filename());
        // "Concert.MP4" gives "mp4" here and so the kind "video"; the stored file gets the
        // lower-case extension as well.
        const std::string ext = ascii_lower(file_extension(name));
        const std::string_view kind = import_kind(ext);
        if (kind.empty()) continue;
        // Follows links, so a link to a regular file is accepted. With `ec` given, a missing
        // source yields false here instead of throwing.
        if (!fs::is_regular_file(fs::status(source, ec))) continue;

        if (!ids) ids = indexed_ids(media.value());
        // An id is also refused when a file or a ".part" in the target folder bears it, which
        // covers files that the index does not list.
        const std::string id = new_media_id([&](std::string_view candidate) {
            const std::string c(candidate);
            return ids->contains(c) || exists_no_follow(target / (c + "." + ext)) ||
                   exists_no_follow(target / (c + ".part"));
        });
        // The set is not read again for later paths, so it must learn each id given out.
        ids->insert(id);
        const std::string file = id + "." + ext;
        // Copied under a temporary name, so a copy that breaks off never stands under the final
        // one.
        const fs::path temp = target / (id + ".part");
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
        if (ec) return Err{ec.message()};
        // The name was free when the id was chosen, but that was only a look; this step refuses to
        // overwrite a file that has appeared since.
        auto moved = fileops::rename_no_replace(temp, target / file);
        if (!moved.ok()) return Err{moved.error()};
        if (!moved.value()) return Err{"a file named " + file + " is already in the folder"};

        MediaItem item;
        item.id = id;
        item.folder = folder;
        item.kind = std::string(kind);
        item.title = std::string(file_title(name));
        item.file = file;
        item.added = unix_now();
        auto added = add_media_item(media.value(), std::move(item));
        if (!added.ok()) return Err{added.error()};
        last = std::move(added).value();
    }
    // Empty when every path was skipped or none was given; the answer is then the current list.
    if (!last.empty()) return last;
    return list_media();
}

Result<std::vector<MediaItem>> rename_media(const std::string& id, const std::string& title) {
    auto media = media_dir();
    if (!media.ok()) return Err{media.error()};
    std::lock_guard lock(media_index_lock());
    auto items = load_media_index(media.value());
    // An unknown id is no error: the list is saved and answered unchanged.
    for (MediaItem& item : items) {
        if (item.id == id) {
            // Trimmed first, so outer spaces do not use up the limit. It counts scalar values, not
            // bytes: 200 letters of two bytes each are kept whole, as 400 bytes.
            item.title = std::string(cut_scalars(tolvi::unicode::trim(title), kMaxTitle));
            break;
        }
    }
    if (auto st = save_media_index(media.value(), items); !st) return Err{st.error()};
    return resolve_media_paths(media.value(), std::move(items));
}

Result<std::vector<MediaItem>> delete_media(const std::string& id) {
    auto media = media_dir();
    if (!media.ok()) return Err{media.error()};
    std::lock_guard lock(media_index_lock());
    auto items = load_media_index(media.value());
    for (const MediaItem& item : items) {
        if (item.id != id) continue;
        // Only a file directly inside one of the five folders, each folder
        // opened without following a link (one swapped for a link to another
        // folder must not lead a delete there); a failure (already gone, no
        // access, a link) still removes the entry.
        if (is_media_folder_id(item.folder) && is_plain_file_name(item.file)) {
            // The inner folder is opened relative to the descriptor of the outer one, so both
            // steps work on the folder actually opened. If the outer open fails, -1 is passed on
            // and nothing is unlinked.
            UniqueFd root(open_folder_no_follow(AT_FDCWD, media.value()));
            UniqueFd folder(root ? open_folder_no_follow(root.get(), item.folder) : -1);
            if (folder) (void)::unlinkat(folder.get(), item.file.c_str(), 0);
        }
        break;
    }
    // Runs whatever became of the file; an id that matches nothing leaves the list as it was.
    std::erase_if(items, [&](const MediaItem& item) { return item.id == id; });
    if (auto st = save_media_index(media.value(), items); !st) return Err{st.error()};
    return resolve_media_paths(media.value(), std::move(items));
}

void register_media_commands(CommandTable& table) {
    using namespace args;
    // All four rows use the ordered mode, and each `params` list names the page's arguments in the
    // order the handler takes them.
    table.add({"list_media", RunMode::Ordered, "MediaItem[]", kMayFail}, params(app()),
              [](CommandContext&) { return list_media(); });
    table.add({"import_media", RunMode::Ordered, "MediaItem[]", kMayFail},
              params(app(), text_list("paths"), text("folder")),
              [](CommandContext&, std::vector<std::string> paths, std::string folder) {
                  return import_media(paths, folder);
              });
    table.add({"rename_media", RunMode::Ordered, "MediaItem[]", kMayFail}, params(app(), text("id"), text("title")),
              [](CommandContext&, std::string id, std::string title) { return rename_media(id, title); });
    table.add({"delete_media", RunMode::Ordered, "MediaItem[]", kMayFail}, params(app(), text("id")),
              [](CommandContext&, std::string id) { return delete_media(id); });
}

}  // namespace kelvara::media
