// The async runtime of the command layer: a fixed worker pool for task
// commands and a blocking pool that grows on demand for work that may hold a
// thread for minutes (searches, downloads, AI requests). A job queued on the
// blocking pool never waits behind another blocking job: when no blocking
// thread is idle a new one starts (up to a high cap), so a long download can
// never starve a projector command or an AI request.
//
// Every job runs under a catch-all: an exception that escapes it is logged at
// "PANIC" and, where the job has a caller waiting, turned into its error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/result.hpp"

namespace kelvara {

class TaskRuntime {
public:
    struct Options {
        std::size_t workers = 0;            // 0: the number of hardware threads, at least 2
        std::size_t max_blocking = 512;     // cap of the blocking pool
        std::chrono::milliseconds blocking_keep_alive{10'000};  // idle blocking threads then end
    };

    TaskRuntime();
    explicit TaskRuntime(Options options);
    // Stops taking work, lets queued and running jobs finish, joins every thread.
    ~TaskRuntime();

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Queues a job on the worker pool. `name` names it in a PANIC entry.
    void spawn(std::string name, std::function<void()> job);
    // Queues a job on the blocking pool, starting a thread when none is idle.
    void spawn_blocking(std::string name, std::function<void()> job);

    // Runs `fn` on the blocking pool and waits for its result. For a body
    // running on the worker pool that must wait on something slow. An
    // exception escaping `fn` becomes the error "{name} failed: {what}".
    template <class T>
    Result<T> run_blocking(std::string name, std::function<Result<T>()> fn) {
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        std::string label = name;
        spawn_blocking(std::move(name), [promise, fn = std::move(fn), label]() {
            try {
                promise->set_value(fn());
            } catch (const std::exception& e) {
                promise->set_value(Err{label + " failed: " + e.what()});
                throw;  // logged by the pool's catch-all
            } catch (...) {
                promise->set_value(Err{label + " failed: unknown error"});
                throw;
            }
        });
        return future.get();
    }

    std::size_t worker_count() const noexcept { return workers_.size(); }
    std::size_t blocking_threads() const;  // started and not yet ended

private:
    struct Job {
        std::string name;
        std::function<void()> fn;
    };
    void worker_loop();
    void blocking_loop();
    static void run_guarded(Job& job) noexcept;

    Options options_;

    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::deque<Job> queue_;
    std::vector<std::thread> workers_;

    // Blocking threads are detached; the destructor waits until none is alive.
    mutable std::mutex bmutex_;
    std::condition_variable bwork_cv_;
    std::condition_variable bdone_cv_;
    std::deque<Job> bqueue_;
    std::size_t bthreads_ = 0;  // alive
    std::size_t bbusy_ = 0;     // running a job
    bool bstopping_ = false;

    bool stopping_ = false;  // guarded by mutex_
};

// Runs `fn` and catches whatever escapes it: the escape is logged at "PANIC"
// ("panicked at {file}:{line}:{col}:" and "{what} ({context})") and its
// description returned; nothing when `fn` returned normally.
std::optional<std::string> run_catching(std::string_view context, const std::function<void()>& fn,
                                        std::source_location where = std::source_location::current()) noexcept;

// Starts a thread of the application's own (a listening loop, a download)
// whose escapes are logged at "PANIC"; `on_escape` then gets the description,
// to turn it into the event its page waits for. The caller joins or detaches.
std::thread start_thread(std::string name, std::function<void()> fn,
                         std::function<void(const std::string&)> on_escape = {});

}  // namespace kelvara
