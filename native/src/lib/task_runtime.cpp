/*
 * Runs jobs on threads and brings those threads to an orderly end. Job bodies go through
 * run_catching, which logs an escaping exception so that it does not end the process. TaskRuntime
 * keeps three queues, each with its own mutex and condition variable: one for a fixed pool, one
 * for a single ordered thread, and one for a pool that grows and shrinks and whose threads a
 * ThreadSet owns. The destructor shuts them down in turn, the ordered thread first and the growing
 * pool last, and the loops empty their queues before they obey a stop flag.
 */
#include "lib/task_runtime.hpp"

#include <algorithm>
#include <exception>

#include "lib/log.hpp"
#include "lib/panic.hpp"

namespace kelvara {

std::optional<std::string> run_catching(std::string_view context, const std::function<void()>& fn,
                                        std::source_location where) noexcept {
    std::string what;
    try {
        fn();
        return std::nullopt;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    // Building the text and logging it can throw too. The function is noexcept, so an exception
    // leaving here would end the process.
    try {
        std::string text = what;
        if (!context.empty()) {
            text.append(" (");
            text.append(context);
            text.push_back(')');
        }
        log_panic(text, where);
        return what;
    } catch (...) {
        return std::nullopt;
    }
}

std::thread start_thread(std::string name, std::function<void()> fn,
                         std::function<void(const std::string&)> on_escape) {
    return std::thread([name = std::move(name), fn = std::move(fn), on_escape = std::move(on_escape)]() {
        if (auto what = run_catching("thread " + name, fn)) {
            // The handler gets a run_catching of its own, because an exception that leaves a
            // thread's function calls std::terminate.
            if (on_escape) (void)run_catching("escape handler of thread " + name, [&] { on_escape(*what); });
        }
    });
}

ThreadSet::~ThreadSet() { (void)join_all(std::chrono::hours(24 * 365)); }

// The caller holds mutex_. Finished threads are handed out rather than joined here, so that the
// joins can happen after the lock is released.
void ThreadSet::reap_locked(std::vector<std::thread>& out) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (*it->done) {
            out.push_back(std::move(it->thread));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadSet::start(std::function<void()> fn) {
    std::vector<std::thread> ended;
    {
        // Held until the entry is stored: the new thread needs mutex_ to mark itself, so even an
        // fn that returns at once is in entries_ before it counts as done.
        std::lock_guard lock(mutex_);
        reap_locked(ended);
        auto done = std::make_shared<bool>(false);
        // The thread marks itself done as its very last step: after that it
        // touches nothing but its own exit, so joining it cannot wait long.
        std::thread t([this, done, fn = std::move(fn)]() {
            struct Mark {
                ThreadSet* set;
                std::shared_ptr<bool> done;
                ~Mark() {
                    std::lock_guard lock(set->mutex_);
                    *done = true;
                    set->cv_.notify_all();
                }
            } mark{this, done};
            (void)run_catching("an owned thread", fn);
        });
        entries_.push_back(Entry{std::move(t), std::move(done)});
    }
    for (auto& t : ended) t.join();
}

bool ThreadSet::join_all(std::chrono::milliseconds timeout) {
    std::vector<std::thread> ended;
    bool all = false;
    {
        std::unique_lock lock(mutex_);
        // With no entries this succeeds at once. If time runs out with two of three threads done,
        // those two are joined, the third stays in entries_ and the result is false.
        all = cv_.wait_for(lock, timeout, [this] {
            return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return *e.done; });
        });
        reap_locked(ended);
    }
    for (auto& t : ended) t.join();
    return all;
}

std::size_t ThreadSet::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !*e.done; }));
}

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options options) : options_(options) {
    std::size_t n = options_.workers;
    // hardware_concurrency may return 0 when the number is unknown; the lower bound then gives 2
    // workers.
    if (n == 0) n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    // With a cap of 0, spawn_blocking would find the cap reached on every call and start no
    // thread.
    if (options_.max_blocking == 0) options_.max_blocking = 1;
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
    ordered_ = std::thread([this] { ordered_loop(); });
}

void TaskRuntime::finish_ordered() {
    {
        std::lock_guard lock(omutex_);
        ostopping_ = true;
    }
    ocv_.notify_all();
    // A second call finds the thread already joined, and a call from an ordered job must not join
    // its own thread. ordered_finished_ is set after the join, so what an ordered job queues while
    // the queue drains still runs.
    if (ordered_.joinable() && ordered_.get_id() != std::this_thread::get_id()) ordered_.join();
    std::lock_guard lock(omutex_);
    ordered_finished_ = true;
}

TaskRuntime::~TaskRuntime() {
    // The ordered worker first: its queued saves are the user's data.
    finish_ordered();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    // The blocking pool still takes work during these joins, because a worker's job may be waiting
    // in run_blocking for a result from it.
    for (auto& t : workers_) t.join();
    std::unique_lock block(bmutex_);
    bstopping_ = true;
    bwork_cv_.notify_all();
    bdone_cv_.wait(block, [this] { return bthreads_ == 0; });
}

void TaskRuntime::run_guarded(Job& job) noexcept {
    (void)run_catching("task " + job.name, job.fn);
}

void TaskRuntime::spawn(std::string name, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(name), std::move(job)});
    }
    work_cv_.notify_one();
}

void TaskRuntime::worker_loop() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(job);
    }
}

void TaskRuntime::spawn_ordered(std::string name, std::function<void()> job) {
    {
        std::lock_guard lock(omutex_);
        // After the end nothing runs it; dropping it answers the call as cancelled.
        if (ordered_finished_) return;
        oqueue_.push_back(Job{std::move(name), std::move(job)});
    }
    ocv_.notify_one();
}

void TaskRuntime::ordered_loop() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(omutex_);
            ocv_.wait(lock, [this] { return ostopping_ || !oqueue_.empty(); });
            if (oqueue_.empty()) return;  // stopping, and everything queued has run
            job = std::move(oqueue_.front());
            oqueue_.pop_front();
        }
        run_guarded(job);
    }
}

void TaskRuntime::spawn_blocking(std::string name, std::function<void()> job) {
    std::unique_lock lock(bmutex_);
    // The new job is counted in the queue before the test below. With 3 threads, 2 of them busy, a
    // queue of 1 is left to the free thread, while a queue of 2 starts another.
    bqueue_.push_back(Job{std::move(name), std::move(job)});
    // Start a thread unless a free one (idle, or started and not yet busy)
    // will take this job.
    if (bthreads_ - bbusy_ >= bqueue_.size() || bthreads_ >= options_.max_blocking) {
        lock.unlock();
        bwork_cv_.notify_one();
        return;
    }
    // Counted before the thread exists, so that a spawn_blocking call in the meantime sees it as
    // free for this job. The start itself runs without bmutex_, as it may also join ended threads.
    ++bthreads_;
    lock.unlock();
    try {
        bthread_set_.start([this] { blocking_loop(); });
    } catch (const std::system_error& e) {
        // No thread to be had: the job waits for a running one (or, with
        // none alive, runs here rather than never).
        lock.lock();
        // Takes back the early count; the destructor waits for bthreads_ to reach 0 and would
        // otherwise wait for a thread that never started.
        --bthreads_;
        const bool none = bthreads_ == 0;
        lock.unlock();
        log_panic(std::string("could not start a blocking thread: ") + e.what());
        if (none) {
            Job j;
            lock.lock();
            // The front job may be another caller's, and the queue may have been emptied since the
            // lock was released; j.fn then stays empty and nothing runs.
            if (!bqueue_.empty()) {
                j = std::move(bqueue_.front());
                bqueue_.pop_front();
            }
            lock.unlock();
            if (j.fn) run_guarded(j);
        }
    }
}

void TaskRuntime::blocking_loop() {
    std::unique_lock lock(bmutex_);
    while (true) {
        if (!bqueue_.empty()) {
            Job job = std::move(bqueue_.front());
            bqueue_.pop_front();
            ++bbusy_;
            lock.unlock();
            run_guarded(job);
            job = Job{};  // release what the job holds before taking the lock again
            lock.lock();
            --bbusy_;
            continue;
        }
        // Tested only once the queue is empty, so jobs queued before the stop still run.
        if (bstopping_) break;
        const bool woke = bwork_cv_.wait_for(lock, options_.blocking_keep_alive,
                                             [this] { return bstopping_ || !bqueue_.empty(); });
        if (!woke) break;  // idle for the keep-alive time
    }
    // Still under the lock that saw the queue empty, so spawn_blocking cannot count a leaving
    // thread as free.
    --bthreads_;
    // Notify while holding the lock: the destructor cannot finish before we
    // release it, and after that this thread touches nothing of the runtime.
    bdone_cv_.notify_all();
}

std::size_t TaskRuntime::blocking_threads() const {
    std::lock_guard lock(bmutex_);
    return bthreads_;
}

}  // namespace kelvara
