/*
 * Drives capture runs and their audio callback against a fake host, with no sound hardware and no
 * real waiting. A run picks a device, builds and starts a stream, then loops until the shared
 * listen state tells it to stop; a manual clock turns each sleep into a step in which a test
 * delivers a block or stops the run. Blocks become 16 kHz mono samples in that state, whose
 * buffer, level and counter are read back, while status lines arrive as host events. The recording
 * test must start its session before the run, then finish it and wait for the writers before
 * reading the file.
 */
#include "lib/audio/capture.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "audio_test_support.hpp"
#include "lib/audio/audio_commands.hpp"
#include "lib/audio/fake_audio_host.hpp"
#include "lib/audio/resample.hpp"
#include "lib/session/recorder.hpp"
#include "lib/session/session_files.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::AudioFixtures;

// Keeps the order in which the lines were sent and drops other events, so comparing the whole
// vector also catches an extra line.
std::vector<std::string> statuses(testing::TestHost& host) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : host.events()) {
        if (name == "listen-status") out.push_back(payload.get<std::string>());
    }
    return out;
}

std::string no_sound(const std::string& device) {
    return "No sound from " + device +
           ". Allow Kelvara in System Settings > Privacy & Security > Microphone, then press Listen again.";
}

// The default of one channel at 16 kHz matches what the buffer holds, so a block of 1600 samples
// lasts 100 ms and adds 1600 to the counter. Tests set an error field or clear has_input_config on
// the result to make one step fail.
FakeAudioHost::Device mic(std::string name, InputConfig cfg = {1, 16000, SampleFormat::F32}) {
    FakeAudioHost::Device d;
    d.name = std::move(name);
    d.config = cfg;
    return d;
}

// Runs one capture run on this thread in virtual time: every 100 ms cycle
// calls `each_cycle(cycle)`; the run ends after `cycles` cycles.
struct VirtualRun {
    std::shared_ptr<listen::ListenState> state = listen::new_listen_state();
    listen::ManualClock clock;
    testing::TestHost host;
    std::uint64_t generation = 0;
    int cycle = 0;

    void run(FakeAudioHost& audio, std::optional<std::string> device, int cycles,
             std::function<void(int)> each_cycle = nullptr) {
        state->running = true;
        // fetch_add returns the old value, so adding 1 gives the generation now stored, which the
        // run takes as its own.
        generation = state->generation.fetch_add(1) + 1;
        // The clock calls this in place of waiting, on the thread that runs capture_thread, so the
        // tests' variables need no locking. The callback therefore acts during the sleep, after
        // the loop's check for that cycle.
        clock.on_sleep([&, cycles, each_cycle](listen::Clock::duration) {
            ++cycle;
            if (each_cycle) each_cycle(cycle);
            // Moving the generation on makes this run out of date, and it ends at its next check
            // although the running flag stays true.
            if (cycle >= cycles) state->generation.fetch_add(1);  // a stop
        });
        capture_thread(host, audio, std::move(device), state, generation, clock);
    }
};

TEST(AudioCapture, FailedStepsSendTheirLineAndEndTheRun) {
    struct Case {
        const char* what;
        std::function<void(FakeAudioHost&)> setup;
        std::optional<std::string> device;
        std::string line;
        // Streams built before the failure. Just the row whose start fails gets that far, and the
        // stream it built must still be released.
        int built;
    };
    // An error wins over the data around it: the unreadable list does contain the named device. A
    // name must match exactly and belong to an input, with no retreat to the default, while an
    // empty name, as in the last row, means the default.
    const std::vector<Case> cases = {
        {"no devices at all", [](FakeAudioHost&) {}, std::nullopt, "No input device found.", 0},
        {"device list unreadable",
         [](FakeAudioHost& h) {
             h.device_list = {mic("Mic")};
             h.list_error = "enumeration failed";
         },
         std::string("Mic"), "No input device found.", 0},
        {"named device absent, no fallback to the default",
         [](FakeAudioHost& h) {
             h.device_list = {mic("Built-in")};
             h.default_device = 0;
         },
         std::string("USB Mic"), "No input device found.", 0},
        {"name compared byte for byte",
         [](FakeAudioHost& h) {
             h.device_list = {mic("usb mic")};
             h.default_device = 0;
         },
         std::string("USB mic"), "No input device found.", 0},
        {"named device without an input configuration is skipped",
         [](FakeAudioHost& h) {
             auto out = mic("Speakers");
             out.has_input_config = false;
             h.device_list = {out};
         },
         std::string("Speakers"), "No input device found.", 0},
        {"default configuration unreadable",
         [](FakeAudioHost& h) {
             auto d = mic("Mic");
             d.config_error = "Invalid device";
             h.device_list = {d};
             h.default_device = 0;
         },
         std::nullopt, "Config error: Invalid device", 0},
        {"unsupported sample format",
         [](FakeAudioHost& h) {
             h.device_list = {mic("Mic", {2, 48000, SampleFormat::Other})};
             h.default_device = 0;
         },
         std::nullopt, "Unsupported sample format.", 0},
        {"stream cannot be built",
         [](FakeAudioHost& h) {
             auto d = mic("Mic");
             d.build_error = "Device unavailable";
             h.device_list = {d};
             h.default_device = 0;
         },
         std::nullopt, "Capture error: Device unavailable", 0},
        {"stream cannot be started",
         [](FakeAudioHost& h) {
             auto d = mic("Mic");
             d.start_error = "busy";
             h.device_list = {d};
             h.default_device = 0;
         },
         std::string(""), "Could not start capture.", 1},
    };
    for (const auto& c : cases) {
        FakeAudioHost audio;
        c.setup(audio);
        VirtualRun r;
        r.run(audio, c.device, 5);
        // Compares the whole list, so a capture announcement sent before the failure would not
        // pass.
        EXPECT_EQ(statuses(r.host), std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(r.cycle, 0) << c.what << ": the thread ended before its loop";
        EXPECT_TRUE(r.state->running.load()) << c.what << ": a failure leaves the run flag set";
        EXPECT_EQ(audio.counts().built, c.built) << c.what;
        EXPECT_EQ(audio.counts().released, c.built) << c.what;
    }
}

TEST(AudioCapture, ChoosesTheNamedOrTheDefaultDeviceAndNamesIt) {
    struct Case {
        const char* what;
        std::optional<std::string> device;
        std::size_t chosen;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"absent name takes the default", std::nullopt, 1, "Capturing from Built-in"},
        {"empty name takes the default", std::string(""), 1, "Capturing from Built-in"},
        {"the first input of that name", std::string("USB Mic"), 2, "Capturing from USB Mic"},
    };
    for (const auto& c : cases) {
        FakeAudioHost audio;
        auto output = mic("USB Mic");
        output.has_input_config = false;
        // Index 0 has the wanted name but no input, so the search passes on to index 2 and stops
        // there, leaving the duplicate at 3. The default is index 1.
        audio.device_list = {output, mic("Built-in"), mic("USB Mic"), mic("USB Mic")};
        audio.default_device = 1;
        VirtualRun r;
        r.run(audio, c.device, 2);
        EXPECT_EQ(audio.counts().last_device, c.chosen) << c.what;
        ASSERT_FALSE(statuses(r.host).empty()) << c.what;
        EXPECT_EQ(statuses(r.host).front(), c.line) << c.what;
    }

    FakeAudioHost audio;
    FakeAudioHost::Device nameless = mic("x");
    nameless.name.reset();
    audio.device_list = {nameless};
    audio.default_device = 0;
    VirtualRun r;
    r.run(audio, std::nullopt, 2);
    EXPECT_EQ(statuses(r.host).front(), "Capturing from input");
    EXPECT_EQ(list_audio_inputs(audio), std::vector<std::string>{}) << "a nameless device is not listed";
}

TEST(AudioCapture, RunEndsAtTheFirstCheckAfterAStopOrANewRun) {
    // Each pass changes one condition: a higher generation with the running flag still true, or
    // the flag cleared with the generation unchanged. Either has to end the run by itself.
    for (bool by_new_run : {false, true}) {
        FakeAudioHost audio;
        audio.device_list = {mic("Mic")};
        audio.default_device = 0;
        VirtualRun r;
        r.state->running = true;
        r.generation = r.state->generation.fetch_add(1) + 1;
        r.clock.on_sleep([&](listen::Clock::duration) {
            if (++r.cycle == 7) {
                if (by_new_run) {
                    r.state->generation.fetch_add(1);  // stop and start again: still running
                } else {
                    r.state->running = false;
                }
            }
        });
        capture_thread(r.host, audio, std::nullopt, r.state, r.generation, r.clock);
        // Still 7 means the run did not sleep again after the change.
        EXPECT_EQ(r.cycle, 7);
        EXPECT_EQ(audio.counts().released, 1);
        EXPECT_FALSE(audio.deliver(RawBlock(std::span<const float>()))) << "no callback after the release";
    }
}

TEST(AudioCapture, NoSoundWarningOnceAfterThreeWholeSeconds) {
    FakeAudioHost audio;
    audio.device_list = {mic("Mic", {2, 48000, SampleFormat::F32})};
    audio.default_device = 0;
    VirtualRun r;
    int warned_at = -1;
    const std::vector<float> zeros(4800 * 2, 0.0f);  // 100 ms of stereo silence
    r.run(audio, std::nullopt, 80, [&](int cycle) {
        audio.deliver(RawBlock(std::span<const float>(zeros)));
        // The first line is the capture announcement, so a second one is the warning.
        if (warned_at < 0 && statuses(r.host).size() == 2) warned_at = cycle;
    });
    const auto lines = statuses(r.host);
    ASSERT_EQ(lines.size(), 2u) << "one warning in 8 s";
    EXPECT_EQ(lines[1], no_sound("Mic"));
    // Checked before each sleep: the 31st check is the first at 3.0 s.
    EXPECT_EQ(warned_at, 31);
    EXPECT_EQ(r.state->input_level.get(), 0.0f);
    // 4800 frames at 48 kHz become 1600 samples at 16 kHz, and silence is counted like sound: 80
    // blocks make 128,000.
    EXPECT_EQ(r.state->received.load(), 80u * 1600);
}

TEST(AudioCapture, SoundBeforeThreeSecondsMeansNoWarning) {
    struct Case {
        const char* what;
        float value;
    };
    // Both values count as sound. A loudness threshold would miss 1e-30, and a greater-than
    // comparison is false for NaN.
    for (const Case& c : std::vector<Case>{{"a tiny value", 1e-30f}, {"NaN", std::nanf("")}}) {
        FakeAudioHost audio;
        audio.device_list = {mic("Mic")};
        audio.default_device = 0;
        VirtualRun r;
        std::vector<float> block(1600, 0.0f);
        r.run(audio, std::nullopt, 60, [&](int cycle) {
            // Rewritten in each cycle, so the value is gone again from block 30 on. The run lasts
            // 6 s, twice the time the warning takes.
            block[77] = cycle == 29 ? c.value : 0.0f;  // sound at 2.9 s only
            audio.deliver(RawBlock(std::span<const float>(block)));
        });
        EXPECT_EQ(statuses(r.host).size(), 1u) << c.what;
    }
}

TEST(AudioCapture, StreamErrorsAreIgnored) {
    FakeAudioHost audio;
    audio.device_list = {mic("Mic")};
    audio.default_device = 0;
    VirtualRun r;
    const std::vector<float> block(1600, 0.25f);
    r.run(audio, std::nullopt, 10, [&](int) {
        EXPECT_TRUE(audio.report_stream_error("overflow"));
        audio.deliver(RawBlock(std::span<const float>(block)));
    });
    EXPECT_EQ(statuses(r.host), std::vector<std::string>{"Capturing from Mic"});
    EXPECT_EQ(r.state->received.load(), 16000u);
}

TEST(AudioCapture, OnAudioBlockStoresLevelAppendsAndCounts) {
    auto state = listen::new_listen_state();
    CaptureContext ctx{std::make_shared<std::atomic<bool>>(false), state, 2, 48000};
    // 480 stereo frames: left a constant 0.5, right silent.
    std::vector<float> block(960, 0.0f);
    for (std::size_t i = 0; i < block.size(); i += 2) block[i] = 0.5f;
    // 480 frames at 48 kHz are 10 ms, or 160 samples at 16 kHz. Averaging the two channels would
    // store 0.25 instead of 0.5.
    on_audio_block(block, ctx);
    EXPECT_TRUE(ctx.got_sound->load());
    EXPECT_EQ(state->received.load(), 160u);
    EXPECT_FLOAT_EQ(state->input_level.get(), 0.5f) << "full level, not halved";
    EXPECT_EQ(state->samples.lock()->to_vector(), std::vector<float>(160, 0.5f));

    // Sixty-one seconds of 1,024-frame blocks at 44.1 kHz: 371 samples each.
    CaptureContext ctx44{std::make_shared<std::atomic<bool>>(false), state, 2, 44100};
    std::vector<float> b44(2048, 0.125f);
    // Integer division: 2,690,100 / 1024 gives 2627 whole blocks. 1024 frames come to about 371.5
    // samples, cut to 371, so the counter ends at 160 + 371 * 2627 = 974,777. It counts everything
    // received, while the buffer is held at its capacity.
    const int blocks = 61 * 44100 / 1024;
    for (int i = 0; i < blocks; ++i) on_audio_block(b44, ctx44);
    EXPECT_EQ(state->received.load(), 160u + 371u * static_cast<unsigned>(blocks));
    EXPECT_EQ(state->samples.lock()->size(), listen::kBufferSamples);
}

TEST(AudioCapture, RawFormatsAreConvertedBeforeTheMix) {
    auto state = listen::new_listen_state();
    CaptureContext ctx{std::make_shared<std::atomic<bool>>(false), state, 1, 16000};
    // Signed samples are scaled by 32768, so 16384 is 0.5. Unsigned ones have their midpoint at
    // 32768: 0 becomes -1, and 49152 lies 16384 above the midpoint, again 0.5. Mono at 16 kHz
    // keeps mixing and resampling out of the result.
    const std::vector<std::int16_t> i16 = {-32768, 16384};
    const std::vector<std::uint16_t> u16 = {0, 49152};
    on_raw_block(RawBlock(std::span<const std::int16_t>(i16)), ctx);
    on_raw_block(RawBlock(std::span<const std::uint16_t>(u16)), ctx);
    EXPECT_EQ(state->samples.lock()->to_vector(), (std::vector<float>{-1.0f, 0.5f, -1.0f, 0.5f}));
}

// End to end through the fake host: a speech fixture played in its device
// format and block size, into the buffer and a session recording.
TEST(AudioCapture, SpeechFixturesReachTheBufferAndTheRecording) {
    struct Case {
        const char* fixture;
        SampleFormat format;
        std::size_t block_frames;
    };
    const std::vector<Case> cases = {
        {"st48_s16", SampleFormat::I16, 480},
        {"st48_s16", SampleFormat::U16, 1024},
        {"st44_f32", SampleFormat::F32, 1024},
        {"six8k_s16", SampleFormat::I16, 100},
    };
    const auto& fx = AudioFixtures::get();
    for (const auto& c : cases) {
        const auto wav = testing::read_wav(fx.path(c.fixture));
        const auto ref = testing::read_wav(fx.sox_reference(c.fixture)).samples;
        FakeAudioHost audio;
        // Channels and rate come from the fixture and the sample format from the row, so one file
        // can be played as I16 and as U16.
        audio.device_list = {mic("Mic", {wav.channels, wav.rate, c.format})};
        audio.default_device = 0;

        testing::TempDir tmp;
        const fs::path sessions = tmp.path() / "sessions";
        fs::create_directories(sessions);
        VirtualRun r;
        auto folder = session::start_recording(sessions, "speech", r.state->received.load(), std::nullopt);
        ASSERT_TRUE(folder.ok()) << folder.error();

        // The whole file is played in the first cycles, one block after another.
        const std::size_t step = c.block_frames * wav.channels;
        std::vector<std::vector<float>> expected_blocks;
        std::size_t at = 0;
        r.run(audio, std::nullopt, 200, [&](int) {
            // Positions count interleaved samples, not frames, so a step covers block_frames in
            // every channel. 50 blocks a cycle over 200 cycles leave room for 10,000 blocks.
            for (int k = 0; k < 50 && at < wav.samples.size(); ++k, at += step) {
                const std::size_t len = std::min(step, wav.samples.size() - at);
                if (c.format == SampleFormat::F32) {
                    audio.deliver(RawBlock(std::span<const float>(wav.samples.data() + at, len)));
                } else if (c.format == SampleFormat::I16) {
                    audio.deliver(RawBlock(std::span<const std::int16_t>(wav.raw16.data() + at, len)));
                } else {
                    std::vector<std::uint16_t> u(len);
                    // The sum is done in int, so it cannot overflow: -32768 becomes 0 and 32767
                    // becomes 65535.
                    for (std::size_t i = 0; i < len; ++i) u[i] = static_cast<std::uint16_t>(wav.raw16[at + i] + 32768);
                    audio.deliver(RawBlock(std::span<const std::uint16_t>(u)));
                }
                expected_blocks.push_back({});  // one per delivered block, filled below
            }
        });
        ASSERT_TRUE(session::finish_recording(std::nullopt).has_value());
        // The writer thread is joined before its folder is read and removed,
        // so none is left running when the test process ends.
        ASSERT_TRUE(session::wait_for_session_writers(10s));

        // Split the buffer back into the per-block results to hold it against sox.
        const auto buffer = r.state->samples.lock()->to_vector();
        const float ratio = 16000.0f / static_cast<float>(wav.rate);
        std::size_t pos = 0;
        const std::size_t frames = wav.samples.size() / wav.channels;
        for (std::size_t k = 0; k < expected_blocks.size(); ++k) {
            const std::size_t f = std::min(c.block_frames, frames - k * c.block_frames);
            // Has to cut as the capture code does, block by block: 1024 frames at 48 kHz give
            // 341.33, so 341. Rounding the total once would drift away from the buffer's layout.
            const auto n = static_cast<std::size_t>(static_cast<float>(f) * ratio);
            ASSERT_LE(pos + n, buffer.size()) << c.fixture;
            expected_blocks[k].assign(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
        }
        // A sample left over would mean that the split does not match the blocks.
        EXPECT_EQ(pos, buffer.size()) << c.fixture;
        EXPECT_EQ(r.state->received.load(), buffer.size()) << c.fixture;
        const double err = testing::relative_error_against_reference(expected_blocks, c.block_frames, wav.rate, ref);
        EXPECT_LT(err, 0.15) << c.fixture;
        EXPECT_EQ(statuses(r.host), std::vector<std::string>{"Capturing from Mic"}) << c.fixture;

        // The recording holds exactly what the buffer got, as 16-bit PCM.
        const auto info = testing::python_wave_info(folder.value() / "audio.wav");
        ASSERT_TRUE(info.has_value()) << c.fixture;
        EXPECT_EQ(info->rate, 16000);
        EXPECT_EQ(info->channels, 1);
        EXPECT_EQ(info->width, 2);
        EXPECT_EQ(static_cast<std::size_t>(info->frames), buffer.size()) << c.fixture;
        const auto rec = testing::read_wav(folder.value() / "audio.wav");
        ASSERT_EQ(rec.raw16.size(), buffer.size());
        for (std::size_t i = 0; i < buffer.size(); i += 997) {
            // A tolerance of 0 demands equality. Scaling truncates toward zero, so 0.5 becomes
            // 16383 and not 16384, and values outside -1 to 1 are clamped first.
            EXPECT_NEAR(rec.raw16[i], std::trunc(std::clamp(buffer[i], -1.0f, 1.0f) * 32767.0f), 0.0) << i;
        }
    }
}

TEST(AudioCommands, ListAudioInputsAnswersInputNamesInHostOrder) {
    FakeAudioHost audio;
    auto out = mic("Speakers");
    out.has_input_config = false;
    FakeAudioHost::Device nameless = mic("");
    nameless.name.reset();
    audio.device_list = {mic("USB Mic"), out, nameless, mic("Built-in")};
    EXPECT_EQ(list_audio_inputs(audio), (std::vector<std::string>{"USB Mic", "Built-in"}));
    // The devices are still in the list, yet an enumeration error yields an empty answer instead
    // of a partial one.
    audio.list_error = "no enumeration";
    EXPECT_TRUE(list_audio_inputs(audio).empty());
}

}  // namespace
}  // namespace kelvara::audio
