// The host's own thread for the text work of large page calls: reading a
// call's JSON text into its value and writing an answer's envelope. Work that
// grows with the size of a call stays off the main thread this way, so a
// multi-megabyte library costs the windows what a small call costs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/ipc.hpp"

namespace kelvara::host {

// Texts and values at least this large are read or written on the codec
// thread; smaller ones on the main thread, where they cost less than the hop.
inline constexpr std::size_t kInlineCallTextBytes = 64 * 1024;

// True when writing `value` as JSON gives at least `limit` bytes, roughly
// (strings and keys count their length, every other value a few bytes).
// Stops early: costs at most about `limit` steps, whatever the value's size.
bool json_at_least(const nlohmann::ordered_json& value, std::size_t limit);
bool answer_at_least(const Answer& answer, std::size_t limit);

class CallCodec {
public:
    CallCodec() = default;
    // Waits for the job that runs; the ones still queued are dropped.
    ~CallCodec();
    CallCodec(const CallCodec&) = delete;
    CallCodec& operator=(const CallCodec&) = delete;

    // Runs `job` on the codec thread after the jobs posted before it (the
    // thread starts with the first job). False once stopped.
    bool post(std::function<void()> job);
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kelvara::host
