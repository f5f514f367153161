/*
 * Runs one listening run against the streaming service, from connecting to the last transcript.
 * run() connects, hands the open socket to serve(), and after a failure or loss waits and tries
 * again until the run's generation is over. Inside a connection each cycle measures the level,
 * asks the SpeechGate whether to send, sends the new samples as 16-bit PCM or a keep-alive, then
 * drains the replies into partial and final transcripts. Audio is tracked by absolute sample
 * positions: state.received counts what has come in and send_pos_ marks how far the service has
 * been served. Both sending and reading happen on the one engine thread.
 */
#include "lib/deepgram/stream.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "lib/listen/events.hpp"
#include "lib/session/recorder.hpp"

namespace kelvara::deepgram {

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The read loop normally ends with one empty wait of this length, so it adds to the sleep at the
// start of a cycle.
constexpr milliseconds kReadWait{20};
constexpr seconds kRetryAfter{3};
constexpr seconds kReconnectAfter{1};
constexpr seconds kKeepAliveEvery{5};
constexpr seconds kNoReplyLimit{20};
// Half a second at 16 kHz.
constexpr std::size_t kLevelSamples = 8000;

// The RMS of the newest 8,000 buffered samples (all of them when fewer; 0 when none).
float cycle_level(listen::ListenState& state) {
    auto buf = state.samples.lock();
    const std::size_t n = std::min(buf->size(), kLevelSamples);
    if (n == 0) return 0.0f;
    double sum = 0.0;
    // The range can come back in two parts, so both must be summed. The sum is kept in double
    // because adding thousands of small squares in float would lose precision.
    const auto [older, newer] = buf->pieces(buf->size() - n, buf->size());
    for (float v : older) sum += static_cast<double>(v) * v;
    for (float v : newer) sum += static_cast<double>(v) * v;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

// The samples [from, to) still in the buffer, from the oldest held when
// `from` has already left it.
std::vector<float> buffered(listen::ListenState& state, std::uint64_t from, std::uint64_t to) {
    auto buf = state.samples.lock();
    const std::uint64_t received = state.received.load();
    const std::uint64_t length = buf->size();
    // Absolute position of the oldest sample held. With 100,000 received and 80,000 in the buffer
    // it is 20,000, so a request from 10,000 starts at 20,000, which is offset 0 in the buffer.
    // The comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t oldest = received > length ? received - length : 0;
    const std::uint64_t first = std::max(from, oldest);
    const std::uint64_t last = std::min(to, received);
    if (first >= last) return {};
    return buf->copy(static_cast<std::size_t>(first - oldest), static_cast<std::size_t>(last - oldest));
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

// Owned and used by a single thread, so its members need no lock; what it shares with others is
// reached through state_.
class Engine {
public:
    Engine(HostServices& host, std::shared_ptr<listen::ListenState> state, std::uint64_t generation, secrets::SecretText key,
           StreamDeps deps)
        : host_(host),
          state_(std::move(state)),
          g_(generation),
          key_(std::move(key)),
          deps_(std::move(deps)),
          clock_(deps_.clock != nullptr ? *deps_.clock : listen::steady_clock_seam()) {}

    void run() {
        // There is no limit on attempts. The generation is checked again after each wait, so a run
        // that ended during the wait does not connect again.
        while (current()) {
            auto connected = connect_deepgram(key_, deps_.endpoint, deps_.limits);
            if (!connected.ok()) {
                report_error(connected.error());
                listen::emit_listen_status(host_, retry_status(connected.error()));
                clock_.sleep_for(kRetryAfter);
                continue;
            }
            socket_ = std::move(connected).value();
            // None means the run is over; a string is the reason the connection was lost.
            const std::optional<std::string> lost = serve();
            if (!lost) {
                // Told to stop: say so to the service, and go without waiting.
                (void)socket_->send_text(kCloseStream);
                socket_->close();
                return;
            }
            report_error(*lost);
            listen::emit_listen_status(host_, lost_status(*lost));
            clock_.sleep_for(kReconnectAfter);
            socket_->close();
            socket_.reset();
        }
    }

private:
    bool current() const { return listen::run_is_current(*state_, g_); }

    void report_error(std::string_view error) {
        listen::emit_stt_health(host_, listen::SttHealth{0.0f, 0, error_text(redact_key(std::string(error), key_.reveal()))});
    }

    // One connection: cycles until the run ends (none) or the connection is
    // lost (the reason).
    std::optional<std::string> serve() {
        listen::emit_listen_status(host_, text::kOnline);
        // Sending starts at the present position: audio that came in while there was no connection
        // is not sent afterwards.
        const std::uint64_t w0 = state_->received.load();
        // A new gate starts out as speaking, so audio flows at once and the first pause needs a
        // full 10 s without speech. The shared noise floor seeds its threshold.
        gate_.emplace(w0, state_->noise_floor.get());
        send_pos_ = w0;
        // Final pieces of an utterance left open by the previous connection are dropped here.
        finals_.clear();
        last_partial_.clear();
        idle_reported_ = false;
        const listen::Clock::time_point now = clock_.now();
        // All timers restart together; an old reply_at_ would make the new connection count as
        // lost in its first cycle.
        alive_at_ = level_at_ = keepalive_at_ = reply_at_ = now;

        while (current()) {
            if (auto lost = cycle()) return lost;
        }
        return std::nullopt;
    }

    std::optional<std::string> cycle() {
        clock_.sleep_for(milliseconds(listen::kDeepgramCycleMs));
        listen::Clock::time_point now = clock_.now();
        if (now - alive_at_ >= milliseconds(listen::kAliveEveryMs)) {
            alive_at_ = now;
            listen::emit_stt_alive(host_);
        }
        if (now - level_at_ > milliseconds(listen::kLevelAfterMs)) {
            level_at_ = now;
            listen::emit_level(host_, state_->input_level.get());
        }

        // Read once, so that the gate, the range sent and send_pos_ agree. Samples arriving later
        // in the cycle wait for the next one.
        const std::uint64_t w = state_->received.load();
        const SpeechGate::Answer gate = gate_->update(cycle_level(*state_), w);
        switch (gate.kind) {
            case SpeechGate::Answer::Kind::Resume:
                send_pos_ = std::max(std::min(send_pos_, w), gate.resume_index);
                listen::emit_listen_status(host_, text::kOnline);
                break;
            case SpeechGate::Answer::Kind::Pause:
                (void)socket_->send_text(kFinalize);  // a failure shows at the next send or read
                // Finalize counts as traffic, so the first KeepAlive follows 5 s after the pause.
                keepalive_at_ = clock_.now();
                listen::emit_listen_status(host_, text::kPaused);
                break;
            case SpeechGate::Answer::Kind::Idle:
                // The gate keeps answering Idle while the silence lasts; the flag lets one event
                // out per connection.
                if (!idle_reported_) {
                    idle_reported_ = true;
                    host_.emit(event::kIdleStop, std::string(text::kIdle));
                }
                break;
            case SpeechGate::Answer::Kind::None:
            case SpeechGate::Answer::Kind::Quiet:
                break;
        }

        if (gate_->speaking()) {
            if (send_pos_ < w) {
                const std::vector<float> pcm = buffered(*state_, send_pos_, w);
                if (!pcm.empty()) {
                    if (auto sent = socket_->send_binary(pcm16_le(pcm)); !sent.ok()) return sent.error();
                }
                send_pos_ = w;
            }
        } else {
            // With no audio going out, no results are expected. Without this restart, a pause
            // longer than 20 s would be taken for a dead connection.
            reply_at_ = clock_.now();
            if (clock_.now() - keepalive_at_ >= kKeepAliveEvery) {
                keepalive_at_ = clock_.now();
                if (auto sent = socket_->send_text(kKeepAlive); !sent.ok()) return sent.error();
            }
            send_pos_ = w;
        }

        for (;;) {
            Incoming in = socket_->read(clock_, kReadWait);
            // Close only ends the draining. The socket is then marked closed, so the next cycle's
            // send or read fails and the loss is found there.
            if (in.kind == Incoming::Kind::Nothing || in.kind == Incoming::Kind::Close) break;
            if (in.kind == Incoming::Kind::Other) continue;
            if (in.kind == Incoming::Kind::Error) {
                report_error(in.text);
                // Moves the last reply an hour back, so the 20 s check below gives the connection
                // up in this same cycle.
                reply_at_ = clock_.now() - hours(1);
                break;
            }
            reply_at_ = clock_.now();
            handle(in.text);
        }

        now = clock_.now();
        if (now - reply_at_ > kNoReplyLimit) return std::string(text::kNoReply);
        return std::nullopt;
    }

    void handle(const std::string& message) {
        // Exceptions are switched off: malformed text yields a discarded value and is ignored.
        const auto j = nlohmann::json::parse(message, nullptr, false);
        if (j.is_discarded()) return;
        const bool utterance_end = j.is_object() && j.contains("type") && j["type"] == "UtteranceEnd";
        const std::optional<DeepgramResult> r = parse_deepgram_result(j);
        if (!r) {
            if (utterance_end) close_utterance();
            return;
        }
        const std::uint64_t received = state_->received.load();
        // Seconds of audio received but not yet sent: 8,000 samples behind gives 0.5.
        const float lag = received > send_pos_ ? static_cast<float>(received - send_pos_) / 16000.0f : 0.0f;
        listen::emit_stt_health(host_, listen::SttHealth{lag, 0, std::nullopt});

        // The partial shows the whole open utterance: finals "hello there" and a new transcript
        // "how are" give "hello there how are". It works on a copy, so interim text never enters
        // finals_ and the next result can replace it.
        std::vector<std::string> parts = finals_;
        if (!r->transcript.empty()) parts.push_back(r->transcript);
        const std::string open = join(parts);
        if (!open.empty() && open != last_partial_) {
            last_partial_ = open;
            listen::emit_transcript_partial(host_, listen::TranscriptPayload{open, 0, seg_});
        }
        // Stored only after the partial is built, or the text would appear in it twice. It must
        // also precede the close below, which sends finals_ alone.
        if (r->is_final && !r->transcript.empty()) finals_.push_back(r->transcript);
        if (r->speech_final) close_utterance();
    }

    // Reached through speech_final and through UtteranceEnd. When both arrive for one utterance,
    // the second finds finals_ empty and does nothing, so no transcript is repeated and no segment
    // number skipped.
    void close_utterance() {
        if (finals_.empty()) return;
        std::string text = join(finals_);
        if (deps_.record) {
            deps_.record(send_pos_, text);
        } else {
            session::record_transcript(send_pos_, text);
        }
        // Moves the text away, so recording has to come first. Partials and the final text of an
        // utterance carry the same seg_, which advances only afterwards.
        listen::emit_transcript(host_, listen::TranscriptPayload{std::move(text), 0, seg_});
        finals_.clear();
        seg_ += 1;
        last_partial_.clear();
    }

    // Held by reference: the host must outlive the thread, as must a clock passed in through the
    // deps.
    HostServices& host_;
    std::shared_ptr<listen::ListenState> state_;
    std::uint64_t g_;
    secrets::SecretText key_;
    StreamDeps deps_;
    // Bound from deps_, so it must stay declared after it; members are initialised in declaration
    // order.
    listen::Clock& clock_;
    std::unique_ptr<Socket> socket_;
    std::optional<SpeechGate> gate_;
    std::uint64_t send_pos_ = 0;
    std::vector<std::string> finals_;
    std::string last_partial_;
    std::uint64_t seg_ = 0;  // kept across connections
    bool idle_reported_ = false;
    listen::Clock::time_point alive_at_, level_at_, keepalive_at_, reply_at_;
};

}  // namespace

std::string error_text(std::string_view error) { return "Deepgram: " + std::string(error); }

std::string retry_status(std::string_view error) {
    // The escapes are the UTF-8 bytes of the ellipsis. The space after them also ends the last
    // escape, which would take in a hex digit placed there.
    return "Deepgram: " + std::string(error) + ". Retrying\xE2\x80\xA6 (or choose Nemotron in Settings)";
}

std::string lost_status(std::string_view reason) {
    return "Deepgram connection lost (" + std::string(reason) + "). Reconnecting\xE2\x80\xA6";
}

std::optional<DeepgramResult> parse_deepgram_result(const nlohmann::json& m) {
    if (!m.is_object()) return std::nullopt;
    const auto type = m.find("type");
    if (type == m.end() || !type->is_string() || *type != "Results") return std::nullopt;
    const auto channel = m.find("channel");
    if (channel == m.end() || !channel->is_object()) return std::nullopt;
    const auto alts = channel->find("alternatives");
    // The emptiness test must come before the [0] access, which does not check bounds on a const
    // array.
    if (alts == channel->end() || !alts->is_array() || alts->empty() || !(*alts)[0].is_object()) return std::nullopt;
    const auto transcript = (*alts)[0].find("transcript");
    if (transcript == (*alts)[0].end() || !transcript->is_string()) return std::nullopt;
    // A flag that is missing or not a boolean counts as false.
    auto flag = [&m](const char* name) {
        const auto it = m.find(name);
        return it != m.end() && it->is_boolean() && it->get<bool>();
    };
    return DeepgramResult{transcript->get<std::string>(), flag("is_final"), flag("speech_final")};
}

std::vector<std::uint8_t> pcm16_le(std::span<const float> samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        // Converting NaN or an out-of-range float to an integer is undefined:
        // both are settled before the conversion.
        const float v = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f) * 32767.0f;
        const auto s = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
        // The unsigned copy exposes the two's complement bits for splitting: -1.0 becomes -32767,
        // or 0x8001, sent as 01 80.
        const auto u = static_cast<std::uint16_t>(s);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

SpeechGate::Answer SpeechGate::update(float level, std::uint64_t w) {
    // The current level joins the window before the minimum is taken, so the window is never empty
    // below.
    window_.emplace_back(w, level);
    while (!window_.empty() && window_.front().first + kWindow < w) window_.pop_front();
    float floor = std::numeric_limits<float>::infinity();
    for (const auto& [index, l] : window_) {
        // NaN levels are skipped. If nothing else is left, the floor stays infinite and no level
        // passes as speech.
        if (!std::isnan(l)) floor = std::min(floor, l);
    }
    // For the first 30 s the given floor still counts, so speech right from the start cannot raise
    // the floor to its own level.
    if (w < start_ + kWindow) floor = std::min(floor, initial_floor_);
    floor_ = floor;

    // A floor of 0.002 needs a level above 0.006; a floor of 0.001 would give 0.003, so the
    // minimum of 0.0035 applies. A NaN level fails the comparison and counts as silence.
    if (level > std::max(3.0f * floor_, kMinSpeech)) {
        last_speech_ = w;
        if (speaking_) return Answer{};
        speaking_ = true;
        return Answer{Answer::Kind::Resume, w > kResumeBack ? w - kResumeBack : 0};
    }
    const std::uint64_t silence = w > last_speech_ ? w - last_speech_ : 0;
    if (silence >= kIdleAfter) return Answer{Answer::Kind::Idle, 0};
    // Clearing speaking_ makes Pause a single answer; later updates give Quiet until the silence
    // reaches five minutes or speech returns.
    if (silence >= kPauseAfter && speaking_) {
        speaking_ = false;
        return Answer{Answer::Kind::Pause, 0};
    }
    return Answer{speaking_ ? Answer::Kind::None : Answer::Kind::Quiet, 0};
}

void deepgram_stream_thread(HostServices& host, std::shared_ptr<listen::ListenState> state, std::uint64_t generation,
                            secrets::SecretText key, StreamDeps deps) {
    Engine engine(host, std::move(state), generation, std::move(key), std::move(deps));
    engine.run();
}

}  // namespace kelvara::deepgram
