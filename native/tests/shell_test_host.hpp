// A stand-in for the window host in tests: post_to_main queues work that the
// test runs on its own thread (its "main thread"); emit records events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/ipc.hpp"
#include "lib/state_registry.hpp"

namespace kelvara::testing {

class TestHost : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
    }

    // Runs what has been posted so far, on the calling thread. Returns how many ran.
    std::size_t run_pending() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        for (auto& fn : batch) fn();
        return batch.size();
    }

    // Runs posted work as it arrives until `done()` holds or the time is up.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            {
                std::unique_lock lock(mutex_);
                if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
            }
            run_pending();
        }
        return true;
    }

    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    StateRegistry states;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Records the answers given to calls, with the thread that received each.
struct AnswerLog {
    struct Entry {
        std::string name;
        Answer answer;
    };
    std::mutex mutex;
    std::vector<Entry> entries;

    std::function<void(Answer)> responder(std::string name) {
        return [this, name = std::move(name)](Answer a) {
            std::lock_guard lock(mutex);
            entries.push_back({name, std::move(a)});
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return entries.size();
    }
    std::size_t count_of(const std::string& name) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (auto& e : entries) n += e.name == name ? 1 : 0;
        return n;
    }
    std::vector<Entry> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

}  // namespace kelvara::testing
