// One transcription with whisper.cpp: the decoding parameters, the tester's
// fault injection, the text of the result and the prompt-echo filter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <whisper.h>

#include "lib/listen/clock.hpp"
#include "lib/result.hpp"
#include "lib/whisper/whisper_model.hpp"

namespace kelvara::whisper {

// The initial prompt of every decode: biases the model toward book names.
inline constexpr char kWhisperPrompt[] =
    "Bible reading. Genesis, Exodus, Leviticus, Numbers, Deuteronomy, Joshua, Judges, Ruth, Samuel, Kings, "
    "Chronicles, Ezra, Nehemiah, Esther, Job, Psalms, Proverbs, Ecclesiastes, Isaiah, Jeremiah, Lamentations, "
    "Ezekiel, Daniel, Hosea, Joel, Amos, Obadiah, Jonah, Micah, Nahum, Habakkuk, Zephaniah, Haggai, Zechariah, "
    "Malachi, Matthew, Mark, Luke, John, Acts, Romans, Corinthians, Galatians, Ephesians, Philippians, Colossians, "
    "Thessalonians, Timothy, Titus, Philemon, Hebrews, James, Peter, Jude, Revelation.";

namespace whisper_text {
inline constexpr std::string_view kModelError = "speech model error: ";  // + the reason
inline constexpr std::string_view kEmptyInput = "Input sample buffer was empty.";
inline constexpr std::string_view kTestFault = "test fault";
}  // namespace whisper_text

// The variable a tester sets to make transcriptions fail ("fail") or slow
// down ("slow:N", N milliseconds).
inline constexpr const char* kSttFaultVariable = "KELVARA_STT_FAULT";

struct SttFault {
    enum class Kind : std::uint8_t { None, Fail, Slow };
    Kind kind = Kind::None;
    std::uint64_t slow_ms = 0;

    bool operator==(const SttFault&) const = default;
};

// The value compared exactly: "fail", or "slow:" then an optional "+" and
// decimal digits that fit in 64 bits. Anything else (or none) has no effect.
SttFault parse_stt_fault(const char* value);

// Greedy decoding with best-of 1, English, no translation, no carried
// context, nothing printed, blank suppression, the prompt; for an interim
// window of n samples also no timestamps, one segment, 16 + ⌊8·s⌋ tokens and
// the encoder context for its length (s = n / 16000).
whisper_full_params whisper_decode_params(std::size_t n_samples, bool partial);

// One thread's decoding state over a loaded model (the seam the loop's tests
// replace with a scripted decoder).
class WhisperDecoder {
public:
    virtual ~WhisperDecoder() = default;
    // whisper_full_with_state: 0 on success, else the library's code.
    virtual int full(const whisper_full_params& params, std::span<const float> pcm) = 0;
    virtual int n_segments() = 0;
    // The segment's text; may be null.
    virtual const char* segment_text(int i) = 0;
};

// Makes a decoder for the model, or none when no decoding state can be made.
using DecoderFactory = std::function<std::unique_ptr<WhisperDecoder>(const std::shared_ptr<WhisperModel>&)>;

// The real decoder: whisper_init_state, released when the decoder goes.
std::unique_ptr<WhisperDecoder> make_whisper_decoder(const std::shared_ptr<WhisperModel>& model);

// A text for a whisper_full_with_state code.
std::string whisper_error_text(int code);

struct Transcription {
    std::string text;
    std::uint64_t ms = 0;
};

// Fault injection (read at every call), the decode, the text and the echo
// filter; `ms` is the time the transcription took on `clock`, an injected
// delay included. The error is "speech model error: {}" or "test fault".
Result<Transcription> transcribe_segment(WhisperDecoder& decoder, std::span<const float> samples, bool partial,
                                         listen::Clock& clock = listen::steady_clock_seam());

// The segments' texts in order, without those that are missing or not valid
// UTF-8, joined with single spaces and trimmed of white space at both ends.
std::string join_segment_texts(const std::vector<const char*>& texts);

// True when the text, bracketed tags removed, holds at least three words and
// every one of them is a word of the prompt: the model repeating its prompt
// over silence.
bool is_prompt_echo(std::string_view text);

}  // namespace kelvara::whisper
