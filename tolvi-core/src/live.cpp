#include "tolvi/live.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>

#include "tolvi/tokens.hpp"

namespace tolvi {
namespace {

bool is_chapter_keyword(std::string_view t) {
    return t == "ch" || t == "chap" || t == "chapter" || t == "chapters";
}

// "v" alone is too common a transcription slip to refer to the context.
bool is_context_verse_keyword(std::string_view t) {
    return t == "vs" || t == "verse" || t == "verses" || t == "versus";
}

bool is_verse_keyword_after_chapter(std::string_view t) { return t == "v" || is_context_verse_keyword(t); }

bool is_range_word(std::string_view t) {
    return t == "to" || t == "two" || t == "too" || t == "and" || t == "thru" || t == "till" || t == "until" ||
           t == "through";
}

bool is_ordinal_word(std::string_view t) { return t == "first" || t == "second" || t == "third"; }

bool has_label(const std::vector<VerseHit>& hits, const std::string& label) {
    return std::any_of(hits.begin(), hits.end(), [&](const VerseHit& h) { return h.label == label; });
}

void add_unless_labelled(std::vector<VerseHit>& hits, VerseHit hit) {
    if (!has_label(hits, hit.label)) hits.push_back(std::move(hit));
}

// The last committed fragment's tail in front of this fragment, so that a
// reference cut in two is read whole.
std::string with_tail(const std::vector<std::string>& tail, std::string_view text) {
    std::string joined;
    for (const std::string& token : tail) {
        joined += token;
        joined += ' ';
    }
    joined += text;
    return joined;
}

// A reference already found in the text, with the token position it began at.
struct FoundRef {
    std::uint64_t book = 0;
    std::uint64_t chapter = 0;
    bool has_verse = false;
    std::size_t position = 0;
};

}  // namespace

double system_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

std::vector<VerseHit> context_lookup(const LiveLookup& state, const BibleLibrary& library, std::string_view text,
                                     const std::optional<std::string_view>& translation, double now,
                                     std::vector<VerseHit> hits) {
    // Typed marks between numbers keep them apart here as in the finder.
    const TokenLine line = tokenize_line(text);
    const std::span<const std::string> t(line.tokens);
    const std::span<const std::uint8_t> breaks(line.hard_break);
    const std::size_t n = t.size();

    // Taken once: hits this scan adds never block or serve as a base.
    std::vector<FoundRef> refs;
    for (const VerseHit& h : hits) {
        if (h.reference) {
            refs.push_back({h.reference->book, h.reference->chapter, h.reference->verse.has_value(), h.position});
        }
    }

    const bool context_counts = state.context && now - state.context->set_at <= kContextWindowSeconds;
    const std::uint64_t cb = context_counts ? state.context->book : 0;
    const std::uint64_t cc = context_counts ? state.context->chapter : 0;

    // Book and chapter of every verse a "verse N" found: their whole-chapter hits go.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> made_precise;

    std::size_t k = 0;
    while (k < n) {
        if (is_chapter_keyword(t[k])) {
            // A keyword at most four tokens after a reference began belongs to it.
            const bool blocked = std::any_of(refs.begin(), refs.end(), [&](const FoundRef& r) {
                return r.position <= k && k <= r.position + 4;
            });
            const auto chapter = (blocked || !context_counts) ? std::nullopt : parse_number_phrase(t, breaks, k + 1);
            if (!chapter) {
                ++k;
                continue;
            }
            const std::size_t m = k + 1 + chapter->count;
            std::optional<VerseHit> candidate;
            const auto verse = m < n && is_verse_keyword_after_chapter(t[m]) ? parse_number_phrase(t, breaks, m + 1)
                                                                              : std::nullopt;
            if (verse) {
                candidate = library.verse_at(translation, cb, chapter->value, verse->value);
                k = m + 1 + verse->count;
            } else {
                candidate = library.chapter_hit(translation, cb, chapter->value);
                k = m;
            }
            if (candidate) add_unless_labelled(hits, std::move(*candidate));
            continue;
        }

        if (is_context_verse_keyword(t[k])) {
            const auto verse = parse_number_phrase(t, breaks, k + 1);
            if (!verse) {
                ++k;
                continue;
            }
            const std::size_t after = k + 1 + verse->count;
            // A keyword at most six tokens after a reference with a verse began belongs to it.
            const bool blocked = std::any_of(refs.begin(), refs.end(), [&](const FoundRef& r) {
                return r.has_verse && r.position <= k && k - r.position < 7;
            });
            std::optional<std::pair<std::uint64_t, std::uint64_t>> base;
            if (!blocked) {
                for (const FoundRef& r : refs) {
                    if (r.position < k) base.emplace(r.book, r.chapter);  // the last one in list order wins
                }
                if (!base && context_counts) base.emplace(cb, cc);
            }
            if (base) {
                const auto [b, c] = *base;
                std::optional<VerseHit> candidate;
                if (after < n && is_range_word(t[after])) {
                    const auto end = parse_number_phrase(t, breaks, after + 1);
                    if (end && end->value > verse->value) {
                        candidate = library.range_hit(translation, b, c, verse->value, end->value);
                    }
                }
                if (!candidate) candidate = library.verse_at(translation, b, c, verse->value);
                if (candidate) {
                    made_precise.emplace_back(b, c);
                    add_unless_labelled(hits, std::move(*candidate));
                }
            }
            k = after;  // an end verse that was read is scanned again, harmlessly
            continue;
        }

        ++k;
    }

    if (!made_precise.empty()) {
        std::erase_if(hits, [&](const VerseHit& h) {
            if (!h.reference || h.reference->verse) return false;
            const std::pair<std::uint64_t, std::uint64_t> key(h.reference->book, h.reference->chapter);
            return std::find(made_precise.begin(), made_precise.end(), key) != made_precise.end();
        });
    }
    return hits;
}

std::vector<VerseHit> LiveLookup::lookup(const BibleLibrary& library, std::string_view text,
                                         const std::optional<std::string_view>& translation, double now,
                                         bool commit) {
    std::vector<VerseHit> direct = library.lookup(text, translation);
    const bool named_a_reference = !direct.empty();
    std::vector<VerseHit> result = context_lookup(*this, library, text, translation, now, std::move(direct));

    const bool tail_counts = !tail.empty() && now - last_time <= kCarryOverWindowSeconds;

    // Ordinal rule: "...we read in first" | "John four eight" is 1 John 4:8.
    if (tail_counts && is_ordinal_word(tail.back()) && !result.empty() && result.front().reference &&
        result.front().position == 0) {
        const std::string combined = with_tail(tail, text);
        const std::size_t ordinal_at = tail.size() - 1;
        std::vector<VerseHit> found = library.lookup(combined, translation);
        const auto first = std::find_if(found.begin(), found.end(), [&](const VerseHit& h) {
            return h.reference && h.position == ordinal_at;
        });
        if (first != found.end() && first->label != result.front().label) {
            std::vector<VerseHit> replaced =
                context_lookup(*this, library, combined, translation, now, {std::move(*first)});
            replaced.insert(replaced.end(), std::make_move_iterator(result.begin() + 1),
                            std::make_move_iterator(result.end()));
            result = std::move(replaced);
        }
    }

    // Carry-over rule: a reference cut in two ("...turn to John chapter" | "three verse sixteen").
    // It is tried whenever the fragment names no reference of its own, even when
    // the stored context made something of it: the book and chapter just spoken
    // in the previous fragment are better evidence than an older context, which
    // would otherwise turn "three verse sixteen" into verse 16 of the last chapter
    // shown. A carried-over reference replaces what the context alone found.
    if (!named_a_reference && tail_counts) {
        const std::string combined = with_tail(tail, text);
        std::vector<VerseHit> found = library.lookup(combined, translation);
        std::erase_if(found, [&](const VerseHit& h) {
            // Only references that begin in the carried-over words, and not one
            // already returned for the previous fragment.
            return !h.reference || h.position >= tail.size() ||
                   std::find(recent.begin(), recent.end(), h.label) != recent.end();
        });
        if (!found.empty()) result = context_lookup(*this, library, combined, translation, now, std::move(found));
    }

    if (commit) {
        std::vector<std::string> tokens = tokenize(normalize_text(text));
        const std::size_t keep = std::min<std::size_t>(tokens.size(), 4);
        tail.assign(std::make_move_iterator(tokens.end() - static_cast<std::ptrdiff_t>(keep)),
                    std::make_move_iterator(tokens.end()));
        recent.clear();
        for (const VerseHit& h : result) recent.push_back(h.label);
        last_time = now;
        if (!result.empty() && result.back().reference) {
            context = LiveContext{result.back().reference->book, result.back().reference->chapter, now};
        }
    }
    return result;
}

void LiveLookup::reset() {
    context.reset();
    tail.clear();
    recent.clear();
}

std::vector<VerseHit> lookup_live(LiveLookup& state, const BibleLibrary& library, std::string_view input,
                                  const std::optional<std::string_view>& translation, bool commit, double now) {
    return state.lookup(library, input, translation, now, commit);
}

void set_live_context(LiveLookup& state, std::uint64_t book, std::uint64_t chapter, double now) {
    state.context = LiveContext{book, chapter, now};
}

void reset_live(LiveLookup& state) { state.reset(); }

std::vector<VerseHit> SharedLiveLookup::lookup_live(const BibleLibrary& library, std::string_view input,
                                                    const std::optional<std::string_view>& translation,
                                                    bool commit) {
    const double now = clock_();
    std::lock_guard lock(mutex_);
    return tolvi::lookup_live(state_, library, input, translation, commit, now);
}

void SharedLiveLookup::set_live_context(std::uint64_t book, std::uint64_t chapter) {
    const double now = clock_();
    std::lock_guard lock(mutex_);
    tolvi::set_live_context(state_, book, chapter, now);
}

void SharedLiveLookup::reset_live() {
    std::lock_guard lock(mutex_);
    tolvi::reset_live(state_);
}

LiveLookup SharedLiveLookup::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace tolvi
