/*
 * Keeps a runnable yt-dlp in the tools folder and looks up ffmpeg. Under one lock, ensure_ytdlp
 * discards a program that fails its version check, then returns the one at hand, starting a
 * background update if the marker is stale, or downloads a new one. Download and update both go
 * through fetch_checked, which hashes the release while writing it to a part file and compares the
 * digest with the release's checksum file; a rename then puts it in place. The two use separate
 * part files, since the update runs without the lock.
 */
#include "lib/youtube/ytdlp_tools.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <tolvi/utf8.hpp>

#include "lib/data_dir.hpp"
#include "lib/file_ops.hpp"
#include "lib/log.hpp"
#include "lib/models/http_download.hpp"
#include "lib/task_runtime.hpp"

namespace kelvara::youtube {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The largest checksum file we read; the real one is a few kilobytes.
constexpr std::size_t kMaxSumsBytes = 1 << 20;
constexpr std::string_view kReleasesPath = "/yt-dlp/yt-dlp/releases/";

// Held by ensure_ytdlp for its whole length, a download included, so a second caller waits and
// then finds the program in place.
std::mutex& ytdlp_lock() {
    static std::mutex m;
    return m;
}

// Hashes pieces in the order they come. hex() finishes the context, so it is called once, after
// the last update; its lower-case digits match the form listed_digest returns.
struct Sha256 {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void update(std::span<const char> p) { EVP_DigestUpdate(ctx.get(), p.data(), p.size()); }
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            out += kDigits[md[i] >> 4];
            out += kDigits[md[i] & 15];
        }
        return out;
    }
};

std::string could_not(std::string_view why) { return std::string(text::kCouldNotDownload) + std::string(why); }

models::HttpOptions release_options(const Config& c) {
    models::HttpOptions o;
    o.ca_file = c.ca_file;
    o.max_redirects = 4;
    o.own_user_agent = false;
    o.connect_timeout_s = 30;
    return o;
}

// Leaves out the slash, percent sign and question mark, among others, so a tag stays a single path
// segment in the checksum address built from it.
bool is_tag_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-';
}

// The release a "latest" download was redirected to: the tag in the first
// address of the form {host}/yt-dlp/yt-dlp/releases/download/{tag}/yt-dlp.
std::optional<std::string> release_tag(const Config& c, const std::vector<std::string>& addresses) {
    const std::string prefix = c.release_host + std::string(kReleasesPath) + "download/";
    std::string suffix = "/";
    suffix += kProgramName;
    for (const auto& a : addresses) {
        // The length test keeps the subtraction below from wrapping. An address ending in
        // "/releases/download/yt-dlp" can match both prefix and suffix, as they share the slash,
        // yet it is one byte shorter than the two together and holds no tag.
        if (!a.starts_with(prefix) || !a.ends_with(suffix) || a.size() <= prefix.size() + suffix.size()) continue;
        const std::string tag = a.substr(prefix.size(), a.size() - prefix.size() - suffix.size());
        // These pass the character test but would point the checksum address at another folder.
        if (tag == "." || tag == "..") continue;
        bool plain = true;
        for (char ch : tag) plain = plain && is_tag_char(ch);
        if (plain) return tag;
    }
    return std::nullopt;
}

bool is_hex(std::string_view s) {
    for (char ch : s) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
    }
    return true;
}

// The digest a sums file gives for `name` (lines "{64 hex}  {name}" or
// "{64 hex} *{name}"), lower-cased.
std::optional<std::string> listed_digest(std::string_view sums, std::string_view name) {
    while (!sums.empty()) {
        const auto nl = sums.find('\n');
        std::string_view line = sums.substr(0, nl);
        sums = nl == std::string_view::npos ? std::string_view() : sums.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // 64 digits and two separator bytes make 66, so the reads at 64, 65 and 66 stay in range.
        if (line.size() < 66 || !is_hex(line.substr(0, 64)) || line[64] != ' ') continue;
        // The name must match to its end, so a line for "yt-dlp.exe" is not taken for "yt-dlp".
        if ((line[65] != ' ' && line[65] != '*') || line.substr(66) != name) continue;
        std::string d(line.substr(0, 64));
        for (char& ch : d) {
            if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return d;
    }
    return std::nullopt;
}

// Downloads the latest release into `part` and checks it; on success `part`
// holds the checked, executable program.
Status fetch_checked(const Config& c, const fs::path& part) {
    const std::string url = c.release_host + std::string(kReleasesPath) + "latest/download/" + std::string(kProgramName);
    // Every address of the redirect chain, to learn which release "latest" is.
    std::vector<std::string> addresses{url};
    models::HttpOptions options = release_options(c);
    // Follows each redirect and notes it. The starting address has "latest/download/" in it, so it
    // cannot match in release_tag.
    options.allow_redirect = [&addresses](const std::string& next) {
        addresses.push_back(next);
        return true;
    };
    fileops::UniqueFd fd;
    Sha256 digest;
    std::optional<std::string> local_error;
    std::uint64_t written = 0;
    bool too_large = false;
    models::HttpHandlers h;
    // The file is created only once an answer has come (a refused request leaves none).
    h.on_response = [&](std::uint64_t announced) {
        if (announced > c.max_program_bytes) {
            too_large = true;
            return false;
        }
        // O_NOFOLLOW makes the open fail when the part path is a symbolic link, and mode 0600
        // keeps a new file from being executable until its digest has matched.
        fd = fileops::UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            local_error = process::system_text(errno);
            return false;
        }
        return true;
    };
    h.on_body = [&](std::span<const char> piece) {
        // Whatever the announced length said: the bytes are counted here.
        if (piece.size() > c.max_program_bytes - written) {
            too_large = true;
            return false;
        }
        written += piece.size();
        // Hashed on the way to disk, so the file need not be read again.
        digest.update(piece);
        if (auto st = fileops::write_all(fd.get(), std::string_view(piece.data(), piece.size())); !st) {
            local_error = st.error();
            return false;
        }
        return true;
    };
    const models::HttpOutcome got = models::http_get(url, options, h);
    // Tested ahead of the outcome, since a handler that refuses also stops the transfer and the
    // size is the more useful reason.
    if (too_large) {
        (void)fd.close();
        std::error_code ignored;
        fs::remove(part, ignored);
        return Err{could_not("the download is larger than " + std::to_string(c.max_program_bytes >> 20) +
                             " MiB, more than a yt-dlp release can be")};
    }
    switch (got.kind) {
        case models::HttpOutcome::Kind::Done: break;
        case models::HttpOutcome::Kind::RequestFailed: return Err{could_not(models::http_failure_text(url, got))};
        case models::HttpOutcome::Kind::ReadFailed: return Err{got.error};
        case models::HttpOutcome::Kind::Stopped: return Err{local_error.value_or("download stopped")};
    }

    std::error_code ec;
    // The way out for a release that cannot be checked: closes and deletes the part file, so the
    // refused program does not stay behind.
    auto refuse = [&](std::string why) -> Status {
        (void)fd.close();  // the file goes anyway
        fs::remove(part, ec);
        return Err{could_not(why)};
    };
    options.allow_redirect = nullptr;
    const auto tag = release_tag(c, addresses);
    if (!tag) return refuse("the release could not be identified, so its SHA-256 checksum cannot be checked");
    std::string sums;
    bool too_big = false;
    models::HttpHandlers sh;
    sh.on_body = [&](std::span<const char> piece) {
        if (sums.size() + piece.size() > kMaxSumsBytes) {
            too_big = true;
            return false;
        }
        sums.append(piece.data(), piece.size());
        return true;
    };
    // Asks for the tag found above, not "latest", because a release published between the two
    // requests would bring checksums for another program.
    const std::string sums_url = c.release_host + std::string(kReleasesPath) + "download/" + *tag + "/" +
                                 std::string(kSumsName);
    const models::HttpOutcome sums_got = models::http_get(sums_url, options, sh);
    if (too_big) return refuse("the release's SHA-256 checksum file is too large");
    if (sums_got.kind != models::HttpOutcome::Kind::Done) {
        return refuse("the release's SHA-256 checksums could not be fetched (" + models::http_failure_text(sums_url, sums_got) + ")");
    }
    const auto expected = listed_digest(sums, kProgramName);
    if (!expected) return refuse("the release's SHA-256 checksums do not list yt-dlp");
    if (*expected != digest.hex()) {
        return refuse("its SHA-256 checksum does not match the one release " + *tag + " publishes");
    }
    // Made executable through the open descriptor once the digest matches, and synced here so that
    // the contents are on disk before the caller renames the file.
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) return Err{process::system_text(errno)};
    if (auto st = fd.close(); !st) return st;
    return ok_status();
}

// A missing, unreadable or overlong marker gives 0, which counts as stale at any present-day time.
std::uint64_t read_marker(const fs::path& path) {
    fileops::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    auto text = fileops::read_to_end(fd.get(), 4096, "too long");  // no number is this long
    return text ? parse_marker(text.value()) : 0;
}

// Writes the time as digits only; a failure is ignored (the next run then
// finds the marker stale again).
void write_marker(const fs::path& path, std::uint64_t now) {
    (void)fileops::replace_file(path, std::to_string(now));  // a failure only means one more update
}

// Starts `program --version` and tells whether it ended with exit code 0
// within the limit.
bool version_ok(const Config& c, const fs::path& program) {
    auto r = process::run(ytdlp_spec(c, program, {"--version"}), {}, {}, process::Limits::of_total(c.version_limit));
    return r.ok() && r.value().status.success();
}

ordered_json installer_message() {
    ordered_json m = ordered_json::object();
    m["id"] = "";
    m["status"] = text::kInstalling;
    return m;
}

}  // namespace

Result<fs::path> tools_dir() {
    auto data = app_data_dir();
    if (!data) return Err{data.error()};
    fs::path tools = data.value() / "tools";
    std::error_code ec;
    fs::create_directories(tools, ec);
    if (ec) return Err{ec.message()};
    return tools;
}

std::uint64_t parse_marker(std::string_view text) noexcept {
    std::string_view s = tolvi::unicode::trim(text);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t n = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return 0;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Checks before multiplying. With n at 1844674407370955161 a last digit of 5 just fits in
        // 64 bits, while 6 makes the bound 1844674407370955160 and the result 0.
        if (n > (UINT64_MAX - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

// A marker 86400 seconds old is still fresh, one of 86401 is not. A marker ahead of the clock
// wraps to a huge difference and is stale, so a clock once set too far ahead does not block
// updates.
bool marker_fresh(std::uint64_t marker, std::uint64_t now) noexcept { return now - marker < kFreshSeconds; }

std::uint64_t unix_now(const Config& c) {
    if (c.unix_now) return c.unix_now();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

process::Spec ytdlp_spec(const Config& c, const fs::path& program, std::vector<std::string> args) {
    process::Spec spec;
    // The interpreter is what gets started and the yt-dlp file is its first argument, so the
    // caller's arguments must come after it.
    spec.program = c.python;
    spec.args.reserve(args.size() + 1);
    spec.args.push_back(program.string());
    for (auto& a : args) spec.args.push_back(std::move(a));
    return spec;
}

// Both paths must lie on one file system, or the rename fails; ensure_ytdlp takes them from the
// same tools folder.
Status download_ytdlp(const Config& c, const fs::path& part, const fs::path& program) {
    if (auto st = fetch_checked(c, part); !st) return st;
    std::error_code ec;
    fs::rename(part, program, ec);
    if (ec) return Err{ec.message()};
    fileops::sync_dir(program.parent_path());
    return ok_status();
}

Result<fs::path> ensure_ytdlp(HostServices& host, const Config& c) {
    std::lock_guard lock(ytdlp_lock());
    auto tools = tools_dir();
    if (!tools) return Err{tools.error()};
    std::error_code ec;
    // Without the interpreter every version check would fail and every call
    // would fetch yt-dlp again.
    if (!fs::is_regular_file(c.python, ec)) {
        return Err{"yt-dlp needs Python 3, which was not found at " + c.python.string()};
    }
    const fs::path program = tools.value() / kProgramName;
    // symlink_status looks at the link itself, so a dangling link counts as present and is
    // cleared; is_regular_file follows links.
    if (fs::exists(fs::symlink_status(program, ec))) {
        if (!fs::is_regular_file(program, ec)) {
            fs::remove_all(program, ec);  // a folder or a dangling link could never run
        } else if (!version_ok(c, program)) {
            fs::remove(program, ec);
        }
    }
    const fs::path marker = tools.value() / kMarkerName;
    if (fs::is_regular_file(program, ec)) {
        const std::uint64_t now = unix_now(c);
        if (marker_fresh(read_marker(marker), now)) return program;
        // Written before the update starts, so calls in the next 24 hours do not start another,
        // even when this one fails.
        write_marker(marker, now);
        try {
            // Captures copies, since the thread can outlive this call and its references.
            youtube_threads().start([c, program] { ytdlp_update_thread(c, program); });
        } catch (const std::exception&) {
            // No thread to be had: the program at hand still works; the next
            // stale marker tries again.
        }
        return program;
    }
    // Reached only without a usable program, so the page hears of a first or repair download but
    // not of background updates.
    host.emit(event::kMediaProgress, installer_message());
    if (auto st = download_ytdlp(c, tools.value() / kPartName, program); !st) return Err{st.error()};
    write_marker(marker, unix_now(c));
    return program;
}

void ytdlp_update_thread(const Config& c, const fs::path& program) {
    static std::mutex running;
    // Does not wait: an update already running serves the same purpose, and two would write to the
    // same part file.
    std::unique_lock one(running, std::try_to_lock);
    if (!one.owns_lock()) return;
    const fs::path part = program.parent_path() / kUpdatePartName;
    std::error_code ec;
    if (!fetch_checked(c, part).ok()) return;
    // A matching digest does not show that the program runs with this Python, so it is started
    // once before it may replace a working one.
    if (!version_ok(c, part)) {
        fs::remove(part, ec);
        return;
    }
    // One rename: a caller starting yt-dlp meanwhile gets the old file or the new one, whole.
    fs::rename(part, program, ec);
    if (ec) {
        fs::remove(part, ec);
        return;
    }
    fileops::sync_dir(program.parent_path());
}

std::optional<fs::path> find_ffmpeg(const Config& c) {
    std::vector<fs::path> folders;
    // A failure here just leaves the tools folder out; the other places are still searched.
    if (auto tools = tools_dir()) folders.push_back(tools.value());
    folders.insert(folders.end(), c.ffmpeg_folders.begin(), c.ffmpeg_folders.end());
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            // With "/usr/bin::bin:/opt/x" the entries are "/usr/bin", an empty one, "bin" and
            // "/opt/x"; the first and last are kept. Without a colon, substr takes all that is
            // left.
            const std::string_view entry = rest.substr(0, colon);
            // An empty or relative entry names the working folder, which may
            // be anywhere the user keeps files: never a place to take programs from.
            if (entry.starts_with('/')) folders.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& folder : folders) {
        const fs::path candidate = folder / "ffmpeg";
        std::error_code ec;
        // Both tests are needed: a folder named ffmpeg can pass the access test, and a regular
        // file may lack the execute bit.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

ordered_json media_tools(const Config& c) {
    ordered_json j = ordered_json::object();
    j["ffmpeg"] = find_ffmpeg(c).has_value();
    return j;
}

Status install_ytdlp(HostServices& host, const Config& c) {
    auto r = ensure_ytdlp(host, c);
    if (r) return ok_status();
    write_log(LogLevel::Error, std::string(text::kInstallFailedLog) + r.error());
    return Err{r.error()};
}

// A plain static object would be destroyed at exit while a thread might still use it, so the set
// is allocated and left in place.
ThreadSet& youtube_threads() {
    static auto* set = new ThreadSet();
    return *set;
}

bool wait_for_youtube_threads(std::chrono::milliseconds timeout) { return youtube_threads().join_all(timeout); }

}  // namespace kelvara::youtube
