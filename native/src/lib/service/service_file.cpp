#include "lib/service/service_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "lib/data_dir.hpp"
#include "lib/media/media_rel.hpp"
#include "lib/file_ops.hpp"
#include "lib/service/json_text.hpp"

namespace kelvara::service {

namespace fs = std::filesystem;
using namespace fileops;

namespace {

// DOS date and time of 1980-01-01 00:00:00, the earliest a ZIP entry can say.
// Set directly: libzip's mtime setter goes through local time.
constexpr zip_uint16_t kDosTime1980 = 0x0000;
constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;
// A regular file, rw-r--r--, in the high half of the external attributes.
constexpr zip_uint32_t kUnixRegular644 = (0100644u) << 16;
// Without ZIP64 no size or offset may reach 2^32, nor the count 2^16.
constexpr std::uint64_t kZip32Max = 0xFFFFFFFFu;
constexpr std::uint64_t kZip32MaxEntries = 0xFFFFu;

const std::string kManifestTooLarge =
    "The service in this file is larger than 64 MiB, too large to import.";

std::string zip_code_text(int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// An archive handle that is discarded (nothing written) unless closed.
struct ZipArchive {
    zip_t* za = nullptr;
    ZipArchive() = default;
    explicit ZipArchive(zip_t* z) : za(z) {}
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive() {
        if (za) zip_discard(za);
    }
    std::string error() const { return zip_strerror(za); }
};

struct ZipEntryReader {
    zip_file_t* zf = nullptr;
    explicit ZipEntryReader(zip_file_t* f) : zf(f) {}
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;
    ~ZipEntryReader() {
        if (zf) zip_fclose(zf);
    }
};

Status set_entry_form(const ZipArchive& a, zip_uint64_t index, zip_int32_t method, zip_uint32_t level) {
    if (zip_set_file_compression(a.za, index, method, level) != 0 ||
        zip_file_set_dostime(a.za, index, kDosTime1980, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(a.za, index, 0, ZIP_OPSYS_UNIX, kUnixRegular644) != 0) {
        return Err{a.error()};
    }
    return ok_status();
}

// Local and central headers of one entry: the bytes a size check must allow for.
std::uint64_t entry_overhead(std::size_t name_len) { return 30 + 46 + 2 * static_cast<std::uint64_t>(name_len); }

Status write_plain(const std::string& path, std::string_view manifest) {
    // The operator chose this file in a save dialog that asked before
    // replacing it, so it is written directly.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err{sys_error(errno)};
    UniqueFd file(fd);
    if (auto st = write_all(file.get(), manifest); !st) return st;
    return file.close();
}

// Flushes a finished file to disk before it is moved into place.
Status sync_file(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{sys_error(errno)};
    UniqueFd file(fd);
    if (::fsync(file.get()) != 0) return Err{sys_error(errno)};
    return file.close();
}

Status write_bundle(const fs::path& data_dir, const std::string& path, std::string_view manifest,
                    const std::vector<std::string>& media) {
    // 1. The temporary file: created new, so no file already there is touched.
    auto created = create_exclusive(fs::path(path), ".part");
    if (!created.ok()) return Err{created.error()};
    const fs::path part = created.value().path;
    if (auto st = created.value().fd.close(); !st) {
        ::unlink(part.c_str());
        return st;
    }
    // Every failure from here removes our own temporary file again, so a
    // failed export leaves nothing behind.
    auto fail = [&](std::string text) -> Status {
        ::unlink(part.c_str());
        return Err{std::move(text)};
    };

    // 2. The archive, written by libzip to its own new file beside `part` and
    //    renamed over it when finished.
    int zerr = 0;
    ZipArchive a(zip_open(part.c_str(), ZIP_TRUNCATE, &zerr));
    if (!a.za) return fail(zip_code_text(zerr));

    zip_source_t* src = zip_source_buffer(a.za, manifest.data(), manifest.size(), 0);
    if (!src) return fail(a.error());
    const zip_int64_t mi = zip_file_add(a.za, std::string(kBundleManifestEntry).c_str(), src, 0);
    if (mi < 0) {
        zip_source_free(src);
        return fail(a.error());
    }
    if (auto st = set_entry_form(a, static_cast<zip_uint64_t>(mi), ZIP_CM_DEFLATE, 6); !st)
        return fail(st.error());

    // Deflate never grows data by more than a few bytes per 16 KiB block.
    std::uint64_t total = manifest.size() + manifest.size() / 1000 + 64 +
                          entry_overhead(kBundleManifestEntry.size()) + 22;
    std::uint64_t entries = 1;

    // 3. The backgrounds, in list order; invalid references and unreadable
    //    files are skipped.
    const fs::path backgrounds = data_dir / media::kBackgroundsFolder;
    for (const std::string& rel : media) {
        const auto ref = media::parse_media_rel(rel);
        if (!ref) continue;
        const fs::path file = backgrounds / ref->file;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        UniqueFd in(fd);
        struct stat st {};
        if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;

        const std::string name = std::string(kBundleMediaPrefix) + ref->folder + "/" + ref->file;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        total += size + entry_overhead(name.size());
        ++entries;
        // Large-file (ZIP64) records are never written; refuse instead.
        if (size >= kZip32Max || total >= kZip32Max || entries > kZip32MaxEntries) {
            return fail("The bundle would be larger than 4 GiB, more than a bundle can hold.");
        }

        FILE* fp = ::fdopen(in.get(), "rb");
        if (!fp) return fail(sys_error(errno));
        in.release();
        zip_source_t* fsrc = zip_source_filep(a.za, fp, 0, -1);
        if (!fsrc) {
            std::fclose(fp);
            return fail(a.error());
        }
        const zip_int64_t idx = zip_file_add(a.za, name.c_str(), fsrc, 0);
        if (idx < 0) {
            // A name listed twice lands here ("File already exists").
            std::string text = a.error();
            zip_source_free(fsrc);
            return fail(std::move(text));
        }
        if (auto s = set_entry_form(a, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0); !s)
            return fail(s.error());
    }

    // 4. Central directory, then close.
    if (zip_close(a.za) != 0) return fail(a.error());
    a.za = nullptr;

    // 5. On disk before it takes the chosen name, then the move.
    if (auto st = sync_file(part); !st) return fail(st.error());
    if (::rename(part.c_str(), path.c_str()) != 0) return fail(sys_error(errno));
    std::error_code ec;
    const fs::path placed = fs::absolute(fs::path(path), ec);
    if (!ec) sync_dir(placed.parent_path());
    return ok_status();
}

// The temporary name of a background: its extension replaced by "part", or
// "part" added when it has none ("a.b.jpg" -> "a.b.part"). Media file names
// never begin with '.', so any '.' marks an extension.
fs::path background_temp_stem(const fs::path& dir, const std::string& file) {
    const auto dot = file.rfind('.');
    return dir / (dot == std::string::npos ? file : file.substr(0, dot));
}

bool is_link_or_special(zip_t* za, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return false;
    const mode_t type = (attr >> 16) & S_IFMT;
    return type != 0 && type != S_IFREG;
}

// Reads one entry whole, refusing more than `cap` bytes (whatever its header
// claims).
Result<std::string> read_entry(const ZipArchive& a, zip_uint64_t index, std::uint64_t cap,
                               const std::string& too_large) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(a.za, index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) && zs.size > cap)
        return Err{too_large};
    ZipEntryReader r(zip_fopen_index(a.za, index, 0));
    if (!r.zf) return Err{a.error()};
    std::string out;
    if ((zs.valid & ZIP_STAT_SIZE) && zs.size <= cap) out.reserve(static_cast<std::size_t>(zs.size));
    char buf[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(r.zf, buf, sizeof buf);
        if (n < 0) return Err{zip_file_strerror(r.zf)};
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > cap - out.size()) return Err{too_large};
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// What the backgrounds of one bundle may take on disk together: 1 GiB, or
// the data folder's free space less a margin for everything else the
// program writes there, whichever is smaller.
std::atomic<std::uint64_t> g_unpack_limit_for_tests{0};
constexpr std::uint64_t kFreeSpaceUnknown = ~std::uint64_t{0};
std::atomic<std::uint64_t> g_free_space_for_tests{kFreeSpaceUnknown};

struct Allowance {
    std::uint64_t bytes = 0;
    bool by_free_space = false;  // the disk, not the 1 GiB, sets it
};

Allowance unpack_allowance(const fs::path& folder) {
    const std::uint64_t for_tests = g_unpack_limit_for_tests.load();
    const std::uint64_t limit = for_tests != 0 ? for_tests : kBundleUnpackLimit;
    std::uint64_t free_bytes = g_free_space_for_tests.load();
    if (free_bytes == kFreeSpaceUnknown) {
        struct statvfs fsinfo {};
        if (::statvfs(folder.c_str(), &fsinfo) != 0) return {limit, false};
        free_bytes = static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    }
    const std::uint64_t room = free_bytes > kBundleFreeSpaceMargin ? free_bytes - kBundleFreeSpaceMargin : 0;
    if (room < limit) return {room, true};
    return {limit, false};
}

std::string unpack_too_large_text(const Allowance& allowance) {
    if (allowance.by_free_space) {
        return "There is not enough free space on this disk for the backgrounds in this bundle (" +
               std::to_string(kBundleFreeSpaceMargin >> 20) +
               " MiB must stay free); nothing of the bundle was kept.";
    }
    const std::uint64_t mib = allowance.bytes / (1024 * 1024);
    return "The backgrounds in this bundle come to more than " + std::to_string(mib) +
           " MiB unpacked, more than can be imported here; nothing of the bundle was kept.";
}

// The bytes the bundle's backgrounds may still take; the first entry that
// would go past it (by its header, or by the bytes actually read) ends the
// import.
struct UnpackBudget {
    std::uint64_t left = 0;
    bool exceeded = false;
};

// Unpacks one background entry under `target`, through a new temporary file.
// Gives nothing when done, or when a file of that name turned up meanwhile;
// `made` is set when the file was made.
Status unpack_background(const ZipArchive& a, zip_uint64_t index, const fs::path& dir, const std::string& file,
                         UnpackBudget& budget, bool& made) {
    made = false;
    const std::string too_large =
        "The background " + file + " in this bundle is larger than 200 MiB, too large to import.";
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(a.za, index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) &&
        zs.size > kBundleBackgroundLimit) {
        return Err{too_large};
    }
    ZipEntryReader r(zip_fopen_index(a.za, index, 0));
    if (!r.zf) return Err{a.error()};

    auto created = create_exclusive(background_temp_stem(dir, file), ".part");
    if (!created.ok()) return Err{created.error()};
    UniqueFd out = std::move(created.value().fd);
    const fs::path temp = created.value().path;
    auto fail = [&](std::string text) -> Status {
        out = UniqueFd();
        ::unlink(temp.c_str());
        return Err{std::move(text)};
    };

    std::uint64_t written = 0;
    std::string buf(1 << 20, '\0');
    for (;;) {
        const zip_int64_t n = zip_fread(r.zf, buf.data(), buf.size());
        if (n < 0) return fail(zip_file_strerror(r.zf));
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > kBundleBackgroundLimit - written) return fail(too_large);
        if (static_cast<std::uint64_t>(n) > budget.left) {
            budget.exceeded = true;
            return fail("");
        }
        budget.left -= static_cast<std::uint64_t>(n);
        if (auto st = write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !st)
            return fail(st.error());
        written += static_cast<std::uint64_t>(n);
    }
    // An existing background is never replaced, so a file that reaches its
    // name must be whole: flush it first.
    if (::fsync(out.get()) != 0) return fail(sys_error(errno));
    if (auto st = out.close(); !st) return fail(st.error());

    const fs::path target = dir / file;
    auto moved = rename_no_replace(temp, target);
    if (!moved.ok()) return fail(moved.error());
    if (!moved.value()) ::unlink(temp.c_str());  // someone else's file arrived first; it stays
    made = moved.value();
    return ok_status();
}

// The sizes that the headers give for the backgrounds that would be
// unpacked (valid names, not links, no file of that name yet), added up.
std::uint64_t announced_background_bytes(const ZipArchive& a, const fs::path& backgrounds) {
    std::uint64_t total = 0;
    std::set<std::string> seen;
    const zip_int64_t count = zip_get_num_entries(a.za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(a.za, index, ZIP_FL_ENC_RAW);
        if (!raw) continue;
        const std::string_view name(raw);
        if (name.substr(0, kBundleMediaPrefix.size()) != kBundleMediaPrefix) continue;
        const auto ref = media::parse_media_rel(name.substr(kBundleMediaPrefix.size()));
        if (!ref || is_link_or_special(a.za, index) || !seen.insert(ref->file).second) continue;
        struct stat st {};
        if (::lstat((backgrounds / ref->file).c_str(), &st) == 0) continue;
        zip_stat_t zs;
        zip_stat_init(&zs);
        if (zip_stat_index(a.za, index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE)) {
            total += std::min<std::uint64_t>(zs.size, kBundleBackgroundLimit + 1);
        }
    }
    return total;
}

Result<std::string> read_bundle(const fs::path& data_dir, UniqueFd fd) {
    int zerr = 0;
    ZipArchive a(zip_fdopen(fd.get(), ZIP_RDONLY, &zerr));
    if (!a.za) return Err{zip_code_text(zerr)};
    fd.release();  // the archive owns it now

    const std::string manifest_too_large =
        "The service in this bundle is larger than 64 MiB, too large to import.";
    const fs::path backgrounds = data_dir / media::kBackgroundsFolder;
    std::optional<std::string> manifest;

    // All the backgrounds together stay within what the disk can take; past
    // that, the files this import made are removed again.
    std::error_code exists_ec;
    const Allowance allowance = unpack_allowance(fs::exists(backgrounds, exists_ec) ? backgrounds : data_dir);
    if (announced_background_bytes(a, backgrounds) > allowance.bytes) return Err{unpack_too_large_text(allowance)};
    UnpackBudget budget{allowance.bytes, false};
    std::vector<fs::path> unpacked;
    auto remove_unpacked = [&unpacked] {
        for (const auto& p : unpacked) ::unlink(p.c_str());
    };

    const zip_int64_t count = zip_get_num_entries(a.za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(a.za, index, ZIP_FL_ENC_RAW);
        if (!raw) return Err{a.error()};
        const std::string_view name(raw);

        if (name == kBundleManifestEntry) {
            auto text = read_entry(a, index, kManifestLimit, manifest_too_large);
            if (!text.ok()) return text;
            if (!is_valid_utf8(text.value())) return Err{"The service in this bundle is not UTF-8 text."};
            manifest = std::move(text).value();  // a later one replaces an earlier one
            continue;
        }
        if (name.substr(0, kBundleMediaPrefix.size()) != kBundleMediaPrefix) continue;
        const auto ref = media::parse_media_rel(name.substr(kBundleMediaPrefix.size()));
        if (!ref) continue;
        // A link or device entry is no background, whatever its name.
        if (is_link_or_special(a.za, index)) continue;

        std::error_code ec;
        fs::create_directories(backgrounds, ec);
        if (ec) return Err{ec.message()};
        // An existing file of that name wins, and the entry is not even read.
        // lstat: a link of that name counts as existing and is never written
        // through.
        struct stat st {};
        if (::lstat((backgrounds / ref->file).c_str(), &st) == 0) continue;
        bool created = false;
        auto s = unpack_background(a, index, backgrounds, ref->file, budget, created);
        if (created) unpacked.push_back(backgrounds / ref->file);
        if (budget.exceeded) {
            remove_unpacked();
            return Err{unpack_too_large_text(allowance)};
        }
        if (!s) return Err{s.error()};
    }

    if (!manifest) return Err{std::string(kNoServiceInBundleText)};
    return std::move(*manifest);
}

}  // namespace

namespace service_testing {
void set_unpack_limit(std::uint64_t bytes) { g_unpack_limit_for_tests.store(bytes); }
void set_free_space(std::optional<std::uint64_t> bytes) { g_free_space_for_tests.store(bytes.value_or(kFreeSpaceUnknown)); }
}  // namespace service_testing

Status export_service(const std::string& path, std::string_view manifest,
                      const std::vector<std::string>& media, bool bundle) {
    // The data folder comes first, also for a plain file.
    auto dir = app_data_dir();
    if (!dir.ok()) return Err{dir.error()};
    return export_service(dir.value(), path, manifest, media, bundle);
}

Status export_service(const fs::path& data_dir, const std::string& path, std::string_view manifest,
                      const std::vector<std::string>& media, bool bundle) {
    if (auto st = check_json_text(manifest); !st) return st;
    if (!bundle) return write_plain(path, manifest);
    return write_bundle(data_dir, path, manifest, media);
}

Result<std::string> import_service(const std::string& path) {
    auto dir = app_data_dir();
    if (!dir.ok()) return Err{dir.error()};
    return import_service(dir.value(), path);
}

Result<std::string> import_service(const fs::path& data_dir, const std::string& path) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return Err{sys_error(errno)};
    UniqueFd fd(raw);

    // A bundle is told by its first two bytes, whatever the file's extension.
    char head[2] = {0, 0};
    ssize_t n;
    do {
        n = ::pread(fd.get(), head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Err{sys_error(errno)};
    if (n == 2 && head[0] == 'P' && head[1] == 'K') return read_bundle(data_dir, std::move(fd));

    auto text = read_to_end(fd.get(), kManifestLimit, kManifestTooLarge);
    if (!text.ok()) return text;
    if (!is_valid_utf8(text.value()) || !is_json_text(text.value()))
        return Err{std::string(kNotAServiceFileText)};
    return text;
}

}  // namespace kelvara::service
