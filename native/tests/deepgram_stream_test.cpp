// The Deepgram client against a fake streaming endpoint on 127.0.0.1 (TLS
// with a certificate only the test trusts), in virtual time: the request,
// the transcripts, the speech gate's pause and resume, keep-alives,
// reconnection, the key's refusals and the idle report; and the pure pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "deepgram_fake_server.hpp"
#include "lib/deepgram/stream.hpp"
#include "lib/listen/listen_state.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using deepgram::SpeechGate;
using Json = nlohmann::ordered_json;
using Gate = SpeechGate::Answer;
using GateKind = SpeechGate::Answer::Kind;

// Compared as a whole with the recorded request target, so a changed value or order of parameters
// fails the tests. The audio it announces is 16-bit mono at 16,000 samples a second, or 32,000
// bytes a second.
const std::string kQuery =
    "/v1/listen?model=nova-3&language=en&encoding=linear16&sample_rate=16000&channels=1&interim_results=true"
    "&endpointing=300&utterance_end_ms=1000&punctuate=true";

std::string results(const std::string& transcript, bool is_final, bool speech_final) {
    return Json{{"type", "Results"},
                {"channel", {{"alternatives", Json::array({{{"transcript", transcript}, {"confidence", 0.9}}})}}},
                {"is_final", is_final},
                {"speech_final", speech_final}}
        .dump();
}

// 0.1727876 is 2 pi x 440 / 16000, a 440 Hz tone. One second holds 440 whole periods, so the wrap
// at 16,000 leaves no jump and keeps the argument small enough for float. The RMS is 0.1 /
// sqrt(2), about 0.07.
float loud(std::uint64_t pos) { return 0.1f * std::sin(static_cast<float>(pos % 16000) * 0.1727876f); }
// Alternates between +0.001 and -0.001, so peak and RMS are both 0.001, below the lowest threshold
// of 0.0035 that the gate tests show.
float quiet(std::uint64_t pos) { return (pos % 2 == 0 ? 1.0f : -1.0f) * 0.001f; }

// Runs the engine on the test's own thread in virtual time. When the engine sleeps, the clock
// calls on_time(), which supplies the audio for the time passed, runs the actions that are due and
// ends the run at the stop time. The server works on its own thread in real time, so a test waits
// with server.wait() before it looks at what was recorded there.
class DeepgramRig {
public:
    DeepgramRig() : server(tmp.path()) {
        state->running = true;
        state->generation = 1;
        clock.on_sleep([this](listen::Clock::duration d) { on_time(d); });
    }

    void run(std::int64_t stop_ms, const std::string& key = "k3y-secret") {
        stop_ms_ = stop_ms;
        deepgram::StreamDeps deps;
        deps.clock = &clock;
        deps.endpoint = deepgram::Endpoint{"127.0.0.1", port.value_or(server.port()), server.ca_file()};
        deps.limits = limits;
        deps.record = [this](std::uint64_t pos, std::string text) { recorded.emplace_back(pos, std::move(text)); };
        start_ = clock.now();
        // Blocks until the engine sees that on_time() has cleared `running`, so the actions, the
        // sample source, the limits and the grace have to be set before run() is called.
        deepgram::deepgram_stream_thread(host, state, 1, secrets::SecretText(key), deps);
    }
    // Runs `fn` on the engine's thread once `ms` of virtual time have passed.
    void at(std::int64_t ms, std::function<void()> fn) { actions_.emplace_back(ms, std::move(fn)); }
    // Sends a message from the server (from an action); the client's reads
    // of this cycle wait for it in real time, however busy the machine is.
    void reply(std::size_t conn, const std::string& text) {
        server.send_text(conn, text);
        // on_time() puts the short grace back at the next sleep, so the long wait covers the reads
        // of this cycle alone.
        clock.set_real_grace(1s);
    }

    std::vector<Json> payloads(const std::string& name) {
        std::vector<Json> out;
        for (auto& [n, p] : host.events()) {
            if (n == name) out.push_back(p);
        }
        return out;
    }
    std::vector<std::string> texts(const std::string& name) {
        std::vector<std::string> out;
        for (auto& p : payloads(name)) out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
        return out;
    }
    // All samples that have arrived, as the test made them.
    std::vector<float> audio(std::uint64_t from, std::uint64_t to) const {
        std::vector<float> out;
        for (std::uint64_t i = from; i < to; ++i) out.push_back(sample(i));
        return out;
    }

    testing::TempDir tmp;
    testing::FakeDeepgram server;
    listen::ManualClock clock;
    std::shared_ptr<listen::ListenState> state = listen::new_listen_state();
    testing::TestHost host;
    std::function<float(std::uint64_t)> sample = loud;
    std::vector<std::pair<std::uint64_t, std::string>> recorded;
    std::vector<listen::Clock::duration> sleeps;
    listen::Clock::duration grace = 5ms;  // what a read waits in real time for nothing
    deepgram::ConnectLimits limits;
    std::optional<std::uint16_t> port;  // another server's port than `server`'s

private:
    void on_time(listen::Clock::duration d) {
        sleeps.push_back(d);
        clock.set_real_grace(grace);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start_).count();
        // 16 samples a millisecond at 16 kHz: 50 ms after the start the target is 800. Counting
        // from the start means that a long sleep is made up at once, 1 s bringing 16,000 samples,
        // and that nothing drifts.
        const auto target = static_cast<std::uint64_t>(ms) * 16;
        const std::uint64_t have = state->received.load();
        if (target > have) listen::append_samples(*state, audio(have, target));
        for (auto& [when, fn] : actions_) {
            if (fn && ms >= when) {
                auto f = std::move(fn);
                // Cleared before the call, so an action runs once although the list is walked at
                // every sleep. The loop holds references into the list, so an action must not
                // register another one with at().
                fn = nullptr;
                f();
            }
        }
        if (ms >= stop_ms_) state->running = false;
    }

    listen::Clock::time_point start_;
    std::int64_t stop_ms_ = 0;
    std::vector<std::pair<std::int64_t, std::function<void()>>> actions_;
};

std::string binary_of(const testing::FakeDeepgram::Conn& c, std::size_t* frames = nullptr) {
    std::string out;
    std::size_t n = 0;
    for (auto& f : c.frames) {
        if (!f.text) {
            out += f.data;
            ++n;
        }
    }
    if (frames != nullptr) *frames = n;
    return out;
}

TEST(DeepgramClient, OneUtteranceFromInterimsToOneTranscriptAndTheExactRequest) {
    DeepgramRig rig;
    // The repeated interim must not be shown again, and the metadata and the text that is no JSON
    // must pass without effect. The words arrive as final at 700 ms and the end of speech with an
    // empty text at 900 ms; the UtteranceEnd after it must not bring a second transcript.
    rig.at(500, [&] {
        rig.reply(0, results("in the", false, false));
        rig.reply(0, results("in the", false, false));
        rig.reply(0, R"({"type":"Metadata"})");
        rig.reply(0, "not json");
    });
    rig.at(700, [&] { rig.reply(0, results("in the beginning", true, false)); });
    rig.at(900, [&] { rig.reply(0, results("", false, true)); });
    rig.at(1000, [&] { rig.reply(0, R"({"type":"UtteranceEnd","last_word_end":1.2})"); });
    rig.run(1300);
    ASSERT_TRUE(rig.server.wait([](auto& c) { return c.size() == 1 && c[0].ended; }));
    const auto conn = rig.server.conns()[0];
    EXPECT_EQ(conn.target, kQuery);
    EXPECT_EQ(conn.authorization, "Token k3y-secret");

    EXPECT_EQ(rig.texts("transcript-partial"),
              (std::vector<std::string>{R"({"text":"in the","ms":0,"seg":0})",
                                        R"({"text":"in the beginning","ms":0,"seg":0})"}));
    EXPECT_EQ(rig.payloads("transcript"), (std::vector<Json>{Json{{"text", "in the beginning"}, {"ms", 0}, {"seg", 0}}}));
    ASSERT_EQ(rig.recorded.size(), 1u);
    EXPECT_EQ(rig.recorded[0].second, "in the beginning");
    EXPECT_GT(rig.recorded[0].first, 0u);
    EXPECT_EQ(rig.texts("listen-status"), (std::vector<std::string>{"Listening with Deepgram (online)."}));
    // One health report per result, none for the other messages.
    EXPECT_EQ(rig.payloads("stt-health").size(), 4u);

    // Stop says CloseStream last; the audio is every sample in PCM16LE, one
    // frame per cycle.
    ASSERT_FALSE(conn.frames.empty());
    EXPECT_TRUE(conn.frames.back().text);
    EXPECT_EQ(conn.frames.back().data, R"({"type":"CloseStream"})");
    std::size_t frames = 0;
    const std::string bytes = binary_of(conn, &frames);
    const std::uint64_t n = bytes.size() / 2;
    // Up to 1,600 samples, 100 ms of audio, may have arrived at the end without being sent. What
    // was sent has to match from the first sample on, with none missing or doubled.
    EXPECT_GE(n, rig.state->received.load() - 1600);
    const auto want = deepgram::pcm16_le(rig.audio(0, n));
    EXPECT_EQ(bytes, std::string(want.begin(), want.end()));
    // One frame per cycle.
    EXPECT_EQ(frames, static_cast<std::size_t>(std::count(rig.sleeps.begin(), rig.sleeps.end(),
                                                          listen::Clock::duration(std::chrono::milliseconds(50)))));
}

TEST(DeepgramClient, QuietPausesWithFinalizeKeepsAliveAndResumesOnSpeech) {
    DeepgramRig rig;
    // 22 s of quiet, then speech. The gate pauses after 10 s, two keep-alives fall into the 12 s
    // that follow, and speech resumes the audio on the same connection. The server sends nothing
    // in this run, so the statuses also show that such a pause does not end in the loss reported
    // after 20 s without a reply.
    rig.sample = [](std::uint64_t pos) { return pos < 22 * 16000 ? quiet(pos) : loud(pos); };
    rig.run(23000);
    ASSERT_TRUE(rig.server.wait([](auto& c) { return c.size() == 1 && c[0].ended; }));
    const auto frames = rig.server.conns()[0].frames;
    std::vector<std::string> shape;  // "A" for audio, else the text
    for (auto& f : frames) {
        if (!f.text && (shape.empty() || shape.back() != "A")) shape.push_back("A");
        if (f.text) shape.push_back(f.data);
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"A", R"({"type":"Finalize"})", R"({"type":"KeepAlive"})",
                                               R"({"type":"KeepAlive"})", "A", R"({"type":"CloseStream"})"}));
    EXPECT_EQ(rig.texts("listen-status"),
              (std::vector<std::string>{"Listening with Deepgram (online).",
                                        "Quiet: Deepgram paused (not billed). It resumes when someone speaks.",
                                        "Listening with Deepgram (online)."}));
    // Paused once 10 s of quiet had passed since the connection: the audio
    // of that last cycle is not sent.
    std::uint64_t sent_before_pause = 0;
    for (auto& f : frames) {
        if (f.text) break;
        sent_before_pause += f.data.size() / 2;
    }
    EXPECT_LT(sent_before_pause, 160000u);
    // 10 s are 160,000 samples. With the last cycle of 800 held back about 159,200 go out; the
    // 1,200 allow for one and a half cycles.
    EXPECT_GE(sent_before_pause, 160000u - 1200u);
    EXPECT_TRUE(rig.payloads("idle-stop").empty());
}

TEST(DeepgramClient, AStalledServerIsLeftAfter20SecondsAndTheSegmentCountCarriesOn) {
    DeepgramRig rig;
    rig.at(1000, [&] { rig.reply(0, results("let there be light", true, true)); });
    // The last reply comes at 1 s, the 20 s without one end at about 21 s, and after 1 s of
    // waiting the second connection opens at about 22 s. By 23 s it exists, which reply(1, ...)
    // needs.
    rig.at(23000, [&] { rig.reply(1, results("and there was light", true, true)); });
    rig.run(23500);
    ASSERT_TRUE(rig.server.wait([](auto& c) { return c.size() == 2 && c[1].ended; }));
    const auto conns = rig.server.conns();
    EXPECT_TRUE(conns[0].ended);
    EXPECT_TRUE(conns[1].upgraded);
    EXPECT_EQ(conns[1].target, kQuery);
    EXPECT_EQ(rig.payloads("transcript"),
              (std::vector<Json>{Json{{"text", "let there be light"}, {"ms", 0}, {"seg", 0}},
                                 Json{{"text", "and there was light"}, {"ms", 0}, {"seg", 1}}}));
    const auto statuses = rig.texts("listen-status");
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1], "Deepgram connection lost (no reply from Deepgram for 20 s). Reconnecting\xE2\x80\xA6");
    const auto health = rig.payloads("stt-health");
    EXPECT_NE(std::find(health.begin(), health.end(),
                        Json{{"lag_s", 0}, {"ms", 0}, {"error", "Deepgram: no reply from Deepgram for 20 s"}}),
              health.end());
    EXPECT_NE(std::find(rig.sleeps.begin(), rig.sleeps.end(), listen::Clock::duration(1s)), rig.sleeps.end());
}

TEST(DeepgramClient, AnAbruptCloseIsAReadErrorAndAReconnectionAfterOneSecond) {
    DeepgramRig rig;
    rig.at(1000, [&] {
        rig.server.drop(0);
        // The close travels through the real network stack while the clock is virtual; the longer
        // grace lets the reads of this cycle see it before the run goes on.
        rig.clock.set_real_grace(1s);
    });
    rig.run(3000);
    ASSERT_TRUE(rig.server.wait([](auto& c) { return c.size() == 2 && c[1].upgraded; }));
    std::vector<std::string> errors;
    for (auto& h : rig.payloads("stt-health")) {
        if (!h["error"].is_null()) errors.push_back(h["error"].get<std::string>());
    }
    // First comes the read's own error, whose wording is left open here apart from the prefix,
    // then the text that a stalled connection gets, which is also the one in the status.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Deepgram: ", 0), 0u);
    EXPECT_NE(errors[0], "Deepgram: no reply from Deepgram for 20 s");
    EXPECT_EQ(errors[1], "Deepgram: no reply from Deepgram for 20 s");
    EXPECT_EQ(rig.texts("listen-status"),
              (std::vector<std::string>{"Listening with Deepgram (online).",
                                        "Deepgram connection lost (no reply from Deepgram for 20 s). Reconnecting\xE2\x80\xA6",
                                        "Listening with Deepgram (online)."}));
    EXPECT_EQ(std::count(rig.sleeps.begin(), rig.sleeps.end(), listen::Clock::duration(1s)), 1);
}

TEST(DeepgramClient, ARejectedKeyIsRetriedEveryThreeSecondsAndNeverShown) {
    DeepgramRig rig;
    rig.server.reject_with_401(true);
    // Attempts fall at 0, 3 and 6 s. The third wait lasts until 9 s, beyond the stop at 7 s, so
    // there are three waits for three attempts and no fourth connection.
    rig.run(7000);
    EXPECT_EQ(rig.server.count(), 3u);  // at 0, 3 and 6 s
    for (auto& c : rig.server.conns()) EXPECT_EQ(c.authorization, "Token k3y-secret");
    const auto statuses = rig.texts("listen-status");
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0],
              "Deepgram: Deepgram rejected the API key.. Retrying\xE2\x80\xA6 (or choose Nemotron in Settings)");
    EXPECT_EQ(rig.payloads("stt-health")[0],
              (Json{{"lag_s", 0}, {"ms", 0}, {"error", "Deepgram: Deepgram rejected the API key."}}));
    for (auto& [name, payload] : rig.host.events()) EXPECT_EQ(payload.dump().find("k3y"), std::string::npos);
    EXPECT_EQ(std::count(rig.sleeps.begin(), rig.sleeps.end(), listen::Clock::duration(3s)), 3);
}

TEST(DeepgramClient, AKeyWithALineBreakNeverConnects) {
    DeepgramRig rig;
    // Two attempts, at 0 and 3 s, are refused before a connection is opened; the wait after the
    // second ends at 6 s, past the stop at 4 s.
    rig.run(4000, "abc\ndef");
    EXPECT_EQ(rig.server.count(), 0u);
    EXPECT_EQ(rig.texts("listen-status"),
              (std::vector<std::string>(2, "Deepgram: bad key. Retrying\xE2\x80\xA6 (or choose Nemotron in Settings)")));
    EXPECT_EQ(rig.payloads("stt-health")[0], (Json{{"lag_s", 0}, {"ms", 0}, {"error", "Deepgram: bad key"}}));
}

// A server that accepts and then says nothing, at each step of opening the
// connection: every attempt ends at its step's limit and the retry loop goes
// on with its statuses and health reports.
TEST(DeepgramClient, AServerThatFallsSilentWhileConnectingIsRetriedAfterEachStepsLimit) {
    struct Case {
        const char* step;
        std::optional<testing::FakeDeepgram::Silent> silent;  // none: the TCP connection is never answered
        std::string error;
    };
    const std::vector<Case> cases = {
        {"connect", std::nullopt, "connecting to the service timed out"},
        {"tls", testing::FakeDeepgram::Silent::AfterAccept, "the TLS handshake timed out"},
        {"upgrade", testing::FakeDeepgram::Silent::AfterTls, "the WebSocket upgrade timed out"},
    };
    for (const Case& c : cases) {
        DeepgramRig rig;
        testing::FullListener full;
        if (c.silent) {
            rig.server.go_silent(*c.silent);
        } else {
            rig.port = full.port();
        }
        // A silent peer uses up the whole limit, so three attempts take about 0.3 s in each case.
        rig.limits = deepgram::ConnectLimits{100ms, 100ms, 100ms};
        rig.run(7000);
        // Attempts at 0, 3 and 6 s of the engine's time.
        EXPECT_EQ(rig.server.count(), c.silent ? 3u : 0u) << c.step;
        const std::string retry = "Deepgram: " + c.error + ". Retrying\xE2\x80\xA6 (or choose Nemotron in Settings)";
        EXPECT_EQ(rig.texts("listen-status"), std::vector<std::string>(3, retry)) << c.step;
        EXPECT_EQ(rig.payloads("stt-health"),
                  std::vector<Json>(3, Json{{"lag_s", 0}, {"ms", 0}, {"error", "Deepgram: " + c.error}}))
            << c.step;
        EXPECT_EQ(std::count(rig.sleeps.begin(), rig.sleeps.end(), listen::Clock::duration(3s)), 3) << c.step;
        if (c.silent == testing::FakeDeepgram::Silent::AfterTls) {
            // The upgrade request went out (with the key) and was left unanswered.
            for (auto& conn : rig.server.conns()) {
                EXPECT_EQ(conn.target, kQuery);
                EXPECT_FALSE(conn.upgraded);
            }
        }
        // The client left each silent connection.
        EXPECT_TRUE(rig.server.wait([&](auto& conns) {
            // For the connect step the server has no connections, and all_of over an empty list is
            // true at once.
            return std::all_of(conns.begin(), conns.end(), [](auto& x) { return x.ended; });
        })) << c.step;
    }
}

TEST(DeepgramClient, FiveMinutesWithoutSpeechAreReportedOncePerConnection) {
    DeepgramRig rig;
    // 310 s in cycles of 50 ms would be about 6,200 reads, and 5 ms of real waiting at each would
    // add some 31 s. No message is expected from the server, so there is nothing to wait for.
    rig.grace = 0ms;
    rig.sample = quiet;
    rig.run(310000);
    // The gate itself repeats its idle answer while the quiet lasts, so the single event shows
    // that the client passes it on once. The run goes 10 s past the 5 minutes to let a second one
    // appear.
    EXPECT_EQ(rig.texts("idle-stop"), (std::vector<std::string>{"No one has spoken for 5 minutes."}));
    EXPECT_EQ(rig.server.count(), 1u);
}

TEST(DeepgramGate, PauseIdleAndResumeByTheAdaptiveFloor) {
    // Positions count samples, and the gate starts at 1000 with an initial floor of 0.002. Silence
    // is measured from that start: at 1000 + 159,999 it is one sample short of 10 s, one sample
    // later the gate pauses.
    SpeechGate g(1000, 0.002f);
    // Quiet below 0.0035: speaking until 160,000 samples of silence.
    EXPECT_EQ(g.update(0.001f, 1000 + 800), Gate{});
    EXPECT_EQ(g.update(0.001f, 1000 + 159999), Gate{});
    EXPECT_EQ(g.update(0.001f, 1000 + 160000), (Gate{GateKind::Pause, 0}));
    EXPECT_FALSE(g.speaking());
    EXPECT_EQ(g.update(0.001f, 1000 + 170000), (Gate{GateKind::Quiet, 0}));
    // The floor is the window's minimum, also min'ed with the initial floor
    // in the first 30 s: 0.001 here, so 0.0035 is the threshold.
    EXPECT_FLOAT_EQ(g.floor(), 0.001f);
    // 3 x 0.001 is 0.003, so the lower bound of 0.0035 applies, and the level has to exceed it:
    // 0.0035 stays quiet, 0.0036 resumes. The resume index goes back 24,000 samples, 1.5 s, to
    // 167,000, so that audio from just before the detection is included.
    EXPECT_EQ(g.update(0.0035f, 1000 + 180000), (Gate{GateKind::Quiet, 0}));
    EXPECT_EQ(g.update(0.0036f, 1000 + 190000), (Gate{GateKind::Resume, 1000 + 190000 - 24000}));
    EXPECT_TRUE(g.speaking());
    EXPECT_EQ(g.update(0.5f, 1000 + 191000), Gate{});
}

TEST(DeepgramGate, TheFloorFollowsTheLast30SecondsAndSkipsNaN) {
    SpeechGate g(0, 0.0001f);
    g.update(0.01f, 100);
    EXPECT_FLOAT_EQ(g.floor(), 0.0001f);  // the initial floor still counts
    // 30 s without speech since the start: pause.
    EXPECT_EQ(g.update(std::numeric_limits<float>::quiet_NaN(), 480000), (Gate{GateKind::Pause, 0}));
    EXPECT_FLOAT_EQ(g.floor(), 0.01f);  // from 30 s on, the window alone; NaN skipped
    // 0.02 is not above 3 x 0.01.
    EXPECT_EQ(g.update(0.02f, 480050), (Gate{GateKind::Quiet, 0}));
    // The threshold is now 3 x 0.01 = 0.03, above the bound of 0.0035, so 0.031 resumes, from
    // 480,060 - 24,000 = 456,060.
    EXPECT_EQ(g.update(0.031f, 480060), (Gate{GateKind::Resume, 480060 - 24000}));
    // The pair at 100 leaves the window once more than 480,000 samples are past it.
    EXPECT_EQ(g.update(0.05f, 480101), Gate{});
    // 480,101 - 100 is 480,001, one more than the window holds, so 0.01 is gone. Of 0.02, 0.031
    // and 0.05 the lowest remains.
    EXPECT_FLOAT_EQ(g.floor(), 0.02f);
}

TEST(DeepgramGate, IdleComesBeforePauseAndRepeats) {
    SpeechGate g(0, 0.002f);
    // 4,800,000 samples are 300 s. The 160,000 for a pause are exceeded as well, but idle is
    // answered first and leaves the gate speaking, so the same answer comes again at the next
    // call.
    EXPECT_EQ(g.update(0.0f, 4800000), (Gate{GateKind::Idle, 0}));
    EXPECT_TRUE(g.speaking());  // idle is answered before any pause
    EXPECT_EQ(g.update(0.0f, 4800800), (Gate{GateKind::Idle, 0}));
    EXPECT_EQ(g.update(1.0f, 4801600), Gate{});  // speech while still speaking
    SpeechGate early(0, 0.002f);
    // A gate starts out speaking, so early speech is no resume and the index stays 0; 10,000 -
    // 24,000 would lie before the first sample.
    EXPECT_EQ(early.update(1.0f, 10000).resume_index, 0u);
}

TEST(DeepgramPcm, SamplesBecomeClampedTruncatedLittleEndian16Bit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        std::int16_t out;
    };
    // The values follow from clamping to -1..1, multiplying by 32,767 and cutting towards zero:
    // 0.5 gives 16,383.5 and becomes 16,383, 0.00004 gives 1.31 and becomes 1. The scale is the
    // same on both sides, so full negative level is -32,767 and not -32,768.
    const Case cases[] = {{0.0f, 0},      {1.0f, 32767},   {-1.0f, -32767}, {2.0f, 32767},   {-7.0f, -32767},
                          {0.5f, 16383},  {-0.5f, -16383}, {nan, 0},        {inf, 32767},    {-inf, -32767},
                          {1e-9f, 0},     {0.00004f, 1},   {-0.00004f, -1}};
    for (const Case& c : cases) {
        const auto bytes = deepgram::pcm16_le(std::vector<float>{c.in});
        ASSERT_EQ(bytes.size(), 2u);
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
        EXPECT_EQ(v, c.out) << c.in;
    }
    // 32,767 is 0x7FFF and -32,767 is 0x8001, both with the low byte first and in the order of the
    // samples.
    EXPECT_EQ(deepgram::pcm16_le(std::vector<float>{1.0f, -1.0f}),
              (std::vector<std::uint8_t>{0xFF, 0x7F, 0x01, 0x80}));
}

TEST(DeepgramMessages, OnlyResultsWithATranscriptStringAreResults) {
    using deepgram::DeepgramResult;
    auto parse = [](const std::string& s) { return deepgram::parse_deepgram_result(nlohmann::json::parse(s)); };
    EXPECT_EQ(parse(results("a", true, false)), (DeepgramResult{"a", true, false}));
    EXPECT_EQ(parse(R"({"type":"Results","channel":{"alternatives":[{"transcript":""}]}})"), (DeepgramResult{"", false, false}));
    // Just a JSON true sets a flag; the number 1 and the string "true" leave it false without
    // spoiling the result.
    EXPECT_EQ(parse(R"({"type":"Results","is_final":1,"speech_final":"true","channel":{"alternatives":[{"transcript":"x"}]}})"),
              (DeepgramResult{"x", false, false}));
    for (const char* bad : {R"({"type":"UtteranceEnd"})", R"({"type":"Results"})", R"([1])",
                            R"({"type":"Results","channel":{"alternatives":[]}})",
                            R"({"type":"Results","channel":{"alternatives":[{"transcript":3}]}})",
                            R"({"type":"Metadata","channel":{"alternatives":[{"transcript":"x"}]}})"}) {
        EXPECT_EQ(parse(bad), std::nullopt) << bad;
    }
}

TEST(DeepgramConnect, TheKeyAndTheHostAreCheckedBeforeAnythingIsSent) {
    // A line break would end the header line early. "a\x7f" and "b" are two literals because a hex
    // escape takes all hex digits that follow and would read 7fb.
    for (const std::string& key : std::initializer_list<std::string>{"a\nb", "a\rb", "a\x7f" "b", "\x01"}) {
        auto r = deepgram::connect_deepgram(secrets::SecretText(key), deepgram::Endpoint{"127.0.0.1", 9, std::nullopt});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "bad key");
    }
    EXPECT_TRUE(deepgram::key_is_header_safe("tab\tok"));
    // The key never goes to another host than the service or this machine.
    auto other = deepgram::connect_deepgram(secrets::SecretText("k"), deepgram::Endpoint{"example.com", 443, std::nullopt});
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "the Deepgram host can only be replaced by a loopback address");
    EXPECT_EQ(deepgram::redact_key("Token abc and abcabc", "abc"), "Token [redacted] and [redacted][redacted]");
}

TEST(DeepgramConnect, EachStepOfOpeningTheConnectionHasItsOwnLimit) {
    testing::TempDir tmp;
    testing::FakeDeepgram server(tmp.path());
    testing::FullListener full;
    // Only the step that stalls has a short limit: each limit is its own step's.
    const deepgram::ConnectLimits short_connect{100ms, 60s, 60s}, short_tls{60s, 100ms, 60s}, short_upgrade{60s, 60s, 100ms};
    // Goes to the full listener, so the server has no entry for it; the next two attempts are
    // therefore connections 0 and 1 there.
    auto r = deepgram::connect_deepgram(secrets::SecretText("k3y"), deepgram::Endpoint{"127.0.0.1", full.port(), server.ca_file()},
                                        short_connect);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "connecting to the service timed out");

    server.go_silent(testing::FakeDeepgram::Silent::AfterAccept);
    r = deepgram::connect_deepgram(secrets::SecretText("k3y"), deepgram::Endpoint{"127.0.0.1", server.port(), server.ca_file()},
                                   short_tls);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the TLS handshake timed out");

    server.go_silent(testing::FakeDeepgram::Silent::AfterTls);
    r = deepgram::connect_deepgram(secrets::SecretText("k3y"), deepgram::Endpoint{"127.0.0.1", server.port(), server.ca_file()},
                                   short_upgrade);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the WebSocket upgrade timed out");
    ASSERT_TRUE(server.wait([](auto& c) { return c.size() == 2 && c[0].ended && c[1].ended; }));
    // The key travels in the upgrade request, after the TLS handshake, so it is looked for on the
    // connection that stalled at that last step.
    EXPECT_EQ(server.conns()[1].authorization, "Token k3y");

    // A server that answers is not affected by short limits.
    server.go_silent(testing::FakeDeepgram::Silent::Never);
    r = deepgram::connect_deepgram(secrets::SecretText("k3y"), deepgram::Endpoint{"127.0.0.1", server.port(), server.ca_file()},
                                   deepgram::ConnectLimits{5s, 5s, 5s});
    ASSERT_TRUE(r.ok()) << r.error();
}

TEST(DeepgramConnect, AServerThatTheClientDoesNotTrustIsRefused) {
    testing::TempDir tmp;
    testing::FakeDeepgram server(tmp.path());
    // Without the certificate file the client has no ground to trust the server's throw-away
    // certificate. The handshake fails, so the server reads no request and the recorded
    // authorization stays empty.
    auto r = deepgram::connect_deepgram(secrets::SecretText("k3y"), deepgram::Endpoint{"127.0.0.1", server.port(), std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
    // The key never reached it.
    for (auto& c : server.conns()) EXPECT_TRUE(c.authorization.empty());
}

}  // namespace
}  // namespace kelvara
