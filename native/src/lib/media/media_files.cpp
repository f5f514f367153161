/*
 * Supplies the clock, the name rules and the file handling on which the stored lists rest.
 * read_stored_text tells a missing file from an unreadable one, and mark_damaged records a failed
 * read in a table shared by the process. replace_stored_file consults that table and gives the old
 * file a second name before writing the new bytes. The table is keyed by the path's text, so
 * marking, clearing and replacing must spell a path the same way. The table and the replaceable
 * clock each have their own mutex.
 */
#include "lib/media/media_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "lib/log.hpp"
#include "lib/file_ops.hpp"

namespace kelvara::media {

namespace fs = std::filesystem;
using fileops::sys_error;
using fileops::UniqueFd;

namespace {

std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

// Empty means the system clock. Touch it only with clock_mutex held.
std::function<std::int64_t()>& clock_override() {
    static std::function<std::int64_t()> f;
    return f;
}

// Files read as damaged since their last replacement, with the reason.
struct DamagedFiles {
    std::mutex m;
    std::map<std::string, std::string> why;
};

// Kept in memory only, so a mark lasts no longer than the process; the next failed read sets it
// again.
DamagedFiles& damaged() {
    static DamagedFiles d;
    return d;
}

// `bad_name` with ".n" before its extension ("index.bad.json" -> "index.bad.1.json").
std::string numbered(std::string_view bad_name, int n) {
    if (n == 0) return std::string(bad_name);
    std::string number(".");
    number.append(std::to_string(n));
    const auto dot = bad_name.rfind('.');
    // In "index.bad.json" the last dot is at 9, so n = 1 goes between "index.bad" and ".json". A
    // name with no dot, or only a leading one, gets the number at its end.
    const std::size_t at = dot == std::string_view::npos || dot == 0 ? bad_name.size() : dot;
    std::string out(bad_name.substr(0, at));
    out.append(number);
    out.append(bad_name.substr(at));
    return out;
}

// Keeps `file` under a free "bad" name without reading it (a hard link, so a
// file that cannot be opened is kept as well); nothing to keep when it is gone.
Status keep_aside(const fs::path& dir, const fs::path& file, std::string_view bad_name, const std::string& why) {
    // Tries the plain name, then ".1" to ".999".
    for (int n = 0; n < 1000; ++n) {
        const std::string name = numbered(bad_name, n);
        const fs::path bad = dir / name;
        // link fails with EEXIST when the name is taken, so an older kept copy is never
        // overwritten and no separate check is needed. The file also keeps its own name until it
        // is replaced.
        if (::link(file.c_str(), bad.c_str()) == 0) {
            write_log(LogLevel::Warn, file.filename().string() + " could not be read (" + why + "); kept as " + name);
            return ok_status();
        }
        if (errno == ENOENT) return ok_status();
        if (errno != EEXIST) {
            return Err{"could not keep the unreadable " + file.filename().string() + ": " + sys_error(errno)};
        }
    }
    return Err{"could not keep the unreadable " + file.filename().string() + ": too many kept copies"};
}

}  // namespace

std::int64_t wall_clock_ns() {
    {
        std::lock_guard lock(clock_mutex());
        // The replacement runs with the mutex held, so it must not call wall_clock_ns or
        // set_wall_clock itself.
        if (clock_override()) return clock_override()();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void media_testing::set_wall_clock(std::function<std::int64_t()> ns) {
    std::lock_guard lock(clock_mutex());
    clock_override() = std::move(ns);
}

std::string hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Digits are put in front, lowest first: 419 gives "3", "a3", "1a3". The test comes last so
    // that 0 still yields one digit.
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

// "clip.tar.gz" gives "gz"; "clip." and ".hidden" both give an empty text.
std::string_view file_extension(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Cuts at the same dot as file_extension: "clip.tar.gz" gives "clip.tar", and ".hidden" stays
// whole.
std::string_view file_title(std::string_view name) noexcept {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, whatever the
        // locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view cut_scalars(std::string_view text, std::size_t n) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that does not continue a sequence starts a scalar value.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts where scalar n + 1 begins, so no sequence is split: "aéb" with n = 2 stops at
            // byte 3 and keeps "aé".
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

bool is_plain_file_name(std::string_view name) noexcept {
    if (name.empty() || name.front() == '.') return false;
    // The length 3 is given because the set contains NUL, which would otherwise end the literal
    // early and drop out of the search.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// When bytes were replaced, the text no longer spells the file's real name.
std::string path_text(const fs::path& path) { return fileops::to_valid_utf8(path.native()); }

bool is_usable_path_text(std::string_view text) noexcept { return text.find('\0') == std::string_view::npos; }

// The caller owns the descriptor and must close it.
int open_folder_no_follow(int at, const fs::path& folder) {
    int fd;
    do {
        fd = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool remove_in_folder(const fs::path& folder, std::string_view name) {
    if (!is_plain_file_name(name)) return false;
    UniqueFd dir(open_folder_no_follow(AT_FDCWD, folder));
    if (!dir) return false;
    // With flags 0 this removes no folder, and a link is removed itself, not what it points to.
    return ::unlinkat(dir.get(), std::string(name).c_str(), 0) == 0;
}

StoredText read_stored_text(const fs::path& file) {
    StoredText out;
    int fd;
    // Without waiting: a FIFO planted under the name would otherwise hold the
    // reader (and every file command queued behind it) until someone writes.
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Only ENOENT leaves the state at Missing; any other failure must not pass for an empty
        // list.
        if (errno == ENOENT) return out;
        out.state = StoredText::State::Unreadable;
        out.why = sys_error(errno);
        return out;
    }
    UniqueFd f(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so what is checked is what gets read. A FIFO opens
    // without waiting and is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.state = StoredText::State::Unreadable;
        out.why = "not a regular file";
        return out;
    }
    // The largest std::size_t, so in effect no size limit.
    auto text = fileops::read_to_end(f.get(), static_cast<std::size_t>(-1), {});
    if (!text.ok()) {
        out.state = StoredText::State::Unreadable;
        out.why = text.error();
        return out;
    }
    out.state = StoredText::State::Read;
    out.text = std::move(text).value();
    return out;
}

void mark_damaged(const fs::path& file, std::string why) {
    auto& d = damaged();
    std::lock_guard lock(d.m);
    d.why[file.string()] = std::move(why);
}

void clear_damaged(const fs::path& file) {
    auto& d = damaged();
    std::lock_guard lock(d.m);
    d.why.erase(file.string());
}

Status replace_stored_file(const fs::path& dir, std::string_view name, std::string_view bad_name,
                           std::string_view bytes) {
    const fs::path file = dir / name;
    auto& d = damaged();
    // Held through the write, so marks cannot change between the check and the replacement.
    std::lock_guard lock(d.m);
    if (auto it = d.why.find(file.string()); it != d.why.end()) {
        if (auto st = keep_aside(dir, file, bad_name, it->second); !st) return st;
        // Erased only after the old file was dealt with; when keeping it fails, the mark stays for
        // the next attempt.
        d.why.erase(it);
    }
    return fileops::replace_file(file, bytes);
}

}  // namespace kelvara::media
