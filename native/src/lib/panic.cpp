/*
 * Leaves a log entry for a fatal error before the process ends, whether it comes from a direct
 * call, an uncaught exception or a fatal signal. The first two build their text with panic_text
 * and go through the ordinary logger, while the signal route writes a short line of its own to a
 * path stored beforehand. They share g_fatal_logged: it is set before the abort, so the resulting
 * SIGABRT passes through the signal handler without a second line. The signal line appears only if
 * set_signal_log_path has accepted a path first.
 */
#include "lib/panic.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits.h>
#include <mutex>

#include "lib/log.hpp"
#include "lib/terminal.hpp"

namespace kelvara {

namespace {

// The log path for the signal handler: written when logging starts, read
// inside the handler without a lock (a torn read only loses the line).
char g_signal_path[PATH_MAX] = {};
// False while the path is being replaced, so a handler that starts then skips its line.
std::atomic<bool> g_signal_path_set{false};

// Set once a fatal error has been logged, so that the abort that follows
// does not add a second line from the signal handler.
volatile sig_atomic_t g_fatal_logged = 0;

std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Slot i holds the disposition that kFatalSignals[i] had before ours; the handler relies on the
// two arrays sharing their index.
struct sigaction g_previous_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

const char* signal_name(int sig) noexcept {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

// Async-signal-safe: open, write, close, time and arithmetic only.
void write_signal_line(int sig) noexcept {
    // The acquire load pairs with the release store in set_signal_log_path: seeing true means the
    // copied path is visible too.
    if (!g_signal_path_set.load(std::memory_order_acquire)) return;
    char line[96];
    std::size_t n = 0;
    auto put = [&](const char* s) {
        while (*s != '\0' && n < sizeof line) line[n++] = *s++;
    };
    const time_t now = ::time(nullptr);
    log_detail::format_timestamp(now < 0 ? 0 : static_cast<std::int64_t>(now), line);
    // The text continues at offset 19, directly behind the timestamp. For signal 11 the whole line
    // comes to 52 bytes, well within the 96.
    n = 19;
    put(" PANIC fatal signal ");
    char num[12];
    int k = 0;
    // Digits come out lowest first, so 15 is stored as 5, 1 and the next loop copies them
    // backwards. Done by hand because the printf family is not async-signal-safe.
    for (int v = sig; v > 0 && k < 11; v /= 10) num[k++] = static_cast<char>('0' + v % 10);
    while (k > 0 && n < sizeof line) line[n++] = num[--k];
    put(" (");
    put(signal_name(sig));
    put(")\n");
    const int fd = ::open(g_signal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line, n);
    (void)w;
    ::close(fd);
}

void fatal_signal_handler(int sig) {
    // The calls that write the line may change errno, which the interrupted code or the previous
    // handler may still look at.
    const int saved = errno;
    if (g_fatal_logged == 0) {
        g_fatal_logged = 1;
        write_signal_line(sig);
    }
    // Hand the signal to whatever handled it before us (by default the
    // system's action: core dump or termination).
    for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        // The old disposition must be back before the raise, or this handler would be entered
        // again without end. The signal is blocked while its handler runs, so the raised one is
        // delivered once this function returns.
        if (kFatalSignals[i] == sig) {
            ::sigaction(sig, &g_previous_actions[i], nullptr);
            break;
        }
    }
    errno = saved;
    ::raise(sig);
}

std::string describe_current_exception() {
    std::exception_ptr ep = std::current_exception();
    if (!ep) return "terminate called without an active exception";
    std::string type = "unknown type";
    // The ABI call gives the type even for a thrown object that is not a std::exception, such as
    // an int.
    if (const std::type_info* ti = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(ti->name(), nullptr, nullptr, &status);
        type = (status == 0 && demangled != nullptr) ? demangled : ti->name();
        // __cxa_demangle allocates with malloc, so the result is released with free; a null
        // pointer is allowed here.
        std::free(demangled);
    }
    try {
        // Rethrowing is the way to reach what(), since an exception_ptr gives no direct access to
        // its object.
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return "uncaught exception of type " + type + ": " + e.what();
    } catch (...) {
        return "uncaught exception of type " + type;
    }
}

[[noreturn]] void terminate_hook() {
    static std::atomic<bool> entered{false};
    // Only the first entry logs. A later one, from another thread or from a failure while logging,
    // goes straight to the previous handler.
    if (!entered.exchange(true)) {
        try {
            std::string text = describe_current_exception();
            // Set after the description is built: if that throws, the flag stays 0 and the abort
            // still gets its line from the signal handler.
            g_fatal_logged = 1;
            write_log(LogLevel::Panic, panic_text("<unknown>", 0, 0, text));
        } catch (...) {
        }
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

}  // namespace

std::string panic_text(std::string_view file, unsigned line, unsigned column, std::string_view message) {
    std::string out = "panicked at ";
    out.append(file);
    out.push_back(':');
    out.append(std::to_string(line));
    out.push_back(':');
    out.append(std::to_string(column));
    if (!message.empty()) {
        out.append(":\n");
        out.append(message);
    }
    return out;
}

void log_panic(std::string_view message, std::source_location where) noexcept {
    try {
        write_log(LogLevel::Panic, panic_text(where.file_name(), where.line(), where.column(), message));
    } catch (...) {
    }
}

void panic(std::string_view message, std::source_location where) noexcept {
    // Set before anything else, so the SIGABRT raised by the abort below adds no line of its own.
    g_fatal_logged = 1;
    log_panic(message, where);
    // The standard report on the error stream, then the default end.
    try {
        const std::string text = panic_text(where.file_name(), where.line(), where.column(), message);
        terminal_line(text);
    } catch (...) {
    }
    std::abort();
}

void set_signal_log_path(std::string_view path) noexcept {
    g_signal_path_set.store(false, std::memory_order_release);
    // A path that is empty or leaves no room for the terminating zero is not stored, and the
    // signal line stays switched off.
    if (path.empty() || path.size() >= sizeof g_signal_path) return;
    std::memcpy(g_signal_path, path.data(), path.size());
    g_signal_path[path.size()] = '\0';
    g_signal_path_set.store(true, std::memory_order_release);
}

void install_panic_hooks() noexcept {
    static std::once_flag once;
    try {
        // A second installation would save our own hooks as the previous ones, and each would then
        // hand over to itself.
        std::call_once(once, [] {
            g_previous_terminate = std::set_terminate(terminate_hook);
            // An alternate stack lets the handler run after a stack overflow,
            // unless someone (a sanitizer) already provides one.
            stack_t current{};
            if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
                // Static because the stack must outlive this function; sigaltstack registers it
                // for the calling thread.
                static char alt_stack[64 * 1024];
                stack_t ss{};
                ss.ss_sp = alt_stack;
                ss.ss_size = sizeof alt_stack;
                (void)::sigaltstack(&ss, nullptr);
            }
            for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
                struct sigaction sa {};
                sa.sa_handler = fatal_signal_handler;
                sigemptyset(&sa.sa_mask);
                // Without SA_ONSTACK the handler would run on the ordinary stack, which is used up
                // after an overflow.
                sa.sa_flags = SA_ONSTACK;
                (void)::sigaction(kFatalSignals[i], &sa, &g_previous_actions[i]);
            }
        });
    } catch (...) {
    }
}

}  // namespace kelvara
