// The time seam of every listening and recording loop: the real steady clock
// in the application, a hand-driven one in tests, so that the 100 ms cycles,
// the 3-second rules and the 5-second header patch run in virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace kelvara::listen {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleep_for(duration d) = 0;
    // Waits until `ready(slice)` answers true or `timeout` has passed on this
    // clock; `ready` may block for up to `slice` of real time while it checks.
    // Answers the last answer of `ready`.
    virtual bool wait_until_ready(const std::function<bool(duration slice)>& ready, duration timeout) = 0;
};

// The process's steady clock. Never destroyed, so threads still running
// while the process exits may use it.
Clock& steady_clock_seam();

// Virtual time for tests: now() starts at an arbitrary epoch and moves only by
// advance() and sleep_for(). sleep_for() returns at once, after calling the
// sleep hook (set before the clock is shared with other threads); a wait whose
// answer is not ready at once moves the clock by the whole timeout.
class ManualClock final : public Clock {
public:
    time_point now() const override;
    void sleep_for(duration d) override;
    bool wait_until_ready(const std::function<bool(duration)>& ready, duration timeout) override;

    void advance(duration d);
    // Real time a wait first gives `ready` before the clock jumps (0 unless set).
    void set_real_grace(duration d) { grace_ = d; }
    // Called after every sleep_for, with the clock already advanced.
    void on_sleep(std::function<void(duration)> hook) { sleep_hook_ = std::move(hook); }

private:
    std::atomic<std::int64_t> ticks_{0};
    std::function<void(duration)> sleep_hook_;
    duration grace_{0};
};

}  // namespace kelvara::listen
