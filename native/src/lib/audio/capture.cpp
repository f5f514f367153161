/*
 * Carries one listening run from the choice of a device to the release of its stream.
 * capture_thread picks the device, reads its configuration, builds and starts the stream, then
 * polls until its run is no longer current; a step that fails ends it with a status line.
 * Meanwhile the stream's callback enters at on_raw_block, which brings samples to float, and
 * on_audio_block mixes, resamples and stores them. Both sides share the got_sound flag, by which
 * the polling loop tells a silent input from a working one.
 */
#include "lib/audio/capture.hpp"

#include <atomic>
#include <string>
#include <type_traits>
#include <variant>

#include "lib/audio/resample.hpp"
#include "lib/build_info.hpp"
#include "lib/listen/events.hpp"
#include "lib/log.hpp"
#include "lib/session/recorder.hpp"
#include "lib/terminal.hpp"

namespace kelvara::audio {

void on_audio_block(std::span<const float> block, CaptureContext& ctx) {
    // Blocks are scanned only until the first non-zero sample of the run. Relaxed order is enough,
    // as the flag guards no other data.
    if (!ctx.got_sound->load(std::memory_order_relaxed)) {
        for (float v : block) {
            if (v != 0.0f) {  // NaN counts as sound
                ctx.got_sound->store(true, std::memory_order_relaxed);
                break;
            }
        }
    }
    // Mixing first leaves a single channel to resample. The level is then taken from the same
    // samples that are stored and recorded.
    const std::vector<float> mono = downmix_to_mono(block, ctx.channels);
    const std::vector<float> out = resample_to_16k(mono, ctx.rate);
    const float level = rms(out);

    ctx.state->input_level.set(level);
    // Never while the level lock is held: the two locks are taken one after the other.
    listen::append_samples(*ctx.state, out);
    session::record_audio(out);
}

void on_raw_block(const RawBlock& block, CaptureContext& ctx) {
    std::visit(
        [&](const auto& span) {
            using T = typename std::decay_t<decltype(span)>::element_type;
            // element_type keeps the span's const, so a comparison with plain float would never
            // match.
            if constexpr (std::is_same_v<T, const float>) {
                on_audio_block(span, ctx);
            } else if constexpr (std::is_same_v<T, const std::int16_t>) {
                on_audio_block(i16_to_float(span), ctx);
            } else {
                on_audio_block(u16_to_float(span), ctx);
            }
        },
        block);
}

namespace {

std::optional<AudioDevice> choose_device(AudioHost& audio, const std::optional<std::string>& wanted) {
    if (wanted && !wanted->empty()) {
        auto list = audio.devices();
        if (!list) return std::nullopt;
        for (const AudioDevice& d : list.value()) {
            // The match is exact, and of several inputs with the same name the first in the host's
            // order wins.
            if (d.has_input_config && d.name && *d.name == *wanted) return d;
        }
        return std::nullopt;  // no fallback to the default input
    }
    return audio.default_input();
}

void status(HostServices& host, std::string_view text) { listen::emit_listen_status(host, text); }

void failed(HostServices& host, const std::string& text) {
    status(host, text);
    write_log(LogLevel::Warn, "capture: " + text);
}

}  // namespace

void capture_thread(HostServices& host, AudioHost& audio, std::optional<std::string> device,
                    std::shared_ptr<listen::ListenState> state, std::uint64_t generation, listen::Clock& clock) {
    using namespace capture_text;

    const std::optional<AudioDevice> chosen = choose_device(audio, device);
    if (!chosen) return failed(host, std::string(kNoDevice));
    const std::string display = chosen->name ? *chosen->name : std::string(kUnnamedDevice);

    auto config = audio.default_input_config(*chosen);
    if (!config) return failed(host, std::string(kConfigError) + config.error());
    const InputConfig cfg = config.value();
    if (cfg.format == SampleFormat::Other) return failed(host, std::string(kUnsupportedFormat));

    auto ctx = std::make_shared<CaptureContext>();
    ctx->got_sound = std::make_shared<std::atomic<bool>>(false);
    ctx->state = state;
    ctx->channels = cfg.channels;
    ctx->rate = cfg.sample_rate;
    const std::shared_ptr<std::atomic<bool>> got_sound = ctx->got_sound;

    // The callback owns a share of the context, so the context lasts as long as the stream can
    // call it.
    auto built = audio.build_input_stream(
        *chosen, cfg, [ctx](const RawBlock& block) { on_raw_block(block, *ctx); },
        [](const std::string&) { /* stream errors are ignored; capture goes on */ });
    if (!built) return failed(host, std::string(kCaptureError) + built.error());
    std::unique_ptr<AudioStream> stream = std::move(built).value();

    // The page gets a fixed text and the library's reason goes to the log only. Returning destroys
    // the stream that was built.
    if (auto started = stream->start(); !started) {
        write_log(LogLevel::Warn, "capture: could not start the stream: " + started.error());
        return status(host, kCouldNotStart);
    }

    status(host, std::string(kCapturingFrom) + display);
    // Taken after the start, so time spent opening the device does not count towards the silence
    // limit.
    const listen::Clock::time_point since = clock.now();
    bool warned = false;
    while (listen::run_is_current(*state, generation)) {
        // With a 100 ms cycle and a 3 s limit, the warning comes after about 30 silent cycles, at
        // most once per run. Sound that arrives earlier rules it out for good, since the flag is
        // never cleared.
        if (!warned && !got_sound->load(std::memory_order_relaxed) && clock.now() - since >= kNoSoundWarnAfter) {
            status(host, std::string(kNoSoundHead) + display + std::string(kNoSoundTail));
            warned = true;
        }
        clock.sleep_for(kCaptureCycle);
    }
    stream.reset();  // stops and releases: no callback of this run runs after this
}

std::vector<std::string> list_audio_inputs(AudioHost& audio) {
    auto list = audio.devices();
    std::vector<std::string> names;
    if (!list) return names;
    for (const AudioDevice& d : list.value()) {
        if (d.has_input_config && d.name) names.push_back(*d.name);
    }
    // The sound libraries' own complaints went to the log; one plain line
    // for whoever started the program from a terminal.
    static std::atomic<bool> said{false};
    // The exchange stands last so that the one chance to print is used up only when the line is
    // really printed. A list that could not be read has returned above and prints nothing.
    if (names.empty() && library_output_routed() && !said.exchange(true)) {
        terminal_line(std::string(kProductName) + ": no audio input found (no microphone or sound card); listening needs one.");
    }
    return names;
}

}  // namespace kelvara::audio
