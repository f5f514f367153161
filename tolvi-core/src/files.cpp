#include "tolvi/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace tolvi::files {

namespace fs = std::filesystem;

std::string sys_error(int err) { return std::system_category().message(err); }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Status UniqueFd::close() {
    const int fd = release();
    if (fd < 0) return ok_status();
    // Linux releases the descriptor even when close reports an error, so it is
    // never retried.
    if (::close(fd) != 0 && errno != EINTR) return Err{sys_error(errno)};
    return ok_status();
}

namespace {

std::string random_hex() {
    static thread_local std::mt19937 gen{std::random_device{}()};
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(gen()));
    return buf;
}

int open_new(const fs::path& p, mode_t mode) {
    int fd;
    do {
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

Result<CreatedFile> create_exclusive(const fs::path& stem, std::string_view suffix, mode_t mode) {
    fs::path first = stem;
    first += std::string(suffix);
    int fd = open_new(first, mode);
    if (fd >= 0) return CreatedFile{UniqueFd(fd), std::move(first)};
    if (errno != EEXIST) return Err{sys_error(errno)};
    // The usual name is taken (a file of someone else's, or one left by an
    // interrupted run): pick a fresh one beside it rather than touch it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Appended piece by piece: `"." + string` inserts at the front, which
        // GCC's -Wrestrict misreads as an overlapping copy in optimised builds.
        std::string tail = ".";
        tail += random_hex();
        tail += suffix;
        fs::path alt = stem;
        alt += tail;
        fd = open_new(alt, mode);
        if (fd >= 0) return CreatedFile{UniqueFd(fd), std::move(alt)};
        if (errno != EEXIST) return Err{sys_error(errno)};
    }
    return Err{sys_error(EEXIST)};
}

Status write_all(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{sys_error(errno)};
        }
        if (n == 0) return Err{sys_error(EIO)};
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ok_status();
}

void sync_dir(const fs::path& dir) noexcept {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

Result<std::string> read_to_end(int fd, std::size_t cap, std::string_view too_large) {
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        if (size > cap) return Err{std::string(too_large)};
        out.reserve(size + 1);
    }
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{sys_error(errno)};
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > cap - out.size()) return Err{std::string(too_large)};
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Err{sys_error(errno)};
    // The file system cannot rename without replacing: a hard link fails on an
    // existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // No hard links either: check, then rename (a narrow race, no worse than
    // the plain rename such a file system leaves us).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return Err{sys_error(errno)};
    return true;
}

Status replace_file(const fs::path& target, std::string_view content, mode_t mode) {
    auto created = create_exclusive(target, ".part", mode);
    if (!created) return Err{created.error()};
    CreatedFile& temp = created.value();
    Status done = write_all(temp.fd.get(), content);
    // Flushed before the rename, so a crash leaves the old file or the whole new one.
    if (done && ::fsync(temp.fd.get()) != 0) done = Err{sys_error(errno)};
    if (done) done = temp.fd.close();
    if (done && ::rename(temp.path.c_str(), target.c_str()) != 0) done = Err{sys_error(errno)};
    if (!done) {
        ::unlink(temp.path.c_str());
        return done;
    }
    sync_dir(target.parent_path());
    return ok_status();
}

}  // namespace tolvi::files
