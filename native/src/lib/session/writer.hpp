// The writer thread of a recording: the only code that touches the session
// folder's files while the recording lasts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "lib/listen/clock.hpp"
#include "lib/session/session_queue.hpp"

namespace kelvara::session {

// Test and benchmark hooks; each runs on the writer thread.
struct WriterHooks {
    std::function<void(const SessionMsg&)> before_item;
    std::function<void(std::size_t samples)> after_audio_write;  // a block reached the file
};

// Marks a writer as still working on its folder; start_recording waits for
// it before it reopens the same folder.
struct WriterLife {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;  // every file of the folder is closed and final
};

struct WriterSetup {
    std::filesystem::path folder;
    int audio_fd = -1;       // owned by the writer from now on
    std::uint32_t samples = 0;  // already in the file; the next block goes to 44 + 2n
    std::shared_ptr<SessionQueue> queue;
    std::shared_ptr<listen::Clock> clock;
    WriterHooks hooks;
    std::chrono::milliseconds idle_wait{1000};
    std::shared_ptr<WriterLife> life;  // may be empty
    // When the header was last right (the recording's start); now when unset.
    std::optional<listen::Clock::time_point> patched_at;
};

// Header rewrites happen when strictly more than this has passed.
inline constexpr std::chrono::seconds kHeaderPatchEvery{5};

// The writer thread's body; returns after a finish or when the queue closes.
void session_writer(WriterSetup setup);

// Converts one sample as the recording stores it: clamped to -1..1, times
// 32767, truncated toward zero; NaN gives 0.
std::int16_t to_pcm16(float x) noexcept;

}  // namespace kelvara::session
