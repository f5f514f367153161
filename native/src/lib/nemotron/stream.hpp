// The Nemotron engine: one thread per listening run that every 100 ms feeds
// the newest 16 kHz samples to its recognizer stream, decodes, sends the
// still-open text as a partial, commits text after one second without a new
// token (or at the largest pause once open text spans 15 s), and hands
// committed text to the session recording.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ipc.hpp"
#include "lib/listen/clock.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/nemotron/recognizer.hpp"

namespace kelvara::nemotron {

// A token of the recognizer's result with its start, in seconds from the
// start of its stream.
struct Token {
    std::string text;
    float time = 0.0f;
    friend bool operator==(const Token&, const Token&) = default;
};

// The state of one engine thread.
struct NemotronStream {
    std::string last_partial;
    std::shared_ptr<StreamingRecognizer> recognizer;
    std::unique_ptr<RecognizerStream> stream;
    std::uint64_t stream_start = 0;  // absolute sample index where the stream's audio begins
    std::uint64_t fed = 0;           // absolute index of the next sample to feed
    std::size_t committed = 0;       // tokens of the current stream already committed
    std::uint64_t seg = 0;           // counts commits
};

// One item produced by a step: the open text, or committed text with the
// absolute sample position of its last token.
struct StepItem {
    enum class Kind { Partial, Final };
    Kind kind = Kind::Partial;
    std::string text;
    std::uint64_t seg = 0;
    std::uint64_t position = 0;  // finals only
    friend bool operator==(const StepItem&, const StepItem&) = default;
};

struct StepResult {
    std::vector<StepItem> items;
    bool decoded = false;
};

// A new stream on the recognizer with its language set; null when refused.
std::unique_ptr<RecognizerStream> open_stream(StreamingRecognizer& recognizer);

// One cycle: feed the samples [fed, received) still in the buffer, decode,
// and turn the result into a partial and committed text. `base` is the
// absolute index of the oldest buffered sample when `received` was read.
StepResult nemotron_step(NemotronStream& s, std::uint64_t received, std::uint64_t base, listen::ListenState& state);

// The index in [s, e) that starts the next segment: the one after the largest
// gap between token starts (the later of equal gaps); s when s + 1 == e; none
// when s >= e.
std::optional<std::size_t> split_at_largest_gap(std::size_t s, std::size_t e, const std::vector<Token>& tokens);

// Drops the special tokens: non-empty texts that begin with "<" and end with ">".
std::vector<Token> drop_special_tokens(std::vector<Token> tokens);

// The tokens' text: special tokens skipped, the word-boundary mark U+2581 as
// a space, white space collapsed to single spaces and trimmed.
std::string tokens_to_text(const std::vector<std::string>& texts);

// The tokens and their times of a result's JSON text; none when the text is
// not a JSON object with a "tokens" array of strings (and, when present, a
// "timestamps" array of numbers).
std::optional<std::vector<Token>> parse_result(std::string_view json);

struct StreamThreadDeps {
    listen::Clock* clock = nullptr;  // the steady clock when null
    // Where committed text goes (the session recording when empty).
    std::function<void(std::uint64_t position, std::string text)> record;
};

// The engine thread of one run; ends at the first cycle after the run's
// generation is over. Open text is dropped then.
void nemotron_stream_thread(HostServices& host, std::shared_ptr<listen::ListenState> state, std::uint64_t generation,
                            std::shared_ptr<StreamingRecognizer> recognizer, StreamThreadDeps deps = {});

}  // namespace kelvara::nemotron
