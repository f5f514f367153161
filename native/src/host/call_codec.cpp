/*
 * Estimates how large a value's JSON text would be, and runs posted jobs one after another on a
 * single thread. Jobs pass through a queue that, like the stop flag, is guarded by the mutex;
 * stopping discards what is still queued.
 */
#include "host/call_codec.hpp"

#include <utility>
#include <vector>

namespace kelvara::host {

namespace {

// Each value costs at least one step of `budget`; true once it is spent.
bool spend(const nlohmann::ordered_json& value, std::size_t& budget) {
    auto take = [&budget](std::size_t n) {
        // Reaching the limit exactly counts: with a limit of 10, a string of 8 bytes costs 10 and
        // gives true. A limit of 0 is always met.
        if (n >= budget) {
            budget = 0;
            return true;
        }
        budget -= n;
        return false;
    };
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case T::string:
            return take(value.get_ref<const std::string&>().size() + 2);
        case T::array:
            if (take(2)) return true;
            for (const auto& item : value) {
                if (spend(item, budget)) return true;
            }
            return false;
        case T::object:
            if (take(2)) return true;
            for (const auto& [key, item] : value.items()) {
                // The 4 stands for the key's quotes, colon and comma.
                if (take(key.size() + 4) || spend(item, budget)) return true;
            }
            return false;
        case T::binary:
            return take(value.get_binary().size() + 8);
        default:
            return take(8);
    }
}

}  // namespace

bool json_at_least(const nlohmann::ordered_json& value, std::size_t limit) {
    std::size_t budget = limit;
    return spend(value, budget);
}

bool answer_at_least(const Answer& answer, std::size_t limit) {
    return answer.ok ? json_at_least(answer.value, limit) : answer.error.size() >= limit;
}

CallCodec::~CallCodec() { stop(); }

bool CallCodec::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
        // Started under the lock and only while not stopping, so no thread can appear once stop()
        // has set the flag.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
    return true;
}

void CallCodec::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Swapped out so that the jobs are destroyed after the lock is released.
        dropped.swap(jobs_);
    }
    cv_.notify_one();
    // A job may itself call stop(), and a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    // `dropped` goes here, on the stopping thread: what its jobs held (a
    // page's reply) is let go as any unanswered call's is.
}

void CallCodec::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so a job can post another. An exception leaving it would end the
        // program.
        job();
    }
}

}  // namespace kelvara::host
