// Small POSIX file helpers shared by every writer of the program, the
// scripture core's and the native side's: owned descriptors, exclusive
// creation of temporary files, complete writes, capped reads, renames that
// never replace, and the one way to write a file that replaces another.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tolvi/result.hpp"

namespace tolvi::files {

// The system's text for an errno value ("Permission denied").
std::string sys_error(int err);

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    // Closes now and reports the close's own failure (a delayed write error).
    Status close();

private:
    int fd_ = -1;
};

struct CreatedFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// Creates a new file for writing, never opening one that already exists (so
// nothing there is truncated, replaced or written through a link). Tries
// `stem + suffix` first; when that name is taken, `stem + "." + random hex +
// suffix` in the same folder. `mode` before the process's umask.
Result<CreatedFile> create_exclusive(const std::filesystem::path& stem, std::string_view suffix,
                                     mode_t mode = 0666);

// Writes all of `data`, retrying short writes and interruptions.
Status write_all(int fd, std::string_view data);

// Makes a finished rename or creation in `dir` durable; failures are ignored
// because the data itself is already safe in the file.
void sync_dir(const std::filesystem::path& dir) noexcept;

// Reads from the current position to the end, failing with `too_large` when
// more than `cap` bytes are there.
Result<std::string> read_to_end(int fd, std::size_t cap, std::string_view too_large);

// Renames `from` to `to` unless `to` already exists. Gives false (and leaves
// both alone) when `to` exists; an error for any other failure.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `content` as the new `target`: into a freshly created temporary file
// beside it ("{target}.part", or a random name when that is taken), flushed
// to disk, renamed over `target`, and the folder flushed. A crash leaves the
// old file or the whole new one; a link planted at the temporary name is never
// written through. The temporary file is removed on failure. The system's
// error text on failure.
Status replace_file(const std::filesystem::path& target, std::string_view content, mode_t mode = 0644);

}  // namespace tolvi::files
