/*
 * Appends time-stamped entries to one log file from any thread. All entry points share one
 * process-wide state holding the path, the rotation target and an optional test clock, guarded by
 * a single mutex. An entry's body is built before the lock is taken; under the lock the file is
 * rotated if too big, opened, stamped, written and closed. Entries are dropped until a path has
 * been set, which is why start-up sets the path before it writes its first line.
 */
#include "lib/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "lib/build_info.hpp"
#include "lib/data_dir.hpp"
#include "lib/panic.hpp"

namespace kelvara {
namespace fs = std::filesystem;

namespace {

// The mutex guards the other three fields; every reader and writer here takes it first.
struct LogState {
    std::mutex mutex;
    // The log path (none until logging starts) and its rotation target.
    std::optional<std::string> path;
    std::string old_path;
    std::function<std::int64_t()> clock;  // tests only
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: threads may log during exit
    return *s;
}

// Set while this thread writes an entry: a fatal error raised on the way
// must not try to take the lock again.
thread_local bool t_writing = false;

// A system clock set before 1970 counts as 0.
std::int64_t system_seconds() noexcept {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// The message with four spaces after every line feed.
void append_indented(std::string& out, std::string_view message) {
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = message.find('\n', start);
        if (lf == std::string_view::npos) {
            out.append(message.substr(start));
            return;
        }
        out.append(message.substr(start, lf + 1 - start));
        out.append("    ");
        start = lf + 1;
    }
}

// "{level:5} " after the time stamp's space.
void append_level(std::string& out, LogLevel level) {
    // The longest names have five letters, so the padding to six columns leaves at least one
    // space: "INFO" gets two, "ERROR" one. A name of more than six letters would make the unsigned
    // subtraction wrap.
    const std::string_view name = log_level_name(level);
    out.append(name);
    out.append(6 - name.size(), ' ');
}

// Writes up to three buffers, the size of the local copy, and carries on after a short write. With
// buffers of 20 and 30 bytes and 25 written, the first is skipped and the second resumes 5 bytes
// in with 25 left. The copy is needed because the loop changes the pointers and lengths.
void write_all(int fd, const iovec* iov, int count) noexcept {
    iovec v[3];
    for (int i = 0; i < count; ++i) v[i] = iov[i];
    int first = 0;
    while (first < count) {
        const ssize_t n = ::writev(fd, v + first, count - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the rest of the entry is lost
        }
        auto left = static_cast<std::size_t>(n);
        while (first < count && left >= v[first].iov_len) {
            left -= v[first].iov_len;
            ++first;
        }
        if (first < count) {
            v[first].iov_base = static_cast<char*>(v[first].iov_base) + left;
            v[first].iov_len -= left;
        }
    }
}

}  // namespace

std::string_view log_level_name(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Panic: return "PANIC";
    }
    // Reached only by a value outside the enum.
    return "INFO";
}

namespace log_detail {

// Years are counted from 1 March, so a leap day falls at the end of a year and needs no special
// case. For 951782400: day 11016, z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11, which
// gives day 29, month 2. January and February belong to the next calendar year, so 1999 becomes
// 2000-02-29.
CivilTime civil_utc(std::int64_t t) noexcept {
    if (t < 0) t = 0;
    const std::int64_t days = t / 86400;
    const std::int64_t secs = t % 86400;
    // Days to the proleptic Gregorian date (H. Hinnant's civil_from_days).
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return CivilTime{m <= 2 ? y + 1 : y, m, d, static_cast<unsigned>(secs / 3600),
                     static_cast<unsigned>(secs % 3600 / 60), static_cast<unsigned>(secs % 60)};
}

void format_timestamp(std::int64_t unix_seconds, char out[19]) noexcept {
    const CivilTime c = civil_utc(unix_seconds);
    // Fills the field from its last digit backwards, with leading zeros: 7 in width 2 becomes
    // "07". Digits beyond the width are lost, so the year is capped at 9999 below.
    auto put = [](char* p, std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    };
    const std::uint64_t year = c.year > 9999 ? 9999 : static_cast<std::uint64_t>(c.year);
    put(out, year, 4);
    out[4] = '-';
    put(out + 5, c.month, 2);
    out[7] = '-';
    put(out + 8, c.day, 2);
    out[10] = ' ';
    put(out + 11, c.hour, 2);
    out[13] = ':';
    put(out + 14, c.minute, 2);
    out[16] = ':';
    put(out + 17, c.second, 2);
}

}  // namespace log_detail

// Builds the same layout as write_log, but from a given time and without touching the file or the
// lock.
std::string format_log_entry(std::int64_t unix_seconds, LogLevel level, std::string_view message) {
    char ts[19];
    log_detail::format_timestamp(unix_seconds, ts);
    std::string out(ts, sizeof ts);
    out.push_back(' ');
    append_level(out, level);
    append_indented(out, message);
    out.push_back('\n');
    return out;
}

void write_log(LogLevel level, std::string_view message) noexcept {
    // The mutex is not recursive, so an entry logged by this thread while it is already writing
    // one, for instance from the clock function, is dropped instead of locking twice.
    if (t_writing) return;
    t_writing = true;
    try {
        // Everything but the time stamp is prepared before taking the lock.
        std::string body;
        body.reserve(message.size() + 8);
        append_level(body, level);
        append_indented(body, message);
        body.push_back('\n');

        LogState& s = state();
        std::lock_guard lock(s.mutex);
        if (s.path) {
            // The pointer stays valid because the path can change only under the lock held here.
            const char* path = s.path->c_str();
            struct stat st {};
            // A file of exactly the limit is still appended to. After the rename the open below
            // creates a fresh file.
            if (::stat(path, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
                (void)std::rename(path, s.old_path.c_str());  // a failure: append to the big file
            }
            const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                char ts[20];
                // The time is read under the lock, so stamps follow the order of the entries in
                // the file as long as the clock does not step back.
                log_detail::format_timestamp(s.clock ? s.clock() : system_seconds(), ts);
                ts[19] = ' ';
                const iovec iov[2] = {{ts, sizeof ts}, {body.data(), body.size()}};
                write_all(fd, iov, 2);
                ::close(fd);
            }
        }
    } catch (...) {
        // Out of memory or a failing clock: the entry is dropped.
    }
    t_writing = false;
}

std::string start_line() {
    std::string line = std::string(kProductName) + " " + kVersion + " started on " + os_name() + " " +
                       arch_name() + " (Nemotron " +
                       (has_streaming_engine() ? "included" : "not included") + ")";
    return line;
}

void init_logging() noexcept {
    try {
        auto dir = log_dir();
        if (!dir) return;
        std::error_code ec;
        fs::create_directories(dir.value(), ec);  // a failure shows later as dropped entries
        const fs::path file = dir.value() / "kelvara.log";
        // Must come before the start line, which would otherwise be dropped.
        log_testing::set_log_path(file);
        install_panic_hooks();
        write_log(LogLevel::Info, start_line());
    } catch (...) {
    }
}

std::optional<fs::path> current_log_path() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.path) return std::nullopt;
    return fs::path(*s.path);
}

namespace log_testing {

void set_log_path(std::optional<fs::path> path) {
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (path) {
            s.path = path->string();
            s.old_path = (path->parent_path() / "kelvara.old.log").string();
        } else {
            s.path.reset();
            s.old_path.clear();
        }
    }
    // Hands the fatal-signal code its own copy of the setting, as a signal handler cannot take the
    // mutex; an empty text stands for no path.
    set_signal_log_path(path ? std::string_view(path->native()) : std::string_view());
}

void set_clock(std::function<std::int64_t()> clock) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

}  // namespace log_testing

}  // namespace kelvara
