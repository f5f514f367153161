#include "lib/service/library_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/file_ops.hpp"
#include "lib/service/json_text.hpp"

namespace kelvara::service {

namespace fs = std::filesystem;
using namespace fileops;

namespace {

// The library files are touched only by load and save. The commands run on
// the main thread one at a time already; the lock keeps that true for any
// other caller, so saves are applied strictly one after another in call order.
std::mutex& library_mutex() {
    static std::mutex m;
    return m;
}

library_testing::SaveFault& save_fault() {
    static library_testing::SaveFault f;
    return f;
}

Status fault_at(library_testing::SaveStep step) {
    const auto& f = save_fault();
    return f ? f(step) : ok_status();
}

// The data folder, created with its parents.
Result<fs::path> ensure_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err{ec.message()};
    return dir;
}

Result<fs::path> default_data_dir() {
    auto dir = app_data_dir();
    if (!dir.ok()) return Err{dir.error()};
    return std::move(dir).value();
}

// Writes `text` to a file that did not exist before, in two halves so that a
// test can fail the step with the file half written. Removes the file again
// on any failure.
Status write_new_file(const fs::path& path, std::string_view text, library_testing::SaveStep half_step,
                      bool sync) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err{sys_error(errno)};
    UniqueFd file(fd);
    auto fail = [&](Status st) {
        file = UniqueFd();
        ::unlink(path.c_str());
        return st;
    };
    const auto half = text.size() / 2;
    if (auto st = write_all(file.get(), text.substr(0, half)); !st) return fail(st);
    if (auto st = fault_at(half_step); !st) return fail(st);
    if (auto st = write_all(file.get(), text.substr(half)); !st) return fail(st);
    if (sync) {
        if (auto st = fault_at(library_testing::SaveStep::SyncTemp); !st) return fail(st);
        if (::fsync(file.get()) != 0) return fail(Err{sys_error(errno)});
    }
    if (auto st = file.close(); !st) {
        ::unlink(path.c_str());
        return st;
    }
    return ok_status();
}

// Opens a temporary name of ours for a new file. A file already there was
// left by a save that did not finish; every save carries the whole document,
// so it is stale and goes.
Status clear_stale(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ok_status();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{sys_error(errno)};
    return ok_status();
}

// Replaces "library.bak.json" with a copy of the current "library.json". The
// copy goes through its own temporary file, so a copy that fails half-way
// leaves the previous backup whole instead of a truncated one.
void refresh_backup(const fs::path& dir, const fs::path& lib) {
    const fs::path bak = dir / kLibraryBackup;
    const fs::path bak_tmp = dir / "library.bak.tmp";
    const int in = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    UniqueFd src(in);
    auto text = read_to_end(src.get(), static_cast<std::size_t>(-1), {});
    if (!text.ok()) return;
    if (!clear_stale(bak_tmp)) return;
    if (!write_new_file(bak_tmp, text.value(), library_testing::SaveStep::CopyBackup, false)) return;
    if (::rename(bak_tmp.c_str(), bak.c_str()) != 0) ::unlink(bak_tmp.c_str());
}

}  // namespace

void library_testing::set_save_fault(SaveFault fault) {
    std::lock_guard lock(library_mutex());
    save_fault() = std::move(fault);
}

Result<std::string> load_library() {
    auto dir = default_data_dir();
    if (!dir.ok()) return Err{dir.error()};
    return load_library(dir.value());
}

Result<std::string> load_library(const fs::path& data_dir) {
    std::lock_guard lock(library_mutex());
    auto dir = ensure_dir(data_dir);
    if (!dir.ok()) return Err{dir.error()};
    const fs::path lib = dir.value() / kLibraryFile;
    const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return Err{sys_error(errno)};
    }
    UniqueFd file(fd);
    auto text = read_to_end(file.get(), static_cast<std::size_t>(-1), {});
    if (!text.ok()) return text;
    if (!is_valid_utf8(text.value())) return Err{"library.json is not valid UTF-8 text"};
    return text;
}

namespace {

// The steps after the JSON check.
Status save_checked(const fs::path& data_dir, std::string_view json) {
    std::lock_guard lock(library_mutex());
    // 2. The library path.
    auto dir_r = ensure_dir(data_dir);
    if (!dir_r.ok()) return Err{dir_r.error()};
    const fs::path& dir = dir_r.value();
    const fs::path lib = dir / kLibraryFile;
    const fs::path tmp = dir / kLibraryTemp;

    // 3. The new text, in full and on disk, before anything else changes.
    if (auto st = fault_at(library_testing::SaveStep::CreateTemp); !st) return st;
    if (auto st = clear_stale(tmp); !st) return st;
    if (auto st = write_new_file(tmp, json, library_testing::SaveStep::WriteTemp, true); !st) return st;

    // 4. The previous document becomes the backup; a failed copy is not the
    //    save's failure.
    struct stat st {};
    if (::stat(lib.c_str(), &st) == 0) refresh_backup(dir, lib);

    // 5. The switch itself is one atomic rename. On failure the new text stays
    //    in "library.tmp" and the old document and its backup are untouched.
    if (auto f = fault_at(library_testing::SaveStep::Rename); !f) return f;
    if (::rename(tmp.c_str(), lib.c_str()) != 0) return Err{sys_error(errno)};
    sync_dir(dir);
    return ok_status();
}

}  // namespace

Status save_library(std::string_view json) {
    // 1. Nothing is written for text that is not JSON.
    if (auto st = check_json_text(json); !st) return st;
    auto dir = default_data_dir();
    if (!dir.ok()) return Err{dir.error()};
    return save_checked(dir.value(), json);
}

Status save_library(const fs::path& data_dir, std::string_view json) {
    if (auto st = check_json_text(json); !st) return st;
    return save_checked(data_dir, json);
}

}  // namespace kelvara::service
