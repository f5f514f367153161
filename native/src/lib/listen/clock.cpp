/*
 * Provides real time from the steady clock and virtual time from an atomic tick counter, behind
 * one interface. Both waits poll a predicate and, when time runs out, ask it once more with a zero
 * slice, so a late answer still counts.
 */
#include "lib/listen/clock.hpp"

#include <thread>

namespace kelvara::listen {

namespace {
class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
    bool wait_until_ready(const std::function<bool(duration)>& ready, duration timeout) override {
        const time_point deadline = now() + timeout;
        for (;;) {
            const duration left = deadline - now();
            // A zero timeout therefore still checks once. The loop has no sleep of its own: a
            // predicate that returns without blocking makes it spin until the deadline.
            if (left <= duration::zero()) return ready(duration::zero());
            if (ready(left)) return true;
        }
    }
};

// Fixed so that a default time_point never equals a reading.
const Clock::time_point kManualEpoch = Clock::time_point{} + std::chrono::hours(1);
}  // namespace

Clock& steady_clock_seam() {
    static auto* clock = new SteadyClock();  // leaked on purpose: outlives threads still running at exit
    return *clock;
}

Clock::time_point ManualClock::now() const {
    return kManualEpoch + duration(ticks_.load(std::memory_order_acquire));
}

void ManualClock::advance(duration d) { ticks_.fetch_add(d.count(), std::memory_order_acq_rel); }

void ManualClock::sleep_for(duration d) {
    advance(d);
    if (sleep_hook_) sleep_hook_(d);
}

bool ManualClock::wait_until_ready(const std::function<bool(duration)>& ready, duration timeout) {
    if (ready(grace_)) return true;
    // A 100 ms wait that is not ready adds 100 ms of virtual time in one step, without calling the
    // sleep hook.
    advance(timeout);
    return ready(duration::zero());
}

}  // namespace kelvara::listen
