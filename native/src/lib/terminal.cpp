#include "lib/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "lib/log.hpp"

namespace kelvara {

namespace {

// Lines kept while the log has not started yet; more are dropped.
constexpr std::size_t kHeldLines = 500;
// A single line longer than this is cut into pieces.
constexpr std::size_t kMaxLine = 4096;

struct Routing {
    std::mutex mutex;
    std::condition_variable ended;
    int terminal_fd = -1;  // the original standard error, kept close-on-exec
    int read_fd = -1;
    bool reader_done = false;
    std::deque<std::string> held;
};

Routing& routing() {
    static auto* r = new Routing();  // leaked: used until the very end of the process
    return *r;
}

std::atomic<bool> g_routed{false};

void write_fd(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void to_log(Routing& r, std::string line) {
    // Carriage returns and trailing blanks from progress-style output.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    std::lock_guard lock(r.mutex);
    if (!current_log_path()) {
        if (r.held.size() < kHeldLines) r.held.push_back(std::move(line));
        return;
    }
    while (!r.held.empty()) {
        write_log(LogLevel::Info, "output: " + r.held.front());
        r.held.pop_front();
    }
    write_log(LogLevel::Info, "output: " + line);
}

void read_lines(Routing& r, int fd) {
    std::string pending;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            to_log(r, pending.substr(start, nl - start));
        }
        pending.erase(0, start);
        while (pending.size() > kMaxLine) {
            to_log(r, pending.substr(0, kMaxLine));
            pending.erase(0, kMaxLine);
        }
    }
    if (!pending.empty()) to_log(r, std::move(pending));
    ::close(fd);
    std::lock_guard lock(r.mutex);
    r.reader_done = true;
    r.ended.notify_all();
}

}  // namespace

void route_library_output_to_log() noexcept {
    Routing& r = routing();
    std::lock_guard lock(r.mutex);
    if (r.terminal_fd >= 0 || ::isatty(STDERR_FILENO) != 1) return;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(saved);
        return;
    }
    try {
        std::thread(read_lines, std::ref(r), fds[0]).detach();
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(saved);
        return;
    }
    std::fflush(stderr);
    // dup2 leaves the new standard error inheritable, so child processes
    // (the web processes among them) write into the same pipe.
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    r.terminal_fd = saved;
    r.read_fd = fds[0];
    r.reader_done = false;
    g_routed.store(true);
}

void stop_library_output_routing() noexcept {
    Routing& r = routing();
    std::unique_lock lock(r.mutex);
    if (r.terminal_fd < 0) return;
    std::fflush(stderr);
    ::dup2(r.terminal_fd, STDERR_FILENO);
    g_routed.store(false);
    // The reader ends when the last writer (ours was just replaced; child
    // processes may still hold theirs) has closed the pipe.
    r.ended.wait_for(lock, std::chrono::milliseconds(500), [&] { return r.reader_done; });
    ::close(r.terminal_fd);
    r.terminal_fd = -1;
    const bool logging = current_log_path().has_value();
    for (const auto& line : r.held) {
        if (logging) {
            write_log(LogLevel::Info, "output: " + line);
        } else {
            write_fd(STDERR_FILENO, line);
            write_fd(STDERR_FILENO, "\n");
        }
    }
    r.held.clear();
}

void terminal_line(std::string_view text) noexcept {
    try {
        std::string line(text);
        line.push_back('\n');
        Routing& r = routing();
        int fd = STDERR_FILENO;
        {
            std::lock_guard lock(r.mutex);
            if (r.terminal_fd >= 0) fd = r.terminal_fd;
        }
        std::fflush(stderr);
        write_fd(fd, line);
    } catch (...) {
    }
}

bool library_output_routed() noexcept { return g_routed.load(); }

}  // namespace kelvara
