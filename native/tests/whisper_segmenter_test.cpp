// The speech segmenter as a pure function of (level, position) steps.
#include <gtest/gtest.h>

#include <vector>

#include "lib/whisper/segmenter.hpp"

namespace kelvara::whisper {
namespace {

using Kind = SegmentDecision::Kind;

constexpr float kLoud = 0.1f;
constexpr float kQuiet = 0.001f;

SegmentDecision interim(std::uint64_t from, std::uint64_t to, std::uint64_t id) { return {Kind::Interim, from, to, id}; }
SegmentDecision final_(std::uint64_t from, std::uint64_t to, std::uint64_t id) { return {Kind::Final, from, to, id}; }

struct Step {
    float level;
    std::uint64_t pos;
};

// Every decision that is not "nothing", in order.
std::vector<SegmentDecision> run(SpeechSegmenter& s, const std::vector<Step>& steps) {
    std::vector<SegmentDecision> out;
    for (const Step& st : steps) {
        const SegmentDecision d = s.push_level(st.level, st.pos);
        if (d.kind != Kind::None) out.push_back(d);
    }
    return out;
}

// `level(pos)` at every `step` samples in [first, last].
template <class F>
std::vector<Step> steps(std::uint64_t first, std::uint64_t last, std::uint64_t step, F level) {
    std::vector<Step> v;
    for (std::uint64_t p = first; p <= last; p += step) v.push_back({level(p), p});
    return v;
}

TEST(WhisperSegmenter, TheFloorFollowsQuietLevelsAndIgnoresLoudOnes) {
    struct Case {
        float floor, level, expect;
    };
    const Case cases[] = {
        {0.002f, 0.001f, 0.001f},                                // lower: taken at once
        {0.001f, 0.002f, 0.999f * 0.001f + 0.001f * 0.002f},    // below max(3·floor, 0.0035): 0.1 % of the way
        {0.001f, 0.0035f, 0.999f * 0.001f + 0.001f * 0.0035f},  // the limit itself still counts as quiet
        {0.001f, 0.0036f, 0.001f},                               // above the limit: unchanged
        {0.01f, 0.029f, 0.999f * 0.01f + 0.001f * 0.029f},      // the limit is 3·floor when that is larger
        {0.01f, 0.031f, 0.01f},
    };
    for (const Case& c : cases) {
        SpeechSegmenter s(kWhisperSegmenterConfig, c.floor);
        s.push_level(c.level, 100000);
        EXPECT_FLOAT_EQ(s.floor(), c.expect) << c.floor << " " << c.level;
    }
}

TEST(WhisperSegmenter, QuietLevelsNeverOpenASegment) {
    SpeechSegmenter s(kWhisperSegmenterConfig, 0.002f);
    EXPECT_TRUE(run(s, steps(16000, 1600000, 1600, [](auto) { return 0.0034f; })).empty());
    EXPECT_FALSE(s.in_speech());
}

TEST(WhisperSegmenter, ASegmentOpensHalfASecondBeforeTheFirstLoudStep) {
    SpeechSegmenter early(kWhisperSegmenterConfig, 0.002f);
    early.push_level(kLoud, 5000);
    EXPECT_TRUE(early.in_speech());
    EXPECT_EQ(early.start(), 0u);

    SpeechSegmenter later(kWhisperSegmenterConfig, 0.002f);
    later.push_level(kLoud, 100000);
    EXPECT_EQ(later.start(), 92000u);

    // A late step (the loop stalled for a second) opens the segment as if it
    // had come on time after the step before, so no speech is cut off.
    SpeechSegmenter stalled(kWhisperSegmenterConfig, 0.002f);
    for (std::uint64_t p = 1600; p <= 16000; p += 1600) stalled.push_level(0.001f, p);
    stalled.push_level(kLoud, 32000);
    EXPECT_EQ(stalled.start(), 16000u + 1600u - 8000u);
    // On time, the same rule gives half a second before the step.
    SpeechSegmenter steady(kWhisperSegmenterConfig, 0.002f);
    for (std::uint64_t p = 1600; p <= 16000; p += 1600) steady.push_level(0.001f, p);
    steady.push_level(kLoud, 17600);
    EXPECT_EQ(steady.start(), 17600u - 8000u);
}

TEST(WhisperSegmenter, SpeechThenSilenceGivesInterimsThenOneFinal) {
    SpeechSegmenter s(kWhisperSegmenterConfig, 0.002f);
    // Loud from 100,000 to 120,000 in steps of 1,600, then quiet.
    auto v = run(s, steps(100000, 140000, 1600, [](std::uint64_t p) { return p <= 119200 ? kLoud : kQuiet; }));
    // start 92,000; interims once the segment is a second long and 8,000 after the last;
    // the close comes at the first step ≥ 11,200 after the last loud one (119,200).
    const std::vector<SegmentDecision> want = {
        interim(92000, 108000, 92000), interim(92000, 116000, 92000), interim(92000, 124000, 92000),
        final_(92000, 130400, 92000)};
    EXPECT_EQ(v, want);
    EXPECT_FALSE(s.in_speech());
}

TEST(WhisperSegmenter, TheCloseNeedsTheWholeSilenceEnd) {
    SpeechSegmenter s(kWhisperSegmenterConfig, 0.002f);
    s.push_level(kLoud, 100000);
    SegmenterConfig no_interims = kWhisperSegmenterConfig;
    no_interims.partials = false;
    SpeechSegmenter q(no_interims, 0.002f);
    q.push_level(kLoud, 100000);
    EXPECT_EQ(q.push_level(kQuiet, 111199).kind, Kind::None);
    EXPECT_EQ(q.push_level(kQuiet, 111200), final_(92000, 111200, 92000));
}

TEST(WhisperSegmenter, ASegmentShorterThanHalfASecondIsDroppedButSpeechEnds) {
    SegmenterConfig c = kWhisperSegmenterConfig;
    c.silence_end = 1600;
    SpeechSegmenter s(c, 0.002f);
    s.push_level(kLoud, 1000);  // opens at 0
    EXPECT_EQ(s.push_level(kQuiet, 2600).kind, Kind::None);
    EXPECT_FALSE(s.in_speech());
}

TEST(WhisperSegmenter, ALongSegmentIsCutAtTheQuietestPointOfTheLastThreeSeconds) {
    struct Case {
        const char* name;
        std::uint64_t dip_at;  // 0: no dip
        std::uint64_t dip2_at;
        std::uint64_t cut;
    };
    // Loud from 8,000 (segment start 0) in steps of 1,600; at 240,000 the
    // segment reaches 15 s. The history then covers positions ≥ 192,000.
    const Case cases[] = {
        {"a dip", 200000, 0, 196000},
        {"two equal dips: the earlier", 200000, 230400, 196000},
        {"all equal: the oldest kept entry", 0, 0, 188000},
    };
    for (const Case& c : cases) {
        SegmenterConfig cfg = kWhisperSegmenterConfig;
        cfg.partials = false;
        SpeechSegmenter s(cfg, 0.002f);
        auto v = run(s, steps(8000, 240000, 1600, [&](std::uint64_t p) {
                         return p == c.dip_at || p == c.dip2_at ? 0.05f : kLoud;
                     }));
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_EQ(v[0], final_(0, c.cut, 0)) << c.name;
        EXPECT_TRUE(s.in_speech()) << c.name;
        EXPECT_EQ(s.start(), c.cut) << c.name;
        EXPECT_LE(s.history_size(), 31u);
    }
}

TEST(WhisperSegmenter, InterimsGoOnAfterACutWithTheNewSegmentId) {
    SpeechSegmenter s(kWhisperSegmenterConfig, 0.002f);
    auto v = run(s, steps(8000, 260000, 1600, [](auto) { return kLoud; }));
    std::vector<SegmentDecision> after;
    bool cut_seen = false;
    for (const auto& d : v) {
        if (d.kind == Kind::Final) {
            cut_seen = true;
            EXPECT_EQ(d, final_(0, 188000, 0));
        } else if (cut_seen) {
            after.push_back(d);
        }
    }
    ASSERT_TRUE(cut_seen);
    // The segment goes on from 188,000; its interim windows carry that id and
    // are at most 8 s long.
    ASSERT_FALSE(after.empty());
    for (const auto& d : after) {
        EXPECT_EQ(d.id, 188000u);
        EXPECT_GE(d.from, 188000u);
        EXPECT_LE(d.to - d.from, 128000u);
    }
    // Before the cut the windows were capped at 8 s: the last one starts 128,000 back.
    const SegmentDecision& last_before = v[v.size() - after.size() - 2];
    EXPECT_EQ(last_before.kind, Kind::Interim);
    EXPECT_EQ(last_before.to - last_before.from, 128000u);
}

TEST(WhisperSegmenter, TheCutNeverFallsWithinTheFirstSecond) {
    // A short maximum length leaves only entries near the start: the cut is
    // held at one second after it.
    SegmenterConfig c = kWhisperSegmenterConfig;
    c.max_length = 20000;
    c.partials = false;
    SpeechSegmenter s(c, 0.002f);
    auto v = run(s, steps(8000, 20000, 2000, [](auto) { return kLoud; }));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], final_(0, 16000, 0));
}

TEST(WhisperSegmenter, NoInterimsWhenTurnedOff) {
    SegmenterConfig c = kWhisperSegmenterConfig;
    c.partials = false;
    SpeechSegmenter s(c, 0.002f);
    auto v = run(s, steps(100000, 140000, 1600, [](std::uint64_t p) { return p <= 119200 ? kLoud : kQuiet; }));
    EXPECT_EQ(v, (std::vector<SegmentDecision>{final_(92000, 130400, 92000)}));
}

}  // namespace
}  // namespace kelvara::whisper
