/*
 * Runs the recognizer for one listening run: whisper_loop makes a decoder from the loaded model
 * and hands it to a Loop, which cycles until the run is stopped or replaced. Each cycle measures a
 * level, steps the segmenter and, when that yields a window, copies the samples and transcribes
 * them on the same thread. The sample buffer is locked only while measuring and copying, not
 * during the decode. The run's generation number is checked before each cycle and again after each
 * decode, so a late result cannot enter a newer run.
 */
#include "lib/whisper/whisper_loop.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "lib/listen/events.hpp"
#include "lib/log.hpp"
#include "lib/sample_rate.hpp"
#include "lib/session/recorder.hpp"

namespace kelvara::whisper {

namespace {

using std::chrono::milliseconds;

struct Level {
    float rms = 0.0f;
    std::uint64_t now = 0;
};

// The newest half second's RMS and the received count, read together; none
// while the buffer holds less than a second.
std::optional<Level> measure(listen::ListenState& state) {
    auto buf = state.samples.lock();
    if (buf->size() < kLevelMinBuffered) return std::nullopt;
    float sum = 0.0f;
    // The subtraction cannot wrap, since at least a second is buffered and the window is half of
    // that. The window may come in two pieces, so both are summed.
    const auto [older, newer] = buf->pieces(buf->size() - kLevelWindow, buf->size());
    for (float v : older) sum += v * v;
    for (float v : newer) sum += v * v;
    const float mean = sum / static_cast<float>(kLevelWindow);
    return Level{std::sqrt(mean), state.received.load()};
}

class Loop {
public:
    Loop(HostServices& host, std::shared_ptr<listen::ListenState> state, SegmenterConfig config, std::uint64_t generation,
         WhisperLoopDeps deps, std::unique_ptr<WhisperDecoder> decoder)
        : host_(host),
          state_(std::move(state)),
          g_(generation),
          deps_(std::move(deps)),
          clock_(deps_.clock != nullptr ? *deps_.clock : listen::steady_clock_seam()),
          decoder_(std::move(decoder)),
          seg_(config, state_->noise_floor.get()),
          alive_at_(clock_.now()),
          level_at_(alive_at_) {}

    void run() {
        while (state_->running.load()) {
            // A stop followed quickly by a new start leaves `running` true; only the changed
            // generation tells this thread that its run is over.
            if (state_->generation.load() != g_) break;
            try {
                cycle();
            } catch (...) {
                listen::emit_listen_status(host_, whisper_status::kRecovered);
            }
        }
    }

private:
    void cycle() {
        // Sleeping first also paces the retries: a cycle that throws further down cannot turn
        // run() into a busy loop.
        clock_.sleep_for(milliseconds(listen::kCycleMs));
        const std::optional<Level> level = measure(*state_);
        if (!level) return;

        const listen::Clock::time_point t = clock_.now();
        if (t - alive_at_ >= milliseconds(listen::kAliveEveryMs)) {
            // Set to the present time rather than advanced by one period, so a long decode is
            // followed by one heartbeat, not a burst of missed ones.
            alive_at_ = t;
            listen::emit_stt_alive(host_);
        }
        if (t - level_at_ > milliseconds(listen::kLevelAfterMs)) {
            level_at_ = t;
            listen::emit_level(host_, level->rms);
        }

        const SegmentDecision d = seg_.push_level(level->rms, level->now);
        // Stored after each step because a later Loop starts its segmenter from this value, and so
        // need not learn the room's noise again.
        state_->noise_floor.set(seg_.floor());
        if (d.kind == SegmentDecision::Kind::None) return;

        const bool partial = d.kind == SegmentDecision::Kind::Interim;
        // A copy, so the buffer is free for new samples while the decode runs. If the window has
        // already left the buffer the copy is empty, and transcribe_segment answers with an error.
        const std::vector<float> pcm = copy_segment(*state_, d.from, d.to);
        Result<Transcription> result = transcribe_segment(*decoder_, pcm, partial, clock_);

        // A result finished after the run ended (or a new one began) is dropped.
        if (!listen::run_is_current(*state_, g_)) return;
        const std::uint64_t received = state_->received.load();
        // The lag includes the decode, since the count is read after it. With 176,000 samples
        // received and a window ending at 160,000 it is 1 s.
        const float lag_s = static_cast<float>(received > d.to ? received - d.to : 0) / static_cast<float>(kSampleRate);

        if (!result.ok()) {
            write_log(LogLevel::Error, "whisper failed on samples " + std::to_string(d.from) + ".." +
                                           std::to_string(d.to) + ": " + result.error());
            listen::emit_stt_health(host_, listen::SttHealth{lag_s, 0, result.error()});
            return;
        }
        Transcription& tr = result.value();
        listen::emit_stt_health(host_, listen::SttHealth{lag_s, tr.ms, std::nullopt});
        if (partial) {
            // The id is the segment's start, not d.from, which moves forward once the segment
            // outgrows the interim window; so all its interim texts and the final one carry the
            // same id.
            if (!tr.text.empty()) listen::emit_transcript_partial(host_, listen::TranscriptPayload{tr.text, tr.ms, d.id});
            return;
        }
        if (!tr.text.empty()) {
            if (deps_.record) {
                // Recording comes before the transcript event, which moves the text away.
                deps_.record(d.to, tr.text);
            } else {
                session::record_transcript(d.to, tr.text);
            }
        }
        // Also when empty: the console closes the segment's interim line on it.
        listen::emit_transcript(host_, listen::TranscriptPayload{std::move(tr.text), tr.ms, d.id});
    }

    HostServices& host_;
    std::shared_ptr<listen::ListenState> state_;
    std::uint64_t g_;
    WhisperLoopDeps deps_;
    // Refers to the clock in deps_ or to the shared one. Members are initialised in declaration
    // order, so deps_ must stay above this, state_ above seg_, and clock_ above the two times.
    listen::Clock& clock_;
    std::unique_ptr<WhisperDecoder> decoder_;
    SpeechSegmenter seg_;
    listen::Clock::time_point alive_at_;
    listen::Clock::time_point level_at_;
};

}  // namespace

std::vector<float> copy_segment(listen::ListenState& state, std::uint64_t from, std::uint64_t to) {
    auto buf = state.samples.lock();
    const std::uint64_t received = state.received.load();
    const std::uint64_t len = buf->size();
    // The position of the oldest sample held. With 100,000 received and 60,000 buffered it is
    // 40,000, so [30000, 90000) becomes buffer indexes 0 to 50,000.
    const std::uint64_t base = received > len ? received - len : 0;
    const std::uint64_t first = std::max(from, base) - base;
    const std::uint64_t end_pos = std::min(received, to);
    const std::uint64_t last = end_pos > base ? end_pos - base : 0;
    // A window that has wholly left the buffer gives 0 for both ends and ends here.
    if (first >= last || last > len) return {};
    return buf->copy(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
}

void whisper_loop(HostServices& host, std::shared_ptr<listen::ListenState> state, SegmenterConfig config,
                  std::uint64_t generation, WhisperLoopDeps deps) {
    std::unique_ptr<WhisperDecoder> decoder;
    {
        // The lock lives only in this block: it is released before the loop starts, and before
        // `state`, which it refers to, is moved away.
        auto model = state->whisper_context.lock();
        if (*model) {
            try {
                decoder = deps.make_decoder ? deps.make_decoder(*model) : make_whisper_decoder(*model);
            } catch (...) {
                decoder = nullptr;
            }
        }
    }
    if (!decoder) {
        listen::emit_listen_status(host, whisper_status::kCouldNotStart);
        return;
    }
    Loop loop(host, std::move(state), config, generation, std::move(deps), std::move(decoder));
    loop.run();
}

}  // namespace kelvara::whisper
