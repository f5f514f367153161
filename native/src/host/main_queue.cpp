#include "host/main_queue.hpp"

#include <utility>

namespace kelvara::host {

bool MainQueue::push(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(fn));
        if (!wake_pending_) {
            wake_pending_ = true;
            wake = true;
        }
    }
    if (wake && wake_) wake_();
    return true;
}

void MainQueue::drain() {
    // Not re-entrant: work that drains from inside a drain (a test backend
    // handling a page message) would otherwise run later work before the
    // rest of this batch.
    if (draining_) return;
    draining_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{draining_};
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(items_);
        wake_pending_ = false;
    }
    for (auto& fn : batch) {
        if (closed()) return;
        fn();
    }
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
}

bool MainQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace kelvara::host
