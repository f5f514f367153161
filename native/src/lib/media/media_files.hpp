// Small pieces shared by the media library and the backgrounds folder: the
// wall clock behind ids and time stamps, file-name rules, and the stored list
// files ("index.json", "user.json") with their damage rule: only a missing
// file reads as empty; a file that cannot be read or parsed is kept aside
// before anything is written over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/result.hpp"

namespace kelvara::media {

// Nanoseconds since 1970-01-01 00:00:00 UTC; negative before.
std::int64_t wall_clock_ns();

namespace media_testing {
// Replaces the wall clock (nanoseconds since 1970); an empty function restores it.
void set_wall_clock(std::function<std::int64_t()> ns);
}  // namespace media_testing

// Lower-case hexadecimal without prefix or leading zeros ("0" for 0).
std::string hex(std::uint64_t value);

// The text after the last '.' of a file name; empty when the name has no '.'
// or its only '.' is its first character.
std::string_view file_extension(std::string_view name) noexcept;
// The name without its last extension (the whole name when it has none).
std::string_view file_title(std::string_view name) noexcept;
std::string ascii_lower(std::string_view text);
// The first `n` Unicode scalar values of UTF-8 text (all of it when shorter).
std::string_view cut_scalars(std::string_view text, std::size_t n) noexcept;
// A name that can only mean a file directly inside its folder: not empty, no
// '/', '\' or NUL, not beginning with '.'.
bool is_plain_file_name(std::string_view name) noexcept;
// A path's text with every sequence that is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A path given by the page: refused when it holds NUL (the system call would
// see a shorter path than the one checked).
bool is_usable_path_text(std::string_view text) noexcept;

// Opens `folder` (relative to the folder `at`, or AT_FDCWD) for use as a
// base of *at calls, without following a link at its last step: a folder of
// ours swapped for a link to somewhere else is refused (-1, errno set).
int open_folder_no_follow(int at, const std::filesystem::path& folder);
// Removes the entry `name` (a plain file name) directly inside `folder`,
// opened without following a link; false when either step fails.
bool remove_in_folder(const std::filesystem::path& folder, std::string_view name);

// One stored list file as read from disk; anything but a regular file there
// (a FIFO, a device, a folder) reads as Unreadable, without waiting on it.
struct StoredText {
    enum class State : std::uint8_t { Missing, Read, Unreadable };
    State state = State::Missing;
    std::string text;  // with Read
    std::string why;   // with Unreadable: the system's text
};
StoredText read_stored_text(const std::filesystem::path& file);

// Notes that `file` exists but could not be read or parsed (`why`), so the
// next replace_stored_file of it keeps the old file aside first.
void mark_damaged(const std::filesystem::path& file, std::string why);
// Notes that `file` was read whole and parsed (or is missing): a mark left by
// an earlier failed read (a passing error, a hand repair) no longer holds.
void clear_damaged(const std::filesystem::path& file);

// Reads a stored list through `parse` (text -> Result<list>): a missing file
// is an empty list; a file that cannot be read or parsed is an empty list
// and is marked damaged, so the next save keeps it aside.
template <class Parse, class List = std::decay_t<decltype(std::declval<Parse&>()(std::string{}).value())>>
List read_stored_list(const std::filesystem::path& file, Parse parse) {
    StoredText stored = read_stored_text(file);
    if (stored.state == StoredText::State::Missing) {
        clear_damaged(file);
        return List{};
    }
    if (stored.state == StoredText::State::Unreadable) {
        mark_damaged(file, stored.why);
        return List{};
    }
    auto list = parse(stored.text);
    if (!list.ok()) {
        mark_damaged(file, list.error());
        return List{};
    }
    clear_damaged(file);
    return std::move(list).value();
}

// Replaces `dir`/`name` with `bytes` through the shared file writer (a new
// "{name}.part" beside it, flushed, renamed over). When the current file was
// marked damaged, it is first kept as `bad_name` (or `bad_name` with ".1",
// ".2", ... before its extension when that is taken) and a WARN line is
// logged; when it cannot be kept, nothing is replaced. The error is the
// system's text.
Status replace_stored_file(const std::filesystem::path& dir, std::string_view name, std::string_view bad_name,
                           std::string_view bytes);

}  // namespace kelvara::media
