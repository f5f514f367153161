// The items a recording hands to its writer thread, and the unbounded queue
// between them. Only the writer reads; a send never blocks on the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvara::session {

struct AudioMsg {
    std::vector<float> samples;  // 16 kHz mono, nominally -1..1
};
enum class LineFile : std::uint8_t { Transcript, Slides };
struct LineMsg {
    LineFile file = LineFile::Transcript;
    nlohmann::json object;  // written with sorted keys
};
struct FinishMsg {
    std::optional<std::string> summary;
    std::promise<void> confirm;
};
using SessionMsg = std::variant<AudioMsg, LineMsg, FinishMsg>;

class SessionQueue {
public:
    enum class Pop : std::uint8_t { Item, Timeout, Closed };

    // False (the item is dropped) once the sender is closed or the reader gone.
    bool push(SessionMsg msg) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (sender_closed_ || reader_gone_) return false;
            q_.push_back(std::move(msg));
        }
        cv_.notify_one();
        return true;
    }

    // The next item; Closed once the sender is closed and everything sent
    // before has been taken.
    Pop pop_for(SessionMsg& out, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait_for(lk, wait, [&] { return !q_.empty() || sender_closed_; });
        if (!q_.empty()) {
            out = std::move(q_.front());
            q_.pop_front();
            return Pop::Item;
        }
        return sender_closed_ ? Pop::Closed : Pop::Timeout;
    }

    void close_sender() {
        {
            std::lock_guard<std::mutex> g(m_);
            sender_closed_ = true;
        }
        cv_.notify_all();
    }
    void close_reader() {
        std::lock_guard<std::mutex> g(m_);
        reader_gone_ = true;
        q_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<SessionMsg> q_;
    bool sender_closed_ = false;
    bool reader_gone_ = false;
};

// The sending end: closes the queue when dropped.
class SessionSender {
public:
    explicit SessionSender(std::shared_ptr<SessionQueue> q) : q_(std::move(q)) {}
    SessionSender(SessionSender&&) noexcept = default;
    SessionSender& operator=(SessionSender&& o) noexcept {
        if (this != &o) {
            if (q_) q_->close_sender();
            q_ = std::move(o.q_);
        }
        return *this;
    }
    SessionSender(const SessionSender&) = delete;
    SessionSender& operator=(const SessionSender&) = delete;
    ~SessionSender() {
        if (q_) q_->close_sender();
    }
    bool send(SessionMsg msg) const { return q_ && q_->push(std::move(msg)); }

private:
    std::shared_ptr<SessionQueue> q_;
};

}  // namespace kelvara::session
