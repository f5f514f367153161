/*
 * Gets speech models onto disk in background threads and reports each outcome as a host event.
 * ensure_model claims a key for the target and starts a thread that holds the key until it ends;
 * that thread runs either the Whisper or the Nemotron path. Both paths build the model under a
 * temporary name and rename it into place after their checks. The set of claimed keys is shared by
 * all threads under one mutex. wait_for_model_downloads first waits for that set to become empty
 * and then joins the threads.
 */
#include "lib/models/model_download.hpp"

#include <archive.h>
#include <openssl/evp.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "lib/build_info.hpp"
#include "lib/listen/events.hpp"
#include "lib/log.hpp"
#include "lib/models/http_download.hpp"
#include "lib/models/model_paths.hpp"
#include "lib/secrets/deepgram_key.hpp"
#include "lib/task_runtime.hpp"
#include "lib/whisper/whisper_model.hpp"

namespace kelvara::models {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The SHA-256 of each Nemotron release archive ("{folder}.tar.bz2"), checked
// before anything of it is unpacked. This table is the one place where the
// digests are pinned; a folder without an entry is unpacked unchecked (and
// the log says so).
constexpr std::array<std::pair<std::string_view, std::string_view>, 0> kNemotronArchiveSha256 = {};

// Archives are capped: a damaged or hostile archive must not fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 8ull << 30;
// Counts every header, skipped entries included, since a flood of empty files or folders would add
// nothing to the byte total.
constexpr std::uint64_t kMaxEntries = 100000;

// The downloads under way, by target file; a second request for one of them
// is ignored so that two threads never write the same ".part" file or archive.
struct ActiveDownloads {
    // Guards keys; cv is notified after a key has been removed.
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> keys;
};
ActiveDownloads& active() {
    static auto* a = new ActiveDownloads();  // outlives download threads still running at exit
    return *a;
}

// Releases a key that claim() has already inserted; the constructor itself inserts nothing. Being
// a scope guard, it gives the key back on every way out of the download. Copying is forbidden
// because a second destructor could erase a key that another request has claimed since.
class ActiveKey {
public:
    explicit ActiveKey(std::string key) : key_(std::move(key)) {}
    ~ActiveKey() {
        auto& a = active();
        {
            std::lock_guard lock(a.m);
            a.keys.erase(key_);
        }
        // Notified after the lock is dropped, so a woken waiter can take the mutex at once.
        a.cv.notify_all();
    }
    ActiveKey(const ActiveKey&) = delete;
    ActiveKey& operator=(const ActiveKey&) = delete;

private:
    std::string key_;
};

// True when the caller now owns the key, false when it was already taken. Test and insertion are
// one step under the lock, so two requests cannot both win.
bool claim(const std::string& key) {
    auto& a = active();
    std::lock_guard lock(a.m);
    return a.keys.insert(key).second;
}

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A single write may take fewer bytes than asked, so the rest is offered again until n reaches 0;
// an interrupted call is repeated. On false, errno still holds the reason, which the Nemotron path
// turns into its error text.
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

fs::path models_folder(const ModelDeps& deps) { return deps.models.empty() ? models_dir() : deps.models; }

listen::Clock& clock_of(const ModelDeps& deps) { return deps.clock != nullptr ? *deps.clock : listen::steady_clock_seam(); }

HttpOptions http_options(const ModelDeps& deps, std::size_t piece) {
    HttpOptions o;
    o.ca_file = deps.sources.ca_file;
    o.piece = piece;
    return o;
}

// An entry path that stays inside the destination: relative, no "..", not empty.
std::optional<fs::path> safe_relative(const char* name) {
    if (name == nullptr || *name == '\0' || *name == '/') return std::nullopt;
    const fs::path p = fs::path(name).lexically_normal();
    if (p.empty() || p.is_absolute()) return std::nullopt;
    // The search runs over the raw name: normalizing turns "a/../b" into "b", which would hide the
    // "..".
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::nullopt;
    }
    // A name such as "./" normalizes to ".", the destination itself, which needs no entry of its
    // own.
    if (p == ".") return std::nullopt;
    return p;
}

// Frees the handle on each early return of the unpacking; the constructor may leave a null handle,
// which the user has to test.
struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};
struct DiskWriter {
    archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

// libarchive may have no text for an error; the fallback then keeps the message from being empty.
std::string archive_text(archive* a, const char* fallback) {
    const char* e = archive_error_string(a);
    return e != nullptr ? std::string(e) : std::string(fallback);
}

void emit_progress(HostServices& host, Json payload) { host.emit(event::kModelProgress, std::move(payload)); }

}  // namespace

Json progress_downloading(std::string_view id) {
    return Json{{"status", "downloading"}, {"model", std::string(id)}};
}
Json progress_bytes(std::uint64_t loaded, std::uint64_t total) {
    return Json{{"status", "progress"}, {"loaded", loaded}, {"total", total}};
}
Json progress_unpacking() { return Json{{"status", "unpacking"}}; }
Json progress_error(std::string_view error) { return Json{{"status", "error"}, {"error", std::string(error)}}; }

// Whisper is built in and Deepgram needs only its key; Nemotron runs when
// sherpa-onnx loads beside the program.
Json speech_engines() { return Json{{"nemotron", has_streaming_engine()}, {"whisper", true}, {"deepgram", true}}; }

// Each entry is filtered, given a path below the root and copied block by block. An error returns
// at once and leaves what was already written in dest, so the caller has to clear the folder.
Status unpack_tar_bz2(const fs::path& archive_file, const fs::path& dest) {
    std::error_code ec;
    // Links inside the destination are refused below; the destination's own
    // path is resolved first so that a linked parent folder is not one of them.
    const fs::path root = fs::weakly_canonical(dest, ec);
    if (ec) return Err{ec.message()};

    ArchiveReader in;
    DiskWriter out;
    if (in.a == nullptr || out.a == nullptr) return Err{"out of memory"};
    archive_read_support_filter_bzip2(in.a);
    archive_read_support_format_tar(in.a);
    // These flags make the writer itself refuse ".." and symlinks on the way, behind the name
    // check done per entry. ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS would not fit here, because the
    // paths handed to the writer are made absolute below.
    archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.a, archive_file.c_str(), 8192) != ARCHIVE_OK) {
        return Err{archive_text(in.a, "cannot open the archive")};
    }
    std::uint64_t bytes = 0, entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.a, &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's failure codes lie below ARCHIVE_WARN, so this comparison lets mere warnings
        // pass, here and in the checks that follow.
        if (r < ARCHIVE_WARN) return Err{archive_text(in.a, "cannot read the archive")};
        if (++entries > kMaxEntries) return Err{"the archive holds too many entries"};

        const auto type = archive_entry_filetype(entry);
        const std::optional<fs::path> rel = safe_relative(archive_entry_pathname(entry));
        // A hard link in a tar can carry the regular file type, so the type alone does not rule
        // links out.
        const bool plain = (type == AE_IFREG || type == AE_IFDIR) && archive_entry_hardlink(entry) == nullptr &&
                           archive_entry_symlink(entry) == nullptr;
        if (!plain || !rel) {
            // A refused entry does not end the unpacking; its data is passed over and the loop
            // goes on with the next header.
            if (archive_read_data_skip(in.a) < ARCHIVE_WARN) return Err{archive_text(in.a, "cannot read the archive")};
            continue;
        }
        if (type == AE_IFREG) {
            const la_int64_t size = archive_entry_size(entry);
            // The declared size is added before anything of the entry is written, so an oversized
            // file is refused up front. The sum cannot wrap: it is at most 8 GiB before the
            // addition, and a signed 64-bit size adds less than 2^63.
            bytes += size > 0 ? static_cast<std::uint64_t>(size) : 0;
            if (bytes > kMaxUnpackedBytes) return Err{"the archive unpacks to more than 8 GiB"};
        }
        const std::string full = (root / *rel).string();
        // The writer creates the file at the entry's own path name; left relative, it would land
        // in the current directory.
        archive_entry_set_pathname(entry, full.c_str());
        const int w = archive_write_header(out.a, entry);
        if (w == ARCHIVE_FAILED) {
            // Refused by the secure-extract checks (a link on the way): skipped.
            if (archive_read_data_skip(in.a) < ARCHIVE_WARN) return Err{archive_text(in.a, "cannot read the archive")};
            continue;
        }
        if (w < ARCHIVE_WARN) return Err{archive_text(out.a, "cannot write the model files")};
        if (type == AE_IFREG) {
            const void* buf = nullptr;
            size_t len = 0;
            la_int64_t off = 0;
            for (;;) {
                const int d = archive_read_data_block(in.a, &buf, &len, &off);
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) return Err{archive_text(in.a, "cannot read the archive")};
                // Each block is written at the offset it was read with, so gaps in a sparse file
                // stay in place.
                if (archive_write_data_block(out.a, buf, len, off) < ARCHIVE_WARN) {
                    return Err{archive_text(out.a, "cannot write the model files")};
                }
            }
        }
        if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) return Err{archive_text(out.a, "cannot write the model files")};
    }
    // Closing carries out work put off until the end, such as setting folder times, so it can
    // still fail. It is called explicitly because the destructor could not report that.
    if (archive_write_close(out.a) < ARCHIVE_WARN) return Err{archive_text(out.a, "cannot write the model files")};
    return ok_status();
}

// Runs the whole download on the calling thread and ends with either the ready event or an error
// event. A failure to create the folder is not reported here; it shows up later when the part file
// cannot be opened.
void whisper_model_download(HostServices& host, std::string id, const ModelDeps& deps) {
    const fs::path folder = models_folder(deps);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path target = whisper_model_file(folder, id);
    const std::optional<std::string_view> sha1 = whisper::published_whisper_sha1(id);

    if (fs::exists(target, ec)) {
        // A damaged file would be handed to the library when listening starts:
        // it counts as missing and is fetched again.
        auto check = whisper::check_whisper_model_file(target, sha1);
        if (check.ok()) {
            host.emit(event::kModelReady, id);
            return;
        }
        write_log(LogLevel::Warn, "whisper model " + id + " failed its check, downloading it again: " + check.error());
    }

    emit_progress(host, progress_downloading(id));
    const fs::path part = whisper_part_file(folder, id);
    const std::string url = deps.sources.whisper_base + "resolve/main/ggml-" + id + ".bin";
    int fd = -1;
    bool cannot_create = false, write_failed = false;
    std::uint64_t total = 0, count = 0;
    HttpHandlers h;
    h.on_response = [&](std::uint64_t t) {
        total = t;
        // Opened only once a response is there, so a request that fails earlier leaves fd at -1
        // and nothing to close. O_TRUNC starts a leftover part file afresh instead of resuming it.
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        cannot_create = fd < 0;
        return fd >= 0;
    };
    h.on_body = [&](std::span<const char> piece) {
        if (!write_all(fd, piece.data(), piece.size())) {
            write_failed = true;
            return false;
        }
        count += piece.size();
        // True only for a piece that reaches or crosses a multiple of 4 MiB. With full 65536-byte
        // pieces the 64th makes count 4194304, remainder 0, and is reported; the 65th leaves
        // 65536, which is not below its own size. Without a known total nothing is reported.
        if (total != 0 && count % kWhisperProgressEvery < piece.size()) {
            emit_progress(host, progress_bytes(count, total));
        }
        return true;
    };
    const HttpOutcome got = http_get(url, http_options(deps, kWhisperPiece), h);
    if (fd >= 0) {
        // The data is forced to disk before the file can take its final name. Errors from fsync
        // and close count as write failures, since earlier writes may have seemed to succeed.
        if (got.kind == HttpOutcome::Kind::Done && ::fsync(fd) != 0) write_failed = true;
        if (::close(fd) != 0) write_failed = true;
    }

    // The reason goes to the log, while the event carries just the fixed text.
    auto failed = [&](const std::string& why) {
        write_log(LogLevel::Error, why.empty() ? "whisper model " + id + " download failed"
                                               : "whisper model " + id + " download failed: " + why);
        emit_progress(host, progress_error(model_text::kDownloadFailed));
    };
    // Tested before the transfer's outcome, otherwise the general failure text would replace this
    // more exact one.
    if (cannot_create) {
        emit_progress(host, progress_error(model_text::kCannotWrite));
        return;
    }
    if (got.kind == HttpOutcome::Kind::RequestFailed) {
        write_log(LogLevel::Error, "whisper model " + id + " download failed: " + got.error);
        emit_progress(host, progress_error(got.error));
        return;
    }
    if (got.kind != HttpOutcome::Kind::Done || write_failed) return failed("");
    // Checked before it takes the model's name: the library must never see a
    // truncated or substituted file.
    if (auto check = whisper::check_whisper_model_file(part, sha1); !check.ok()) return failed(check.error());
    // Both names are in the same folder, so the rename replaces a damaged older file in one step.
    fs::rename(part, target, ec);
    if (ec) return failed("");
    host.emit(event::kModelReady, id);
}

std::optional<std::string_view> pinned_nemotron_sha256(std::string_view folder) {
    for (const auto& [name, sha] : kNemotronArchiveSha256) {
        if (name == folder) return sha;
    }
    return std::nullopt;
}

namespace {

// SHA-256 over the pieces of a download, as lower-case hex.
class Sha256 {
public:
    Sha256() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void update(std::span<const char> piece) { EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()); }
    // Finalizes the context, so it may be called once, after the last update. Each byte gives two
    // digits, high half first: 0xAF becomes "af", and a SHA-256 gives 64 characters.
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &len);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            out += kDigits[md[i] >> 4];
            out += kDigits[md[i] & 15];
        }
        return out;
    }

private:
    // Created by the member initializer, which runs before the constructor body needs the context.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// Lets a pinned digest written in capitals equal the lower-case one from Sha256::hex.
std::string lower_hex(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

}  // namespace

Result<fs::path> download_nemotron_model(HostServices& host, std::string_view id, const fs::path& models,
                                         const ModelDeps& deps) {
    const std::optional<std::string_view> name = nemotron_model_folder(id);
    if (!name) return Err{std::string(model_text::kUnknownModel)};
    const fs::path target = models / *name;
    // A complete folder returns here without any network access; completeness is judged by which
    // files are present.
    if (nemotron_model_files_ok(target)) return target;
    std::error_code ec;
    fs::create_directories(models, ec);
    if (ec) return Err{ec.message()};

    const fs::path archive_file = models / (std::string(*name) + ".tar.bz2");
    const std::string url = deps.sources.nemotron_base + "releases/download/asr-models/" + std::string(*name) + ".tar.bz2";
    listen::Clock& clock = clock_of(deps);
    int fd = -1;
    std::string sys_error;
    std::uint64_t total = 0, count = 0;
    listen::Clock::time_point timer{};
    Sha256 digest;
    HttpHandlers h;
    h.on_response = [&](std::uint64_t t) {
        total = t;
        fd = ::open(archive_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            // errno is turned into text at once, before a later call can change it.
            sys_error = sys_text(errno);
            return false;
        }
        // The interval starts with the response, so time spent connecting does not trigger an
        // early report.
        timer = clock.now();
        return true;
    };
    h.on_body = [&](std::span<const char> piece) {
        if (!write_all(fd, piece.data(), piece.size())) {
            sys_error = sys_text(errno);
            return false;
        }
        // Hashed as the pieces arrive, so the archive need not be read again for the check.
        digest.update(piece);
        count += piece.size();
        const auto now = clock.now();
        // The cast drops fractions and the comparison is strict: 500.9 ms counts as 500 and stays
        // silent, 501 ms is reported. Unlike for Whisper, a total of 0 does not suppress the
        // report.
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - timer) > kNemotronProgressAfter) {
            timer = now;
            emit_progress(host, progress_bytes(count, total));
        }
        return true;
    };
    const HttpOutcome got = http_get(url, http_options(deps, kNemotronPiece), h);
    int close_err = 0;
    // The close error is kept aside because a failed transfer, tested first, explains more.
    if (fd >= 0 && ::close(fd) != 0) close_err = errno;
    if (got.kind == HttpOutcome::Kind::RequestFailed || got.kind == HttpOutcome::Kind::ReadFailed) {
        return Err{got.error};
    }
    // Stopped means that one of the handlers above returned false, and each of them sets sys_error
    // before doing so.
    if (got.kind == HttpOutcome::Kind::Stopped) return Err{sys_error};
    if (close_err != 0) return Err{sys_text(close_err)};

    // Nothing of an archive that is not the published one is unpacked.
    std::optional<std::string> pinned;
    // When set, this function replaces the built-in table altogether; a none from it does not fall
    // back to the table.
    if (deps.nemotron_sha256) {
        pinned = deps.nemotron_sha256(*name);
    } else if (auto sha = pinned_nemotron_sha256(*name)) {
        pinned = std::string(*sha);
    }
    if (!pinned) {
        write_log(LogLevel::Warn, "Nemotron archive " + archive_file.filename().string() +
                                      " has no pinned SHA-256; it is unpacked without a digest check");
    } else if (lower_hex(*pinned) != digest.hex()) {
        fs::remove(archive_file, ec);
        return Err{std::string(model_text::kArchiveDigestMismatch)};
    }

    emit_progress(host, progress_unpacking());
    // Unpacked beside the models and moved into place only when complete: a
    // broken unpack never leaves a folder that looks ready.
    const fs::path staging = models / (std::string(*name) + ".part");
    // Leftovers of an interrupted run are cleared, or their files could make an incomplete unpack
    // pass the check below.
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    Status unpacked = ec ? Status(Err{ec.message()}) : unpack_tar_bz2(archive_file, staging);
    // Removed whether or not the unpacking worked, so a later attempt downloads the archive again.
    fs::remove(archive_file, ec);
    if (!unpacked.ok()) {
        fs::remove_all(staging, ec);
        return Err{std::string(model_text::kUnpackFailed) + unpacked.error()};
    }
    // The archive must hold a top folder named like the model; files lying directly at its top
    // would be reported as missing.
    const fs::path staged = staging / *name;
    if (!nemotron_model_files_ok(staged)) {
        fs::remove_all(staging, ec);
        return Err{std::string(model_text::kFilesMissing)};
    }
    // A rename cannot replace a folder that still has files in it. The old target already failed
    // the completeness check, so no usable model is given up.
    fs::remove_all(target, ec);
    fs::rename(staged, target, ec);
    // Saved because the cleanup on the next line overwrites ec.
    const std::error_code moved = ec;
    fs::remove_all(staging, ec);
    if (moved) return Err{std::string(model_text::kUnpackFailed) + moved.message()};
    return target;
}

// Turns the result into the closing event: the ready event with the id, or an error event with the
// reason.
void nemotron_model_thread(HostServices& host, std::string id, const ModelDeps& deps) {
    auto r = download_nemotron_model(host, id, models_folder(deps), deps);
    if (r.ok()) {
        host.emit(event::kModelReady, id);
        return;
    }
    write_log(LogLevel::Error, "Nemotron download failed: " + r.error());
    emit_progress(host, progress_error(std::string(model_text::kDownloadFailed) + ": " + r.error()));
}

// The download threads, owned until they have been joined.
ThreadSet& download_threads() {
    // Never deleted, so no destructor of the set runs at exit while a download is going on.
    static auto* set = new ThreadSet();
    return *set;
}

// Success means the request was accepted, not that the model is there; the outcome follows as an
// event. The host, and a clock set in deps, must outlive the thread, which holds them by reference
// and by pointer.
Status ensure_model(HostServices& host, std::string_view id, const ModelDeps& deps) {
    if (id == kDeepgramModel) {
        const bool key = deps.has_deepgram_key ? deps.has_deepgram_key() : secrets::has_deepgram_key();
        // Without a key the same event is sent, with a hint text in place of the model name.
        host.emit(event::kModelReady, std::string(key ? kDeepgramModel : model_text::kDeepgramNoKey));
        return ok_status();
    }
    const bool nemotron = nemotron_model_folder(id).has_value();
    // The id becomes part of a file name and a URL, so something like "../x" must be refused
    // before any path is built.
    if (!nemotron && !is_plain_model_id(id)) return Err{std::string(model_text::kUnknownModel)};

    const fs::path folder = models_folder(deps);
    // The key is a label rather than an existing file: "base" gives "ggml-base" without an
    // extension. The folder is part of it, so the same model in two folders counts as two
    // downloads.
    const std::string key = (folder / (nemotron ? std::string(*nemotron_model_folder(id)) : "ggml-" + std::string(id)))
                                .string();
    // Claimed before the thread exists, so a second request or a waiter arriving right after this
    // call already sees the download.
    if (!claim(key)) return ok_status();  // already on its way
    try {
        download_threads().start([&host, id = std::string(id), deps, key, nemotron] {
            ActiveKey held(key);
            if (nemotron) {
                nemotron_model_thread(host, id, deps);
            } else {
                whisper_model_download(host, id, deps);
            }
        });
    } catch (const std::system_error& e) {
        // The thread body did not run, so the key is given back here at the end of the block;
        // otherwise later requests for this model would be ignored.
        ActiveKey release(key);
        write_log(LogLevel::Error, "model " + std::string(id) + ": cannot start the download: " + e.what());
        emit_progress(host, progress_error(std::string(model_text::kDownloadFailed) + ": " + e.what()));
    }
    return ok_status();
}

bool wait_for_model_downloads(std::chrono::milliseconds timeout) {
    auto& a = active();
    std::unique_lock lock(a.m);
    // The condition is tested before sleeping, so with no download under way this returns at once.
    if (!a.cv.wait_for(lock, timeout, [&] { return a.keys.empty(); })) return false;
    // A thread needs this mutex to release its key, so it must not be held while joining. A key
    // disappears shortly before its thread ends, which is why the join is still needed.
    lock.unlock();
    return download_threads().join_all(timeout);
}

void register_model_commands(CommandTable& table) {
    using namespace args;
    table.add({"speech_engines", RunMode::Main, "object", kNeverFails}, params(), [] { return speech_engines(); });
    table.add({"ensure_model", RunMode::Main, "null", kMayFail}, params(app(), text("model")),
              [](CommandContext& ctx, std::string model) -> Status {
                  // Default dependencies select the standard models folder, the public download
                  // bases, the real key store and the steady clock.
                  return ensure_model(ctx.host(), model, ModelDeps{});
              });
}

}  // namespace kelvara::models
