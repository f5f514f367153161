#include "lib/app/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "lib/media/media_folders.hpp"

namespace kelvara::app {

namespace fs = std::filesystem;
using fileops::UniqueFd;

namespace {

bool is_hex(std::string_view s, bool lower_only) noexcept {
    if (s.empty()) return false;
    for (char c : s) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !(upper && !lower_only)) return false;
    }
    return true;
}

// The temporary names of the shared file writer for `target`: "{target}.part",
// or "{target}.{8 hex digits}.part" when that one was taken.
bool is_replace_temp(std::string_view name, std::string_view target) noexcept {
    constexpr std::string_view kPart = ".part";
    if (!name.starts_with(target) || !name.ends_with(kPart)) return false;
    std::string_view middle = name.substr(target.size(), name.size() - target.size() - kPart.size());
    if (middle.empty()) return true;
    return middle.size() == 9 && middle.front() == '.' && is_hex(middle.substr(1), true);
}

// Background file names: ASCII letters, digits, '-', '.', '_', not beginning with '.'.
bool is_background_stem(std::string_view s) noexcept {
    if (s.empty() || s.front() == '.') return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

int open_dir_at(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void sweep_folder(int data, std::string_view folder, LeftoverSweep& out) {
    // Step by step, never through a link: a folder of ours swapped for a
    // link to somewhere else is not ours to clean.
    UniqueFd dir;
    int at = data;
    std::size_t start = 0;
    while (start <= folder.size()) {
        const auto slash = folder.find('/', start);
        const std::string part(folder.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                   : slash - start));
        UniqueFd next(open_dir_at(at, part.c_str()));
        if (!next) return;
        dir = std::move(next);
        at = dir.get();
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Names first, removals after: the listing is not disturbed by them.
    std::vector<std::string> names;
    const int listing = ::dup(dir.get());
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (is_leftover_name(folder, e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) != 0) continue;
        ++out.files;
        out.bytes += static_cast<std::uint64_t>(st.st_size);
    }
}

}  // namespace

bool is_leftover_name(std::string_view folder, std::string_view name) noexcept {
    constexpr std::string_view kPart = ".part";
    if (!name.ends_with(kPart) || name.size() == kPart.size()) return false;
    const std::string_view stem = name.substr(0, name.size() - kPart.size());
    if (folder == "translations") {
        // "{id}.json" replaced through the shared writer.
        const auto json = name.find(".json.");
        return json != std::string_view::npos && json > 0 && name.front() != '.' &&
               is_replace_temp(name, name.substr(0, json + 5));
    }
    if (folder == "media") {
        return is_replace_temp(name, "index.json") || is_replace_temp(name, "songbook.json") ||
               is_replace_temp(name, "tervin");
    }
    if (folder == "backgrounds") {
        // The list, imported copies ("user-{id}.{ext}.part"), stock downloads
        // ("{id}.part") and backgrounds unpacked from a service bundle: every
        // one a background name followed by ".part".
        return is_background_stem(stem);
    }
    if (folder.starts_with("media/")) {
        // Imports and track downloads: "{media id}.part", the id in lower-case hex.
        const auto sub = folder.substr(6);
        return media::is_media_folder_id(sub) && is_hex(stem, true);
    }
    return false;
}

LeftoverSweep sweep_leftovers(const fs::path& data_dir, UniqueFd& claim) {
    LeftoverSweep out;
    // The data folder itself may be a link the user made (to another disk,
    // say); the folders inside it are ours and are never followed.
    UniqueFd data(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data) return out;
    // Only when no other run of the program holds the folder: its temporary
    // files may be in the middle of their writes.
    if (::flock(data.get(), LOCK_EX | LOCK_NB) != 0) {
        if (::flock(data.get(), LOCK_SH | LOCK_NB) == 0) claim = std::move(data);
        return out;
    }
    out.swept = true;
    std::vector<std::string> folders{"translations", "media", "backgrounds"};
    for (const auto& f : media::kMediaFolders) folders.push_back("media/" + std::string(f.id));
    for (const std::string& folder : folders) sweep_folder(data.get(), folder, out);
    (void)::flock(data.get(), LOCK_SH);  // from exclusive to shared: a later copy may start, but not sweep
    claim = std::move(data);
    return out;
}

}  // namespace kelvara::app
