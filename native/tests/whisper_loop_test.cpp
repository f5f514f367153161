// The Whisper loop in virtual time: a hand-driven clock, audio that arrives
// as that clock moves, and a scripted decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lib/listen/listen_state.hpp"
#include "lib/log.hpp"
#include "lib/whisper/whisper_loop.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"
#include "whisper_fake_decoder.hpp"

namespace kelvara::whisper {
namespace {

using namespace std::chrono_literals;
using testing::FakeCall;
using testing::FakeDecoder;
using testing::FakeReply;
using testing::says;
using Json = nlohmann::ordered_json;

// Speech (a 440 Hz tone, RMS 0.14) between two positions, near silence elsewhere.
struct Speech {
    std::uint64_t from, to;
};

class LoopRig {
public:
    LoopRig() {
        state->running = true;
        state->generation = 1;
        state->whisper_context.set(std::make_shared<WhisperModel>(nullptr));
        clock.on_sleep([this](listen::Clock::duration) { on_time(); });
    }

    // Runs the loop until `stop_ms` of virtual time, with decodes answered by `replies`.
    void run(std::uint64_t stop_ms, std::deque<FakeReply> replies = {}, FakeReply fallback = says({" words"})) {
        stop_ms_ = stop_ms;
        WhisperLoopDeps deps;
        deps.clock = &clock;
        deps.record = [this](std::uint64_t pos, std::string text) { recorded.emplace_back(pos, std::move(text)); };
        deps.make_decoder = [&](const std::shared_ptr<WhisperModel>&) -> std::unique_ptr<WhisperDecoder> {
            if (no_decoder) return nullptr;
            auto d = std::make_unique<FakeDecoder>(&clock, std::move(replies), std::move(fallback));
            calls = d->call_log();
            return d;
        };
        start_ = clock.now();
        whisper_loop(host, state, kWhisperSegmenterConfig, 1, deps);
    }

    std::vector<std::pair<std::string, Json>> events(const std::string& name = "") {
        std::vector<std::pair<std::string, Json>> out;
        for (auto& e : host.events()) {
            if (name.empty() || e.first == name) out.push_back(e);
        }
        return out;
    }

    listen::ManualClock clock;
    std::shared_ptr<listen::ListenState> state = listen::new_listen_state();
    testing::TestHost host;
    std::vector<Speech> speech;
    std::vector<std::pair<std::uint64_t, std::string>> recorded;
    std::shared_ptr<std::vector<FakeCall>> calls = std::make_shared<std::vector<FakeCall>>();
    bool no_decoder = false;

private:
    float sample(std::uint64_t pos) const {
        for (const Speech& s : speech) {
            if (pos >= s.from && pos < s.to) return 0.2f * std::sin(static_cast<float>(pos % 16000) * 0.1727876f);
        }
        return (pos % 2 == 0 ? 1.0f : -1.0f) * 0.0007f;
    }

    // Audio arrives as virtual time passes: 16 samples per millisecond.
    void on_time() {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start_).count();
        const auto target = static_cast<std::uint64_t>(ms) * 16;
        const std::uint64_t have = state->received.load();
        if (target > have) {
            std::vector<float> block(target - have);
            for (std::uint64_t i = 0; i < block.size(); ++i) block[i] = sample(have + i);
            listen::append_samples(*state, block);
        }
        if (static_cast<std::uint64_t>(ms) >= stop_ms_) state->running = false;
    }

    listen::Clock::time_point start_;
    std::uint64_t stop_ms_ = 0;
};

TEST(WhisperLoop, OneUtteranceGivesInterimsThenHealthThenTheFinalAndItsSessionLine) {
    LoopRig rig;
    rig.speech = {{32000, 64000}};  // 2.0 s to 4.0 s
    rig.run(7000);

    // The tone first fills the level window at 2.1 s (position 33,600), so the
    // segment opens half a second earlier; the window is quiet again from
    // 4.5 s, and 0.7 s after the last loud step (4.4 s) it closes.
    const std::uint64_t seg = 25600, end = 81600;
    std::vector<std::string> order;
    for (auto& [name, payload] : rig.events()) {
        if (name == "transcript-partial" || name == "transcript" || name == "stt-health") order.push_back(name);
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[order.size() - 2], "stt-health");
    EXPECT_EQ(order.back(), "transcript");

    const auto finals = rig.events("transcript");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].second, (Json{{"text", "words"}, {"ms", 0}, {"seg", seg}}));
    EXPECT_EQ(rig.recorded, (std::vector<std::pair<std::uint64_t, std::string>>{{end, "words"}}));

    const auto partials = rig.events("transcript-partial");
    ASSERT_FALSE(partials.empty());
    for (auto& p : partials) EXPECT_EQ(p.second["seg"], seg);
    // One health report per transcription, interims included.
    EXPECT_EQ(rig.events("stt-health").size(), rig.calls->size());
    // Interims are single-segment windows; the final is the whole segment.
    ASSERT_FALSE(rig.calls->empty());
    EXPECT_FALSE(rig.calls->back().single_segment);
    EXPECT_EQ(rig.calls->back().n, end - seg);
    for (std::size_t i = 0; i + 1 < rig.calls->size(); ++i) EXPECT_TRUE((*rig.calls)[i].single_segment);
}

TEST(WhisperLoop, HeartbeatAndLevelKeepTheirCadenceOnceASecondIsBuffered) {
    LoopRig rig;
    rig.run(7000);
    // From 1.0 s (16,000 samples) to 7.0 s: a heartbeat each second, a level
    // every fourth cycle (more than 300 ms apart).
    EXPECT_EQ(rig.events("stt-alive").size(), 7u);
    const auto levels = rig.events("level");
    EXPECT_EQ(levels.size(), 16u);
    for (auto& l : levels) EXPECT_NEAR(l.second.get<double>(), 0.0007, 1e-6);
    // The learned floor is kept for the next run.
    EXPECT_NEAR(rig.state->noise_floor.get(), 0.0007f, 1e-6);
}

TEST(WhisperLoop, NothingIsSentWhileLessThanASecondIsBuffered) {
    LoopRig rig;
    rig.speech = {{0, 16000}};
    rig.run(900);
    EXPECT_TRUE(rig.events().empty());
}

TEST(WhisperLoop, EmptyFinalTextStillClosesTheSegmentButRecordsNothing) {
    LoopRig rig;
    rig.speech = {{32000, 64000}};
    rig.run(7000, {}, says({" ", std::nullopt}));
    const auto finals = rig.events("transcript");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].second["text"], "");
    EXPECT_TRUE(rig.events("transcript-partial").empty());
    EXPECT_TRUE(rig.recorded.empty());
}

TEST(WhisperLoop, ASlowDecoderShowsAsLagAndTime) {
    LoopRig rig;
    rig.speech = {{32000, 64000}};
    FakeReply slow = says({" words"}, 1000ms);
    rig.run(9000, {}, slow);
    const auto health = rig.events("stt-health");
    ASSERT_FALSE(health.empty());
    // Every decode took a second, during which a second of audio arrived.
    for (auto& h : health) {
        EXPECT_EQ(h.second["ms"], 1000);
        EXPECT_NEAR(h.second["lag_s"].get<double>(), 1.0, 1e-6);
        EXPECT_TRUE(h.second["error"].is_null());
    }
    EXPECT_EQ(rig.events("transcript").size(), 1u);
}

TEST(WhisperLoop, FailuresAreReportedAsHealthAndLoggedAndTheLoopGoesOn) {
    testing::TempDir tmp;
    const auto log_file = tmp.path() / "kelvara.log";
    log_testing::set_log_path(log_file);
    {
        testing::ScopedEnv fault(kSttFaultVariable, "fail");
        LoopRig rig;
        rig.speech = {{32000, 64000}, {160000, 192000}};
        rig.run(14000);
        const auto health = rig.events("stt-health");
        ASSERT_GE(health.size(), 2u);
        for (auto& h : health) {
            EXPECT_EQ(h.second["error"], "test fault");
            EXPECT_EQ(h.second["ms"], 0);
        }
        EXPECT_TRUE(rig.events("transcript").empty());
        EXPECT_TRUE(rig.calls->empty());  // the library is never called
    }
    log_testing::set_log_path(std::nullopt);
    std::ifstream in(log_file);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("ERROR whisper failed on samples 25600..81600: test fault"), std::string::npos) << log;
}

TEST(WhisperLoop, AnInternalErrorIsReportedAndListeningGoesOn) {
    LoopRig rig;
    rig.speech = {{32000, 64000}};
    FakeReply boom;
    boom.throws = true;
    rig.run(7000, {boom});
    std::vector<std::string> statuses;
    for (auto& s : rig.events("listen-status")) statuses.push_back(s.second.get<std::string>());
    EXPECT_EQ(statuses, std::vector<std::string>{"Recovered from an internal audio error; still listening."});
    EXPECT_EQ(rig.events("transcript").size(), 1u);
}

TEST(WhisperLoop, AResultThatFinishesAfterTheRunEndedIsDropped) {
    LoopRig rig;
    rig.speech = {{32000, 64000}};
    FakeReply late = says({" words"});
    late.during = [&rig] { rig.state->generation.fetch_add(1); };  // a stop and a new start meanwhile
    rig.run(7000, {late});
    EXPECT_EQ(rig.calls->size(), 1u);
    EXPECT_TRUE(rig.events("stt-health").empty());
    EXPECT_TRUE(rig.events("transcript-partial").empty());
}

TEST(WhisperLoop, NoModelOrNoDecodingStateEndsTheThreadWithAStatus) {
    for (bool cached : {false, true}) {
        LoopRig rig;
        if (!cached) rig.state->whisper_context.set(nullptr);
        rig.no_decoder = cached;
        rig.run(5000);
        std::vector<std::string> statuses;
        for (auto& s : rig.events("listen-status")) statuses.push_back(s.second.get<std::string>());
        EXPECT_EQ(statuses, std::vector<std::string>{"Could not start the speech model."});
        EXPECT_EQ(rig.events().size(), 1u);
        EXPECT_TRUE(rig.state->running.load());  // the run flag is left to stop_listening
    }
}

TEST(WhisperLoop, TheSliceComesFromWhatTheBufferStillHolds) {
    auto state = listen::new_listen_state();
    // 1,000,000 samples received; the buffer holds positions 40,000 onwards,
    // each sample equal to its position.
    std::vector<float> all(1000000);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<float>(i);
    listen::append_samples(*state, all);
    struct Case {
        std::uint64_t from, to;
        std::size_t n;
        float first;
    };
    const Case cases[] = {
        {500000, 500100, 100, 500000.0f},
        {10000, 50000, 10000, 40000.0f},       // the start has left the buffer
        {999900, 1200000, 100, 999900.0f},     // the end is not there yet
        {1000000, 1000100, 0, 0.0f},
        {500, 600, 0, 0.0f},                   // wholly gone
        {600000, 600000, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const auto v = copy_segment(*state, c.from, c.to);
        EXPECT_EQ(v.size(), c.n) << c.from << ".." << c.to;
        if (!v.empty()) {
            EXPECT_EQ(v.front(), c.first);
        }
    }
}

TEST(CopySegment, ASegmentAcrossTheRingsSeamComesBackWholeAndInOrder) {
    // 61.3 s in blocks of 341 (what a 1024-frame 48 kHz block becomes): the
    // ring's oldest sample no longer sits at its storage's start, so the
    // ranges below cross the seam or end right at it.
    auto state = listen::new_listen_state();
    std::vector<float> block(341);
    std::uint64_t pos = 0;
    while (pos < 980800) {
        for (float& v : block) v = static_cast<float>(pos++);
        listen::append_samples(*state, block);
    }
    const std::uint64_t received = state->received.load();
    const std::uint64_t oldest = received - listen::kBufferSamples;
    const std::uint64_t seam = received - (received % listen::kBufferSamples);  // storage slot 0 holds this position
    ASSERT_GT(seam, oldest);
    struct Case {
        std::uint64_t from, to;
    };
    const Case cases[] = {{seam - 5000, seam + 5000}, {seam - 1, seam + 1}, {seam - 300, seam},
                          {seam, seam + 300},         {oldest, received},   {oldest - 10, oldest + 10}};
    for (const Case& c : cases) {
        const auto v = copy_segment(*state, c.from, c.to);
        const std::uint64_t from = std::max(c.from, oldest);
        ASSERT_EQ(v.size(), std::min(c.to, received) - from) << c.from << ".." << c.to;
        for (std::size_t i = 0; i < v.size(); ++i) {
            ASSERT_EQ(v[i], static_cast<float>(from + i)) << c.from << ".." << c.to << " at " << i;
        }
    }
}

}  // namespace
}  // namespace kelvara::whisper
