/*
 * Feeds captured samples to a recognizer stream and turns its growing token list into partial and
 * final transcript items. nemotron_stream_thread loops while its run is current: it emits the
 * alive and level signals when due, calls nemotron_step and sends out the items. nemotron_step
 * feeds what is new, decodes while the stream is ready, and cuts the token list at a pause or
 * after a long span. Positions are sample counts on the scale of state.received, and
 * NemotronStream carries them between cycles with the number of tokens already committed.
 */
#include "lib/nemotron/stream.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/listen/events.hpp"
#include "lib/session/recorder.hpp"

namespace kelvara::nemotron {

namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kRate = 16000;
// Seconds since the last token after which the open text becomes final. reset_stream goes back up
// to one second, so a shorter value here could let the new stream hear committed words again.
constexpr float kCommitAfterS = 1.0f;
constexpr float kSplitSpanS = 15.0f;
constexpr float kIdleResetS = 30.0f;

// A non-negative float as an integer, saturating; NaN and negatives are 0.
std::uint64_t saturating_u64(float v) noexcept {
    // Written as a negated test because NaN fails every comparison and so ends up here too.
    if (!(v > 0.0f)) return 0;
    // The bound is 2^64. Converting a float that large to the integer type would be undefined
    // behaviour.
    if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    // Compares against the room left, so the test itself cannot overflow.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_special(std::string_view t) noexcept { return !t.empty() && t.front() == '<' && t.back() == '>'; }

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Needs from <= to <= tokens.size(); otherwise the unsigned difference wraps. nemotron_step
// ensures it by clamping committed.
std::string text_of(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
    std::vector<std::string> texts;
    texts.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) texts.push_back(tokens[i].text);
    return tokens_to_text(texts);
}

// A new stream in place of the old one; it starts up to a second before the
// newest fed sample, so that the new stream hears again what the old one was
// hearing when it was cut. A refused stream keeps the old one.
void reset_stream(NemotronStream& s) {
    // With fed at 80000 and a stream begun at 0 the new start is 64000. The outer max keeps the
    // start from moving back before that of the old stream.
    s.stream_start = std::max(s.stream_start, s.fed > kRate ? s.fed - kRate : 0);
    if (auto fresh = open_stream(*s.recognizer)) s.stream = std::move(fresh);
    // Rewinding fed is what makes the next step feed that last second again.
    s.fed = s.stream_start;
}

}  // namespace

std::unique_ptr<RecognizerStream> open_stream(StreamingRecognizer& recognizer) {
    auto stream = recognizer.new_stream();
    if (stream) stream->set_option("language", "en");
    return stream;
}

// Returns the index at which the later part begins, or none for an empty range or one past the
// end. The gap of token s is measured from token s - 1, outside the range.
std::optional<std::size_t> split_at_largest_gap(std::size_t s, std::size_t e, const std::vector<Token>& tokens) {
    if (s >= e || e > tokens.size()) return std::nullopt;
    if (s + 1 == e) return s;
    std::size_t best = s;
    float best_gap = -std::numeric_limits<float>::infinity();
    for (std::size_t i = s; i < e; ++i) {
        // The first token of all has no gap before it: any other index wins.
        const float gap = i == 0 ? -std::numeric_limits<float>::infinity() : tokens[i].time - tokens[i - 1].time;
        // With >= the later of two equal gaps wins. For times 0, 1, 2, 5, 6 and the range 1 to 5
        // the gaps are 1, 1, 3, 1, so the result is 3.
        if (gap >= best_gap) {
            best_gap = gap;
            best = i;
        }
    }
    return best;
}

std::vector<Token> drop_special_tokens(std::vector<Token> tokens) {
    std::erase_if(tokens, [](const Token& t) { return is_special(t.text); });
    return tokens;
}

// Works in three passes: join, turn marks into spaces, then collapse white space and trim. With _
// for the mark, "_In", "_the", "_be", "gin" and "<en>" give "In the begin".
std::string tokens_to_text(const std::vector<std::string>& texts) {
    static constexpr std::string_view kMark = "\xE2\x96\x81";  // U+2581, the word-boundary mark
    std::string joined;
    // Joining comes first so that a mark or character whose bytes are spread over two tokens is
    // whole again before the search.
    for (const std::string& t : texts) {
        if (!is_special(t)) joined += t;
    }
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, kMark.size(), kMark) == 0) {
            spaced += ' ';
            i += kMark.size();
        } else {
            spaced += joined[i++];
        }
    }
    std::string out;
    out.reserve(spaced.size());
    for (std::size_t i = 0; i < spaced.size();) {
        while (i < spaced.size() && is_space(spaced[i])) ++i;
        const std::size_t start = i;
        while (i < spaced.size() && !is_space(spaced[i])) ++i;
        if (i > start) {
            if (!out.empty()) out += ' ';
            out.append(spaced, start, i - start);
        }
    }
    return out;
}

std::optional<std::vector<Token>> parse_result(std::string_view json) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value
    // instead.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto tokens = j.find("tokens");
    if (tokens == j.end() || !tokens->is_array()) return std::nullopt;
    const auto times = j.find("timestamps");
    if (times != j.end() && !times->is_array()) return std::nullopt;
    // Missing timestamps are accepted and give an empty list. With 3 tokens and 2 times, the first
    // 2 tokens are returned.
    const std::size_t n_times = times == j.end() ? 0 : times->size();
    std::vector<Token> out;
    for (std::size_t i = 0; i < tokens->size(); ++i) {
        const auto& t = (*tokens)[i];
        if (!t.is_string()) return std::nullopt;
        if (i < n_times && !(*times)[i].is_number()) return std::nullopt;
        // A token without a time makes no pair.
        if (i < n_times) out.push_back(Token{t.get<std::string>(), static_cast<float>((*times)[i].get<double>())});
    }
    // Surplus times are not used, but one that is not a number still rejects the whole result.
    for (std::size_t i = tokens->size(); i < n_times; ++i) {
        if (!(*times)[i].is_number()) return std::nullopt;
    }
    return out;
}

StepResult nemotron_step(NemotronStream& s, std::uint64_t received, std::uint64_t base, listen::ListenState& state) {
    StepResult out;
    if (s.fed >= received) return out;
    if (s.fed < base) s.fed = base;  // samples dropped before they were fed are skipped

    std::vector<float> pcm;
    {
        // Capture may have gone on since the caller read its counts, so the buffer's first
        // position is worked out again under the lock. With 100000 received and 40000 held it is
        // 60000; fed at 70000 and a target of 90000 then copy indices 10000 to 30000.
        auto buf = state.samples.lock();
        const std::uint64_t received_now = state.received.load();
        const std::uint64_t length = buf->size();
        const std::uint64_t base_now = received_now > length ? received_now - length : 0;
        const std::uint64_t from = std::max(s.fed, base_now) - base_now;
        // Stops at the caller's count even if more has arrived: fed is set to that count below, so
        // anything beyond it would be fed twice.
        const std::uint64_t end = std::min(received_now, received);
        if (end > base_now) {
            const std::uint64_t to = end - base_now;
            if (from < to && to <= length) pcm = buf->copy(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
        }
    }
    // Done after the lock is released, so the library's work does not hold up other users of the
    // buffer.
    if (!pcm.empty()) s.stream->accept(pcm);
    s.fed = received;

    bool any = false;
    while (s.stream->ready()) {
        s.stream->decode();
        any = true;
    }
    // Without a decode there is no new result to read. The pause and idle tests below are
    // therefore reached only in steps that decoded.
    if (!any) return out;
    out.decoded = true;

    const std::optional<std::string> json = s.stream->result_json();
    if (!json) return out;
    const std::optional<std::vector<Token>> parsed = parse_result(*json);
    if (!parsed) return out;
    const std::vector<Token> tokens = drop_special_tokens(*parsed);
    const std::size_t count = tokens.size();
    // The list covers the stream since its start, and a later result may be shorter; the clamp
    // keeps the ranges below valid.
    s.committed = std::min(s.committed, count);

    std::string open = text_of(tokens, s.committed, count);
    if (!open.empty() && open != s.last_partial) {
        s.last_partial = open;
        out.items.push_back(StepItem{StepItem::Kind::Partial, std::move(open), s.seg, 0});
    }

    // Seconds of audio fed to this stream, the same scale as the token times.
    const float t = static_cast<float>(s.fed - s.stream_start) / static_cast<float>(kRate);
    if (s.committed < count) {
        const float last = tokens[count - 1].time;
        std::size_t end = count;
        // With 5.0 s fed and the last token at 3.9 s the 1.1 s gap counts as a pause, and the new
        // stream starts at 4.0 s, after that token.
        const bool pause = t - last >= kCommitAfterS;
        if (!pause) {
            if (last - tokens[s.committed].time < kSplitSpanS) return out;
            const std::size_t n = count - s.committed;
            // Searches the second half of the open tokens, so the final part is not tiny: with 4
            // committed of 14, n is 10 and the search covers 9 to 13. Starting beyond committed
            // means at least one token is committed.
            const std::size_t from = n < 2 ? s.committed + 1 : s.committed + n / 2;
            end = split_at_largest_gap(from, count, tokens).value_or(count);
        }
        std::string text = text_of(tokens, s.committed, end);
        if (!text.empty()) {
            // A stream begun at 32000 with its last token at 2.5 s gives 32000 + 40000 = 72000.
            const std::uint64_t position =
                saturating_add(s.stream_start, saturating_u64(tokens[end - 1].time * static_cast<float>(kRate)));
            out.items.push_back(StepItem{StepItem::Kind::Final, std::move(text), s.seg, position});
        }
        s.seg += 1;
        // Cleared so that the next segment's first partial is sent even when its text equals the
        // previous one.
        s.last_partial.clear();
        if (pause) {
            reset_stream(s);
            s.committed = 0;
        } else {
            // The stream goes on and its list still holds the committed tokens, so the index moves
            // forward instead of returning to 0.
            s.committed = end;
        }
    } else if (t > kIdleResetS) {
        // Nothing is open here, so replacing the stream loses no text and keeps its token list and
        // times from growing without end.
        reset_stream(s);
        s.committed = 0;
    }
    return out;
}

void nemotron_stream_thread(HostServices& host, std::shared_ptr<listen::ListenState> state, std::uint64_t generation,
                            std::shared_ptr<StreamingRecognizer> recognizer, StreamThreadDeps deps) {
    listen::Clock& clock = deps.clock != nullptr ? *deps.clock : listen::steady_clock_seam();
    NemotronStream s;
    s.recognizer = std::move(recognizer);
    s.stream = open_stream(*s.recognizer);
    if (!s.stream) {
        listen::emit_listen_status(host, kLoadFailed);
        return;
    }
    // Starts at the current count, so audio received before this point is not fed.
    s.stream_start = s.fed = state->received.load();
    listen::Clock::time_point alive_at = clock.now();
    listen::Clock::time_point level_at = alive_at;

    while (listen::run_is_current(*state, generation)) {
        clock.sleep_for(milliseconds(listen::kCycleMs));
        const listen::Clock::time_point now = clock.now();
        if (now - alive_at >= milliseconds(listen::kAliveEveryMs)) {
            alive_at = now;
            listen::emit_stt_alive(host);
        }
        if (now - level_at > milliseconds(listen::kLevelAfterMs)) {
            level_at = now;
            listen::emit_level(host, state->input_level.get());
        }

        const std::uint64_t received = state->received.load();
        std::uint64_t length = 0;
        {
            auto buf = state->samples.lock();
            length = buf->size();
        }
        // Position of the oldest sample still held. The two counts are read at different moments,
        // and the test keeps the unsigned subtraction from wrapping.
        const std::uint64_t base = received > length ? received - length : 0;

        const listen::Clock::time_point started = clock.now();
        StepResult step = nemotron_step(s, received, base, *state);
        const auto ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<milliseconds>(clock.now() - started).count());

        if (step.decoded) {
            // Read again to include audio that arrived during the step: 8000 samples behind gives
            // a lag of 0.5 s. After a reset the rewound second counts as well.
            const std::uint64_t now_received = state->received.load();
            const float lag = now_received > s.fed ? static_cast<float>(now_received - s.fed) / 16000.0f : 0.0f;
            listen::emit_stt_health(host, listen::SttHealth{lag, ms, std::nullopt});
        }
        for (StepItem& item : step.items) {
            if (item.kind == StepItem::Kind::Partial) {
                listen::emit_transcript_partial(host, listen::TranscriptPayload{std::move(item.text), ms, item.seg});
                continue;
            }
            // Recording comes before the emit below, which moves the text out of the item.
            // Partials have already left through continue, so only finals are recorded.
            if (deps.record) {
                deps.record(item.position, item.text);
            } else {
                session::record_transcript(item.position, item.text);
            }
            listen::emit_transcript(host, listen::TranscriptPayload{std::move(item.text), ms, item.seg});
        }
    }
}

}  // namespace kelvara::nemotron
