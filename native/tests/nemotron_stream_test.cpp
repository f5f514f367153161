// The Nemotron engine's rules against a scripted recognizer: feeding,
// partials, the one-second commit, the 15-second split, the resets and the
// order of events; and the pure text helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/listen/listen_state.hpp"
#include "lib/nemotron/stream.hpp"
#include "nemotron_fake_recognizer.hpp"
#include "shell_test_host.hpp"

namespace kelvara {
namespace {

using nemotron::NemotronStream;
using nemotron::StepItem;
using nemotron::Token;
using testing::FakeRecognizer;
using testing::FakeScript;
using Json = nlohmann::ordered_json;
using Kind = StepItem::Kind;

const std::string kMark = "\xE2\x96\x81";  // U+2581

std::string w(const std::string& word) { return kMark + word; }

// Audio whose every sample holds its own absolute index.
void arrive(listen::ListenState& state, std::uint64_t n) {
    const std::uint64_t from = state.received.load();
    std::vector<float> block(n);
    for (std::uint64_t i = 0; i < n; ++i) block[i] = static_cast<float>(from + i);
    listen::append_samples(state, block);
}

class StepRig {
public:
    StepRig() {
        s.recognizer = std::make_shared<FakeRecognizer>(script);
        s.stream = nemotron::open_stream(*s.recognizer);
    }

    // One 100 ms cycle: 1,600 samples arrive, then a step.
    nemotron::StepResult cycle(std::uint64_t samples = 1600) {
        arrive(*state, samples);
        const std::uint64_t received = state->received.load();
        const std::uint64_t length = state->samples.lock()->size();
        return nemotron::nemotron_step(s, received, received - length, *state);
    }
    // Runs cycles until `seconds` of audio have arrived; collects the items.
    std::vector<StepItem> run_to(double seconds) {
        std::vector<StepItem> items;
        while (static_cast<double>(state->received.load()) < seconds * 16000.0) {
            auto r = cycle();
            items.insert(items.end(), r.items.begin(), r.items.end());
        }
        return items;
    }

    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::shared_ptr<listen::ListenState> state = listen::new_listen_state();
    NemotronStream s;
};

std::uint64_t at(double seconds) { return static_cast<std::uint64_t>(seconds * 16000.0); }

StepItem partial(std::string text, std::uint64_t seg) { return StepItem{Kind::Partial, std::move(text), seg, 0}; }
StepItem final_text(std::string text, std::uint64_t seg, std::uint64_t pos) {
    return StepItem{Kind::Final, std::move(text), seg, pos};
}

TEST(NemotronText, TokensBecomeSingleSpacedWordsWithoutSpecialTokens) {
    struct Case {
        std::vector<std::string> tokens;
        std::string text;
    };
    const Case cases[] = {
        {{w("in"), w("the")}, "in the"},
        {{w("in"), "<blk>", w("the"), "<unk>"}, "in the"},
        {{w("begin"), "ning", w("God")}, "beginning God"},
        {{kMark, kMark, " ", "\t"}, ""},
        {{"<", ">", "<>"}, "<>"},  // "<" and ">" alone are text; "<>" is special
        {{"", w("a"), "", kMark + kMark + "b" + kMark}, "a b"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(nemotron::tokens_to_text(c.tokens), c.text);
    // "<" then ">" as separate tokens are not special, but joined they read "<>".
    EXPECT_EQ(nemotron::tokens_to_text({"<", "x", ">"}), "<x>");
}

TEST(NemotronText, SpecialTokensAreDroppedWithTheirTimes) {
    const std::vector<Token> in = {{"<blk>", 0.1f}, {w("in"), 0.2f}, {"", 0.3f}, {"<", 0.4f}, {"<sil>", 0.5f}};
    EXPECT_EQ(nemotron::drop_special_tokens(in),
              (std::vector<Token>{{w("in"), 0.2f}, {"", 0.3f}, {"<", 0.4f}}));
}

TEST(NemotronText, SplitTakesTheLargestGapAndTheLaterOfEqualOnes) {
    auto tokens = [](std::vector<float> times) {
        std::vector<Token> t;
        for (float x : times) t.push_back(Token{"x", x});
        return t;
    };
    struct Case {
        std::size_t s, e;
        std::vector<float> times;
        std::optional<std::size_t> want;
    };
    const Case cases[] = {
        {1, 3, {0.0f, 0.5f, 1.0f}, 2},               // equal gaps: the later wins
        {1, 4, {0.0f, 0.2f, 1.4f, 1.5f}, 2},         // the largest gap is before index 2
        {2, 3, {0.0f, 5.0f, 5.1f}, 2},               // one candidate
        {3, 3, {0.0f, 1.0f, 2.0f}, std::nullopt},    // empty range
        {4, 3, {0.0f, 1.0f, 2.0f}, std::nullopt},
        {0, 3, {0.0f, 0.1f, 0.2f}, 2},               // the first token has no gap before it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nemotron::split_at_largest_gap(c.s, c.e, tokens(c.times)), c.want) << c.s << ".." << c.e;
    }
}

TEST(NemotronText, ResultsAreReadFromTokensAndTimestampsOnly) {
    auto parse = [](const std::string& j) { return nemotron::parse_result(j); };
    EXPECT_EQ(parse(R"({"text":"x","tokens":["a","b"],"timestamps":[0.5,1.25]})"),
              (std::vector<Token>{{"a", 0.5f}, {"b", 1.25f}}));
    // As many pairs as the shorter list.
    EXPECT_EQ(parse(R"({"tokens":["a","b"],"timestamps":[0.5]})"), (std::vector<Token>{{"a", 0.5f}}));
    EXPECT_EQ(parse(R"({"tokens":["a"],"timestamps":[0.5,0.7]})"), (std::vector<Token>{{"a", 0.5f}}));
    EXPECT_EQ(parse(R"({"tokens":["a"]})"), std::vector<Token>{});
    for (const char* bad : {"", "not json", "[]", R"({"timestamps":[1]})", R"({"tokens":"a"})",
                            R"({"tokens":[1],"timestamps":[1]})", R"({"tokens":["a"],"timestamps":["1"]})",
                            R"({"tokens":["a"],"timestamps":{}})"}) {
        EXPECT_EQ(parse(bad), std::nullopt) << bad;
    }
}

TEST(NemotronStep, SpeechThenASecondOfSilenceGivesPartialsThenOneFinalAndANewStream) {
    StepRig rig;
    rig.script->words = {{w("in"), at(1.05)}, {w("the"), at(1.35)}, {w("beginning"), at(1.65)},
                         {w("God"), at(5.05)}};
    const auto items = rig.run_to(4.0);
    // The last word at 1.65 s: one second later (a step at 2.7 s) it is committed.
    EXPECT_EQ(items, (std::vector<StepItem>{partial("in", 0), partial("in the", 0), partial("in the beginning", 0),
                                            final_text("in the beginning", 0, at(1.65))}));
    // The commit replaced the stream; the new one had its language set and
    // was fed again from one second before the newest sample.
    ASSERT_EQ(rig.script->streams.size(), 2u);
    for (auto& st : rig.script->streams) {
        EXPECT_EQ(st->options, (std::vector<std::pair<std::string, std::string>>{{"language", "en"}}));
    }
    EXPECT_EQ(rig.script->streams[1]->fed.front(), static_cast<float>(at(2.7) - 16000));
    EXPECT_EQ(rig.s.committed, 0u);
    EXPECT_EQ(rig.s.seg, 1u);

    const auto next = rig.run_to(7.0);
    EXPECT_EQ(next, (std::vector<StepItem>{partial("God", 1), final_text("God", 1, at(5.05))}));
}

TEST(NemotronStep, TheSameOpenTextIsSentOnce) {
    StepRig rig;
    rig.script->words = {{w("grace"), at(0.5)}};
    const auto items = rig.run_to(1.4);
    EXPECT_EQ(items, (std::vector<StepItem>{partial("grace", 0)}));
}

TEST(NemotronStep, AMonologueIsCutAtTheLargestPauseOfItsSecondHalfOnce15SecondsAreOpen) {
    StepRig rig;
    // A word every 0.4 s from 0.2 s on, with a 0.7 s pause after 3.4 s
    // (first half) and a 0.8 s one after 11.7 s (second half).
    std::vector<std::string> expect_first, expect_rest;
    double t = 0.2;
    for (int i = 0; t < 15.45; ++i) {
        std::string word = "w";  // appended: GCC 12 misreads "w" + string at -O3 (-Wrestrict)
        word += std::to_string(i);
        rig.script->words.push_back({w(word), at(t)});
        (t < 12.0 ? expect_first : expect_rest).push_back(word);
        t += i == 8 ? 0.7 : (i == 28 ? 0.8 : 0.4);
    }
    ASSERT_EQ(expect_first.size(), 29u);
    const auto items = rig.run_to(15.4);  // the word at 15.3 s arrives in the last cycle
    std::vector<StepItem> finals;
    for (auto& it : items) {
        if (it.kind == Kind::Final) finals.push_back(it);
    }
    ASSERT_EQ(finals.size(), 1u);
    std::string first_text;
    for (auto& x : expect_first) first_text += (first_text.empty() ? "" : " ") + x;
    EXPECT_EQ(finals[0].text, first_text);
    EXPECT_EQ(finals[0].seg, 0u);
    EXPECT_EQ(finals[0].position, rig.script->words[expect_first.size() - 1].position);
    // No new stream; the text after the cut stays open and is the next partial.
    EXPECT_EQ(rig.script->streams.size(), 1u);
    EXPECT_EQ(rig.s.committed, expect_first.size());
    EXPECT_EQ(rig.s.seg, 1u);
    EXPECT_TRUE(rig.s.last_partial.empty());
    const auto after = rig.cycle();
    ASSERT_FALSE(after.items.empty());
    EXPECT_EQ(after.items[0].kind, Kind::Partial);
    EXPECT_EQ(after.items[0].seg, 1u);
    EXPECT_EQ(after.items[0].text.rfind(expect_rest.front(), 0), 0u) << after.items[0].text;
}

TEST(NemotronStep, AnEmptyCommitSendsNothingButAdvancesTheSegment) {
    StepRig rig;
    rig.script->words = {{kMark, at(0.5)}, {kMark, at(0.6)}, {w("amen"), at(3.0)}};
    const auto items = rig.run_to(5.0);
    EXPECT_EQ(items, (std::vector<StepItem>{partial("amen", 1), final_text("amen", 1, at(3.0))}));
}

TEST(NemotronStep, ThirtySecondsWithoutOpenTextReplaceTheStreamSilently) {
    StepRig rig;
    const auto items = rig.run_to(30.0);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(rig.script->streams.size(), 1u);
    rig.s.seg = 7;
    rig.s.last_partial = "kept";
    rig.cycle();  // t = 30.1 s > 30 s
    ASSERT_EQ(rig.script->streams.size(), 2u);
    EXPECT_EQ(rig.script->streams[1]->options.size(), 1u);
    EXPECT_EQ(rig.s.stream_start, at(30.1) - 16000);
    EXPECT_EQ(rig.s.fed, rig.s.stream_start);
    EXPECT_EQ(rig.s.seg, 7u);
    EXPECT_EQ(rig.s.last_partial, "kept");
    rig.cycle();
    EXPECT_EQ(rig.script->streams[1]->fed.front(), static_cast<float>(at(30.1) - 16000));
    EXPECT_EQ(rig.script->streams[1]->fed.size(), 16000u + 1600u);
}

TEST(NemotronStep, SamplesThatLeftTheBufferAreSkippedNotFedLate) {
    StepRig rig;
    arrive(*rig.state, listen::kBufferSamples + 50000);
    const std::uint64_t received = rig.state->received.load();
    const auto r = nemotron::nemotron_step(rig.s, received, received - listen::kBufferSamples, *rig.state);
    EXPECT_TRUE(r.decoded);
    const auto& fed = rig.script->streams[0]->fed;
    ASSERT_EQ(fed.size(), listen::kBufferSamples);
    EXPECT_EQ(fed.front(), 50000.0f);
    // 63 s of stream time without a token: the stream was also replaced,
    // starting a second before the newest sample.
    EXPECT_EQ(rig.script->streams.size(), 2u);
    EXPECT_EQ(rig.s.fed, received - 16000);
}

TEST(NemotronStep, OnlySamplesUpToTheCountReadBeforeTheStepAreFed) {
    StepRig rig;
    arrive(*rig.state, 3200);
    const std::uint64_t received = rig.state->received.load();
    arrive(*rig.state, 1600);  // arrives between the read and the step
    nemotron::nemotron_step(rig.s, received, 0, *rig.state);
    EXPECT_EQ(rig.script->streams[0]->fed.size(), 3200u);
    EXPECT_EQ(rig.s.fed, 3200u);
    // Nothing new: no feeding, no decoding.
    const auto again = nemotron::nemotron_step(rig.s, received, 0, *rig.state);
    EXPECT_FALSE(again.decoded);
}

TEST(NemotronStep, DecodingIsReportedEvenWhenTheResultCannotBeRead) {
    StepRig rig;
    rig.script->raw_result = "{not json";
    auto r = rig.cycle();
    EXPECT_TRUE(r.decoded);
    EXPECT_TRUE(r.items.empty());
    // Too little audio for a decode: not decoded.
    r = rig.cycle(800);
    EXPECT_FALSE(r.decoded);
}

TEST(NemotronStep, ACommittedCountAboveTheTokensIsLowered) {
    StepRig rig;
    rig.script->words = {{w("one"), at(0.3)}, {w("two"), at(0.45)}};
    rig.s.committed = 5;
    const auto r = rig.cycle(8000);
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(rig.s.committed, 2u);
    // Only what comes after the lowered count is open.
    rig.script->words.push_back({w("three"), at(0.55)});
    EXPECT_EQ(rig.cycle().items, (std::vector<StepItem>{partial("three", 0)}));
}

TEST(NemotronStep, FinalPositionsStayExactFarIntoALongSession) {
    // Beyond 2^24 samples a 32-bit float cannot hold every index: the
    // position is the stream start plus the token's offset, added as integers.
    StepRig rig;
    const std::uint64_t start = (std::uint64_t{1} << 24) + 12345;
    std::vector<float> pad(1600, 0.0f);
    rig.state->received = start;  // as if that much audio had passed
    rig.s.stream_start = rig.s.fed = start;
    rig.s.stream = nemotron::open_stream(*rig.s.recognizer);
    // The fake reads positions from sample values, which cannot hold these
    // indexes: script the result directly instead.
    rig.script->raw_result = Json{{"tokens", {w("late")}}, {"timestamps", {0.5}}}.dump();
    std::vector<StepItem> items;
    for (int i = 0; i < 20 && (items.empty() || items.back().kind != Kind::Final); ++i) {
        listen::append_samples(*rig.state, pad);
        const std::uint64_t received = rig.state->received.load();
        const std::uint64_t length = rig.state->samples.lock()->size();
        auto r = nemotron::nemotron_step(rig.s, received, received - length, *rig.state);
        items.insert(items.end(), r.items.begin(), r.items.end());
    }
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1], final_text("late", 0, start + 8000));
}

// The engine thread in virtual time.
class ThreadRig {
public:
    ThreadRig() {
        state->running = true;
        state->generation = 1;
        state->input_level.set(0.25f);
        clock.on_sleep([this](listen::Clock::duration) {
            arrive(*state, 1600);
            if (state->received.load() >= stop_at) state->running = false;
        });
    }
    void run(double seconds) {
        stop_at = at(seconds);
        nemotron::StreamThreadDeps deps;
        deps.clock = &clock;
        deps.record = [this](std::uint64_t pos, std::string text) {
            host.emit("(recorded)", Json{{"position", pos}, {"text", text}});
        };
        nemotron::nemotron_stream_thread(host, state, 1, std::make_shared<FakeRecognizer>(script), deps);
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
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    testing::TestHost host;
    std::uint64_t stop_at = 0;
};

TEST(NemotronThread, HealthThenPartialThenTheRecordingBeforeTheTranscript) {
    ThreadRig rig;
    rig.script->words = {{w("and"), at(1.05)}, {w("God"), at(1.25)}, {w("said"), at(4.05)}};
    rig.run(4.5);
    std::vector<std::string> order;
    for (auto& [name, payload] : rig.events()) {
        if (name != "stt-alive" && name != "level") order.push_back(name);
    }
    // Every cycle decodes: one health per cycle, before that cycle's items.
    const std::vector<std::string> want_tail = {"stt-health", "(recorded)", "transcript"};
    auto it = std::search(order.begin(), order.end(), want_tail.begin(), want_tail.end());
    ASSERT_NE(it, order.end());
    const auto partials = rig.events("transcript-partial");
    ASSERT_EQ(partials.size(), 3u);
    EXPECT_EQ(partials[1].second, (Json{{"text", "and God"}, {"ms", 0}, {"seg", 0}}));
    EXPECT_EQ(partials[2].second, (Json{{"text", "said"}, {"ms", 0}, {"seg", 1}}));
    EXPECT_EQ(rig.events("transcript"), (std::vector<std::pair<std::string, Json>>{
                                            {"transcript", Json{{"text", "and God"}, {"ms", 0}, {"seg", 0}}}}));
    EXPECT_EQ(rig.events("(recorded)")[0].second, (Json{{"position", at(1.25)}, {"text", "and God"}}));
    // "said" was still open when listening stopped: never sent as final.
    EXPECT_EQ(rig.events("(recorded)").size(), 1u);

    const auto health = rig.events("stt-health");
    EXPECT_EQ(health.size(), 45u);
    EXPECT_EQ(health[0].second, (Json{{"lag_s", 0}, {"ms", 0}, {"error", nullptr}}));
    // A heartbeat each second, a level every fourth cycle.
    EXPECT_EQ(rig.events("stt-alive").size(), 4u);
    const auto levels = rig.events("level");
    EXPECT_EQ(levels.size(), 11u);
    EXPECT_EQ(levels[0].second, Json(0.25));
}

TEST(NemotronThread, EndsWhenItsGenerationIsOver) {
    ThreadRig rig;
    rig.clock.on_sleep([&](listen::Clock::duration) {
        arrive(*rig.state, 1600);
        if (rig.state->received.load() >= at(1.0)) rig.state->generation = 2;
    });
    rig.run(100.0);
    EXPECT_EQ(rig.state->received.load(), at(1.0));
}

}  // namespace
}  // namespace kelvara
