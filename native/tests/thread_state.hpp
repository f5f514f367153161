// What the system shows of another thread of this process, so that a test can
// act at the moment a thread is waiting instead of after a guessed sleep.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace kelvara::testing {

// The calling thread's id as /proc names it.
inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process is blocked in a futex wait (a mutex or
// a condition variable), as /proc/self/task/TID/syscall shows it.
inline bool blocked_in_futex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_futex;
}

// Waits until thread `tid` (0: not known yet) is blocked in a futex wait, or
// `done` is set (the thread went past the point without waiting), or ten
// seconds pass.
inline void wait_until_blocked_or_done(const std::atomic<pid_t>& tid, const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && !(tid.load() != 0 && blocked_in_futex(tid.load())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

}  // namespace kelvara::testing
