// One FIFO queue of work for the main thread. Any thread may push; the main
// loop drains it. Work pushed by one thread runs in the order it was pushed,
// and work from all threads keeps the order in which it entered the queue.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kelvara::host {

class MainQueue {
public:
    // `wake` is called (from the pushing thread) when the queue turns from
    // idle to having work; it must get `drain` called on the main thread.
    explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // False, and `fn` dropped, once the queue has been closed.
    bool push(std::function<void()> fn);
    // Main thread: runs everything queued so far, in order. Work pushed while
    // draining runs in a later drain; a drain called from inside one does
    // nothing.
    void drain();
    // Refuses further work and drops what is queued.
    void close();
    bool closed() const;

private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool wake_pending_ = false;
    bool draining_ = false;  // main thread only
    bool closed_ = false;
};

}  // namespace kelvara::host
