/*
 * Turns one window of samples into text: transcribe_segment builds the parameters, applies a fault
 * set in the environment, runs the decoder, joins the segment texts and blanks a result that only
 * repeats the prompt. The real decoder behind the WhisperDecoder interface holds a library state
 * beside a shared model, and makes that state again after the library has dropped it. Segment
 * texts are borrowed from the decoder, so they must be joined into an owned string before its next
 * full() call.
 */
#include "lib/whisper/transcribe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <tolvi/utf8.hpp>

#include "lib/sample_rate.hpp"

namespace kelvara::whisper {

namespace {

// The decoder lost its state (the library frees it itself on one failure)
// and could not make a new one.
constexpr int kNoStateCode = -1000;

class LibraryDecoder final : public WhisperDecoder {
public:
    LibraryDecoder(std::shared_ptr<WhisperModel> model, whisper_state* state)
        : model_(std::move(model)), state_(state) {}
    // This body runs before the members are destroyed, so the state is freed while model_ still
    // keeps its context alive.
    ~LibraryDecoder() override {
        if (state_ != nullptr) whisper_free_state(state_);
    }
    LibraryDecoder(const LibraryDecoder&) = delete;
    LibraryDecoder& operator=(const LibraryDecoder&) = delete;

    int full(const whisper_full_params& params, std::span<const float> pcm) override {
        // A state lost in an earlier call is made anew here, so one failed window does not end
        // decoding for the rest of the run.
        if (state_ == nullptr) state_ = whisper_init_state(model_->ctx);
        if (state_ == nullptr) return kNoStateCode;
        const int rc = whisper_full_with_state(model_->ctx, state_, params, pcm.data(), static_cast<int>(pcm.size()));
        // On this code the library has already freed the state (a failed
        // decoder cache); using or freeing it again would be a double free.
        if (rc == -7) state_ = nullptr;
        return rc;
    }
    // After a lost state there is no result to read, so the count is 0 and the text null until the
    // next full().
    int n_segments() override { return state_ == nullptr ? 0 : whisper_full_n_segments_from_state(state_); }
    const char* segment_text(int i) override {
        return state_ == nullptr ? nullptr : whisper_full_get_segment_text_from_state(state_, i);
    }

private:
    std::shared_ptr<WhisperModel> model_;
    whisper_state* state_;
};

bool is_ascii_word_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Runs of ASCII letters and digits of the lower-cased text.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text) {
        // Unsigned, so that bytes of multi-byte UTF-8 characters compare above the ASCII range;
        // they end a word just as punctuation does. "Luke's 2" gives "luke", "s" and "2".
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (is_ascii_word_char(c)) {
            cur.push_back(static_cast<char>(c));
        } else if (!cur.empty()) {
            out.push_back(std::move(cur));
            // A moved-from string has unspecified contents, so it is emptied before the next word
            // starts.
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

const std::set<std::string>& prompt_words() {
    // Built on first use, which the language makes thread-safe, and never freed, so no destructor
    // runs at exit while another thread may still be reading it.
    static const auto* words = [] {
        auto v = words_of(kWhisperPrompt);
        return new std::set<std::string>(v.begin(), v.end());
    }();
    return *words;
}

// An injected delay as a clock duration, held at a century: "slow:" takes any
// 64-bit count, which would overflow the clock's arithmetic.
listen::Clock::duration saturating_ms(std::uint64_t ms) {
    // A century is 3,153,600,000,000 ms. Even in nanoseconds that is about 3.15e18, below the
    // signed 64-bit limit of about 9.22e18, which leaves space to add it to a current time.
    constexpr std::uint64_t kCenturyMs = 100ull * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kCenturyMs)));
}

}  // namespace

SttFault parse_stt_fault(const char* value) {
    if (value == nullptr) return {};
    const std::string_view v(value);
    if (v == "fail") return {SttFault::Kind::Fail, 0};
    constexpr std::string_view kSlow = "slow:";
    if (!v.starts_with(kSlow)) return {};
    std::string_view digits = v.substr(kSlow.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Both "slow:" and "slow:+" end here without a fault. Only one plus is removed, so "slow:++5"
    // fails the digit test below.
    if (digits.empty()) return {};
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With n =
        // 1844674407370955161 a further 5 still fits (it gives UINT64_MAX), while a 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return {};  // does not fit in 64 bits
        n = n * 10 + d;
    }
    return {SttFault::Kind::Slow, n};
}

whisper_full_params whisper_decode_params(std::size_t n_samples, bool partial) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;  // the library's default is 5 decoders
    p.language = "en";
    p.translate = false;
    p.no_context = true;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    // The parameters keep only this pointer, so the prompt must have static storage, as the array
    // in the header has.
    p.initial_prompt = kWhisperPrompt;
    if (partial) {
        const float s = static_cast<float>(n_samples) / static_cast<float>(kSampleRate);
        p.no_timestamps = true;
        p.single_segment = true;
        // A 5 s window (80,000 samples) may produce 16 + 40 = 56 tokens, which bounds the time a
        // runaway decode can take.
        p.max_tokens = 16 + static_cast<int>(std::floor(8.0f * s));
        const auto frames = static_cast<std::int64_t>(std::floor(50.0f * s)) + 128;
        // Rounded up to a multiple of 64 after a margin of 128 positions. For 5 s that is 250 +
        // 128 = 378, hence 384; the encoder then works on far fewer than its full 1,500 positions,
        // which is also the cap below.
        const std::int64_t ctx = (frames + 63) / 64 * 64;
        p.audio_ctx = static_cast<int>(std::min<std::int64_t>(1500, ctx));
    }
    return p;
}

std::unique_ptr<WhisperDecoder> make_whisper_decoder(const std::shared_ptr<WhisperModel>& model) {
    if (!model || model->ctx == nullptr) return nullptr;
    quiet_whisper_logging();
    whisper_state* state = whisper_init_state(model->ctx);
    if (state == nullptr) return nullptr;
    return std::make_unique<LibraryDecoder>(model, state);
}

std::string whisper_error_text(int code) {
    switch (code) {
        case -2: return "could not compute the spectrogram";
        case -3: return "could not detect the language";
        case -4: return "too many decoders requested";
        case -5: return "the window is longer than the model's context";
        case -6: return "could not encode the audio";
        case -7: return "could not allocate the decoder cache";
        case -8:
        case -9: return "could not decode the audio";
        case kNoStateCode: return "could not create a decoding state";
        default: return "whisper failed with code " + std::to_string(code);
    }
}

std::string join_segment_texts(const std::vector<const char*>& texts) {
    std::string joined;
    bool first = true;
    for (const char* t : texts) {
        if (t == nullptr) continue;
        const std::string_view s(t);
        // A segment with broken UTF-8 is dropped alone; the others still reach the result.
        if (!tolvi::unicode::is_valid_utf8(s)) continue;
        if (!first) joined.push_back(' ');
        joined.append(s);
        first = false;
    }
    return std::string(tolvi::unicode::trim(joined));
}

bool is_prompt_echo(std::string_view text) {
    std::string untagged;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find('[', at);
        // Each piece runs from just after one '[' to just before the next, and loses everything up
        // to its first ']'. "[music] Mark, Luke, John" leaves three prompt words and counts as an
        // echo; "John 3 16" does not, since the numbers are not in the prompt.
        std::string_view piece = text.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at);
        const std::size_t close = piece.find(']');
        // A '[' that is never closed removes only the bracket itself; the text after it is still
        // judged.
        if (close != std::string_view::npos) piece.remove_prefix(close + 1);
        untagged.append(piece);
        if (open == std::string_view::npos) break;
        at = open + 1;
    }
    const auto words = words_of(untagged);
    if (words.size() < 3) return false;
    const auto& prompt = prompt_words();
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return prompt.count(w) != 0; });
}

Result<Transcription> transcribe_segment(WhisperDecoder& decoder, std::span<const float> samples, bool partial,
                                         listen::Clock& clock) {
    const whisper_full_params params = whisper_decode_params(samples.size(), partial);
    // Taken before the injected delay, so that a slowed run reports the delay in its time.
    const listen::Clock::time_point started = clock.now();

    const SttFault fault = parse_stt_fault(std::getenv(kSttFaultVariable));
    // An injected failure comes before the test for empty input, so it shows whatever the samples
    // are.
    if (fault.kind == SttFault::Kind::Fail) return Err{std::string(whisper_text::kTestFault)};
    if (fault.kind == SttFault::Kind::Slow) clock.sleep_for(saturating_ms(fault.slow_ms));

    if (samples.empty()) return Err{std::string(whisper_text::kModelError) + std::string(whisper_text::kEmptyInput)};
    const int rc = decoder.full(params, samples);
    if (rc != 0) return Err{std::string(whisper_text::kModelError) + whisper_error_text(rc)};
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();

    std::vector<const char*> texts;
    const int n = decoder.n_segments();
    for (int i = 0; i < n; ++i) texts.push_back(decoder.segment_text(i));
    Transcription t;
    t.text = join_segment_texts(texts);
    // A clock that stepped back would give a negative time, which would become a huge unsigned
    // number; it is reported as 0.
    t.ms = took > 0 ? static_cast<std::uint64_t>(took) : 0;
    // An echo is a success with empty text, not an error, so the caller can still finish the
    // segment.
    if (is_prompt_echo(t.text)) t.text.clear();
    return t;
}

}  // namespace kelvara::whisper
