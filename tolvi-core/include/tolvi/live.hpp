// The live lookup: references in the transcript the console sends while the
// preacher speaks, fragment by fragment.
//
// Speech recognition cuts text at arbitrary points, so a reference is often
// split over two fragments ("...turn to John chapter" | "three verse
// sixteen", "...we read in first" | "John four eight"), and preachers refer
// back to what is on the screen ("verse eighteen", "chapter five"). The state
// here carries what is needed from one final fragment to the next, and the
// book and chapter that a bare "verse N" or "chapter N" refers to.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvi/bible.hpp"

namespace tolvi {

// Seconds since the UNIX epoch: whole seconds plus nanoseconds / 10^9.
using LiveClock = std::function<double()>;

// The system clock in those units; a clock set before the epoch gives 0.
double system_seconds();

// Both windows are inclusive: a rule applies while now - then <= the window.
inline constexpr double kCarryOverWindowSeconds = 30.0;
inline constexpr double kContextWindowSeconds = 600.0;

// The book and chapter that "verse N" and "chapter N" refer to, and when they
// were stored. Values are kept as given: a book or chapter that does not exist
// simply makes the context rules find nothing.
struct LiveContext {
    std::uint64_t book = 0;
    std::uint64_t chapter = 0;
    double set_at = 0;
    friend bool operator==(const LiveContext&, const LiveContext&) = default;
};

// The live reference-detection state. One per process, behind one mutex
// (see SharedLiveLookup); never saved.
struct LiveLookup {
    std::optional<LiveContext> context;
    std::vector<std::string> tail;    // last tokens (at most 4) of the last committed fragment
    std::vector<std::string> recent;  // labels of the hits that fragment returned, in order
    double last_time = 0;             // when the last committed fragment came

    friend bool operator==(const LiveLookup&, const LiveLookup&) = default;

    // The hits of one fragment: the library's lookup, the context rules, then
    // the ordinal rule ("...first" | "John four eight" is 1 John 4:8) and the
    // carry-over rule (a reference cut in two), both within 30 seconds of the
    // last committed fragment. With `commit`, the fragment becomes the last
    // committed one (tail, recent, time, and the context when its last hit has
    // a reference); without, the state is left exactly as it was.
    std::vector<VerseHit> lookup(const BibleLibrary& library, std::string_view text,
                                 const std::optional<std::string_view>& translation, double now, bool commit);

    // Forgets the context, the tail and the recent labels; keeps `last_time`.
    void reset();
};

// The context rules over `text`: `hits` (the references already found in it),
// with "chapter N [verse M]" of the context's book, and "verse N [to M]" of
// the last reference before the keyword or else of the context, added at the
// end (no label twice), and the whole-chapter hits that a "verse N" made
// precise removed. The context counts for 600 seconds after it was stored.
std::vector<VerseHit> context_lookup(const LiveLookup& state, const BibleLibrary& library, std::string_view text,
                                     const std::optional<std::string_view>& translation, double now,
                                     std::vector<VerseHit> hits);

// --- Command bodies. The caller holds the state's mutex for the whole call
// and reads `now` before it takes the mutex, so a call that waited works with
// the time at which it arrived. None of them fails.

// Command "lookup_live": `LiveLookup::lookup` of one fragment.
std::vector<VerseHit> lookup_live(LiveLookup& state, const BibleLibrary& library, std::string_view input,
                                  const std::optional<std::string_view>& translation, bool commit, double now);

// Command "set_live_context": stores (book, chapter, now) as given; nothing else changes.
void set_live_context(LiveLookup& state, std::uint64_t book, std::uint64_t chapter, double now);

// Command "reset_live": `LiveLookup::reset`.
void reset_live(LiveLookup& state);

// The process's live state behind its mutex, with the clock it reads. Each
// command reads the clock, then holds the mutex for its whole run; the
// library's reader lock is taken only inside, by the lookups, never the other
// way round.
class SharedLiveLookup {
public:
    explicit SharedLiveLookup(LiveClock clock = system_seconds) : clock_(std::move(clock)) {}

    SharedLiveLookup(const SharedLiveLookup&) = delete;
    SharedLiveLookup& operator=(const SharedLiveLookup&) = delete;

    std::vector<VerseHit> lookup_live(const BibleLibrary& library, std::string_view input,
                                      const std::optional<std::string_view>& translation, bool commit);
    void set_live_context(std::uint64_t book, std::uint64_t chapter);
    void reset_live();

    // A copy of the state, taken under the mutex.
    LiveLookup snapshot() const;

private:
    LiveClock clock_;
    mutable std::mutex mutex_;
    LiveLookup state_;
};

}  // namespace tolvi
