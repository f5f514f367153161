// The async runtime of the command layer: a fixed worker pool for task
// commands, one ordered worker for file commands, and a blocking pool that
// grows on demand for work that may hold a thread for minutes (searches,
// downloads, AI requests). A job queued on the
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

// Threads that the program starts for work of its own (a listening run, a
// session writer, a download): each is kept here until it has been joined,
// never detached, so an orderly end can wait for them. A thread that has
// ended is joined when the next one starts or at join_all.
class ThreadSet {
public:
    ThreadSet() = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    // Joins what has ended; threads still running are waited for.
    ~ThreadSet();

    // Starts `fn` on a new thread. Throws std::system_error when no thread
    // can be had (nothing is kept then).
    void start(std::function<void()> fn);
    // Waits until every thread started so far has ended and joins them;
    // false when some still run after `timeout` (those stay owned here).
    bool join_all(std::chrono::milliseconds timeout);
    std::size_t running() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<bool> done;  // guarded by mutex_
    };
    void reap_locked(std::vector<std::thread>& out);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Entry> entries_;
};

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
    // Queues a job on the ordered worker: one thread that runs its jobs one
    // at a time, in the order they were queued. For file work whose order
    // matters; the destructor runs what is queued before it returns.
    void spawn_ordered(std::string name, std::function<void()> job);
    // Runs what is queued on the ordered worker, then ends it; ordered jobs
    // queued later are dropped. For the program's end: the file work the
    // user asked for lands before the process exits.
    void finish_ordered();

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

    // The destructor waits until no blocking thread is alive, then joins them.
    mutable std::mutex bmutex_;
    std::condition_variable bwork_cv_;
    std::condition_variable bdone_cv_;
    std::deque<Job> bqueue_;
    std::size_t bthreads_ = 0;  // alive
    std::size_t bbusy_ = 0;     // running a job
    bool bstopping_ = false;

    bool stopping_ = false;  // guarded by mutex_
    ThreadSet bthread_set_;  // after the fields its threads use: joined before they go

    void ordered_loop();
    std::mutex omutex_;
    std::condition_variable ocv_;
    std::deque<Job> oqueue_;
    bool ostopping_ = false;
    bool ordered_finished_ = false;
    std::thread ordered_;
};

// Runs `fn` and catches whatever escapes it: the escape is logged at "PANIC"
// ("panicked at {file}:{line}:{col}:" and "{what} ({context})") and its
// description returned; nothing when `fn` returned normally.
std::optional<std::string> run_catching(std::string_view context, const std::function<void()>& fn,
                                        std::source_location where = std::source_location::current()) noexcept;

// Starts a thread of the application's own (a listening loop, a download)
// whose escapes are logged at "PANIC"; `on_escape` then gets the description,
// to turn it into the event its page waits for. The caller joins it.
std::thread start_thread(std::string name, std::function<void()> fn,
                         std::function<void(const std::string&)> on_escape = {});

}  // namespace kelvara
