// One transcription: parameters, fault injection, text assembly, the prompt
// echo filter, and the real whisper.cpp on the tiny random-weight model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "audio_test_support.hpp"
#include "lib/whisper/transcribe.hpp"
#include "lib/whisper/whisper_model.hpp"
#include "shell_temp_dir.hpp"
#include "whisper_fake_decoder.hpp"
#include "whisper_test_model.hpp"

// whisper.cpp and ggml are built without the thread sanitizer: their worker
// threads meet at barriers made of atomics the sanitizer cannot see, so the
// copies it intercepts inside them look like races. Only frames of the library
// are excused; a race that involves our own code is still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:ggml_\nrace:whisper_full\n"; }
#endif
// whisper.cpp 1.9.1 does not free the weight buffers it has allocated when it
// refuses a model file part-way through loading (it deletes the context
// without them); the tests of that refusal would otherwise fail on the
// library's leak.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ggml_init\nleak:ggml_aligned_malloc\nleak:ggml_backend_buffer_init\n";
}
#endif

namespace kelvara::whisper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDecoder;
using testing::fails;
using testing::says;
using testing::ScopedEnv;

// ggml prints a backtrace through a debugger on an abort; never in tests.
const bool kNoBacktrace = [] { return ::setenv("GGML_NO_BACKTRACE", "1", 1) == 0; }();

std::vector<float> noise(std::size_t n, float amp, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

TEST(WhisperParams, ThePromptIsExactlyTheBookList) {
    EXPECT_EQ(std::string_view(kWhisperPrompt).size(), 504u);
    EXPECT_TRUE(std::string_view(kWhisperPrompt).starts_with("Bible reading. Genesis, Exodus"));
    EXPECT_TRUE(std::string_view(kWhisperPrompt).ends_with("Jude, Revelation."));
}

// What decides the words is the same for a final and an interim decode of the
// same audio; only the window settings (checked below) may differ. A single
// greedy decoder keeps a decode inside its time budget (the library's default
// is five), English is never translated, no text leaks from one decode into
// the next, and the book list steers the spelling of references.
TEST(WhisperParams, FinalsAndInterimsDecodeTheWordsTheSameWay) {
    const whisper_full_params def = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    for (std::size_t n : {16000u, 32000u, 128000u}) {
        const whisper_full_params fin = whisper_decode_params(n, false);
        const whisper_full_params part = whisper_decode_params(n, true);
        for (const whisper_full_params* p : {&fin, &part}) {
            EXPECT_EQ(p->strategy, WHISPER_SAMPLING_GREEDY) << n;
            EXPECT_EQ(p->greedy.best_of, 1) << n;
            ASSERT_NE(p->language, nullptr);
            EXPECT_STREQ(p->language, "en") << n;
            EXPECT_FALSE(p->translate) << n;
            EXPECT_TRUE(p->no_context) << n;
            EXPECT_EQ(p->initial_prompt, kWhisperPrompt) << n;
            EXPECT_EQ(p->n_threads, def.n_threads) << n;
        }
        // The library writes nothing to the terminal for either kind.
        EXPECT_FALSE(fin.print_progress || fin.print_realtime || part.print_progress || part.print_realtime) << n;
    }
}

TEST(WhisperParams, InterimWindowsDecodeWithAContextForTheirLength) {
    struct Case {
        std::size_t n;
        int max_tokens;
        int audio_ctx;
    };
    const Case cases[] = {
        {32000, 32, 256},    // 2 s
        {128000, 80, 576},   // 8 s, the longest window
        {16000, 24, 192},    // 1 s: 50 + 128 = 178, up to 192
        {16001, 24, 192},
        {24000, 28, 256},    // 1.5 s: 75 + 128 = 203, up to 256
        {1000000, 516, 1500},  // beyond any window: held at the model's 1,500
    };
    for (const Case& c : cases) {
        const whisper_full_params p = whisper_decode_params(c.n, true);
        EXPECT_TRUE(p.no_timestamps) << c.n;
        EXPECT_TRUE(p.single_segment) << c.n;
        EXPECT_EQ(p.max_tokens, c.max_tokens) << c.n;
        EXPECT_EQ(p.audio_ctx, c.audio_ctx) << c.n;
    }
    const whisper_full_params fin = whisper_decode_params(128000, false);
    const whisper_full_params def = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(fin.no_timestamps, def.no_timestamps);
    EXPECT_EQ(fin.single_segment, def.single_segment);
    EXPECT_EQ(fin.max_tokens, def.max_tokens);
    EXPECT_EQ(fin.audio_ctx, def.audio_ctx);
}

TEST(WhisperFault, TheValueIsComparedExactly) {
    using K = SttFault::Kind;
    struct Case {
        const char* value;
        SttFault want;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"fail", {K::Fail, 0}},
        {"FAIL", {}},
        {"fail ", {}},
        {"slow:1500", {K::Slow, 1500}},
        {"slow:+5", {K::Slow, 5}},
        {"slow:0", {K::Slow, 0}},
        {"slow:", {}},
        {"slow:+", {}},
        {"slow:-5", {}},
        {"slow: 5", {}},
        {"slow:5ms", {}},
        {"SLOW:5", {}},
        {"slow:18446744073709551615", {K::Slow, 18446744073709551615ull}},
        {"slow:18446744073709551616", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_stt_fault(c.value), c.want) << (c.value ? c.value : "(unset)");
}

TEST(WhisperText, SegmentsAreJoinedWithoutMissingOrBrokenOnesAndTrimmed) {
    const std::string bad_utf8 = "caf\xC3";
    struct Case {
        std::vector<const char*> in;
        std::string want;
    };
    const Case cases[] = {
        {{" In the beginning", " God created"}, "In the beginning  God created"},
        {{nullptr, " one", bad_utf8.c_str(), "two "}, "one two"},
        {{"\xE2\x80\x83 wide space\xC2\xA0"}, "wide space"},
        {{" ", "\t"}, ""},
        {{}, ""},
        {{"[BLANK_AUDIO]"}, "[BLANK_AUDIO]"},
    };
    for (const Case& c : cases) EXPECT_EQ(join_segment_texts(c.in), c.want);
}

TEST(WhisperText, ThePromptEchoFilter) {
    struct Case {
        const char* text;
        bool echo;
    };
    const Case cases[] = {
        {"Genesis, Exodus, Leviticus.", true},
        {"genesis exodus LEVITICUS", true},
        {"Bible reading. Genesis, Exodus", true},
        {"[music] Genesis Exodus Leviticus", true},
        {"Genesis] Exodus Leviticus Numbers", true},  // the first piece loses its text up to "]" too
        {"Genesis, Exodus", false},                   // only two words
        {"[BLANK_AUDIO]", false},                     // no words once tags are removed
        {"Genesis, Exodus and Leviticus", false},
        {"John 3 16 Romans", false},
        {"[a] [b] Genesis [c] Exodus [d] Job", true},
        {"Genesis [unclosed Exodus Leviticus", false},  // "unclosed" is no prompt word
    };
    for (const Case& c : cases) EXPECT_EQ(is_prompt_echo(c.text), c.echo) << c.text;
}

class WhisperTranscribe : public ::testing::Test {
protected:
    listen::ManualClock clock;
};

TEST_F(WhisperTranscribe, AnEmptySliceFailsWithoutDecoding) {
    FakeDecoder dec(&clock, {});
    auto r = transcribe_segment(dec, {}, false, clock);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "speech model error: Input sample buffer was empty.");
    EXPECT_TRUE(dec.calls().empty());
}

TEST_F(WhisperTranscribe, TextTimeAndTheEchoFilter) {
    const auto pcm = noise(32000, 0.1f);
    FakeDecoder dec(&clock, {says({std::string(" Romans"), std::nullopt, std::string(" 8 28 ")}, 250ms),
                             says({std::string(" Genesis, Exodus,"), std::string(" Leviticus.")}, 40ms)});
    auto a = transcribe_segment(dec, pcm, true, clock);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.value().text, "Romans  8 28");  // each segment keeps its own leading space
    EXPECT_EQ(a.value().ms, 250u);
    ASSERT_EQ(dec.calls().size(), 1u);
    EXPECT_EQ(dec.calls()[0].n, 32000u);
    EXPECT_TRUE(dec.calls()[0].single_segment);

    auto b = transcribe_segment(dec, pcm, false, clock);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value().text, "");
    EXPECT_EQ(b.value().ms, 40u);
    EXPECT_FALSE(dec.calls()[1].single_segment);
}

TEST_F(WhisperTranscribe, ADecodeFailureNamesTheLibraryCode) {
    const auto pcm = noise(16000, 0.1f);
    FakeDecoder dec(&clock, {fails(-6), fails(-42)});
    EXPECT_EQ(transcribe_segment(dec, pcm, false, clock).error(), "speech model error: could not encode the audio");
    EXPECT_EQ(transcribe_segment(dec, pcm, false, clock).error(), "speech model error: whisper failed with code -42");
}

TEST_F(WhisperTranscribe, FaultInjectionFailsOrSlowsEveryCall) {
    const auto pcm = noise(16000, 0.1f);
    FakeDecoder dec(&clock, {}, says({std::string("x")}, 30ms));
    {
        ScopedEnv fault(kSttFaultVariable, "fail");
        auto r = transcribe_segment(dec, pcm, false, clock);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "test fault");
        EXPECT_TRUE(dec.calls().empty());
    }
    {
        ScopedEnv fault(kSttFaultVariable, "slow:1500");
        auto r = transcribe_segment(dec, pcm, false, clock);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().ms, 1530u);  // the delay is part of the time
    }
    {
        ScopedEnv fault(kSttFaultVariable, "slow:-5");
        EXPECT_EQ(transcribe_segment(dec, pcm, false, clock).value().ms, 30u);
    }
    {
        // An absurd delay saturates instead of overflowing the clock's arithmetic.
        ScopedEnv fault(kSttFaultVariable, "slow:18446744073709551615");
        const auto before = clock.now();
        auto r = transcribe_segment(dec, pcm, false, clock);
        ASSERT_TRUE(r.ok());
        EXPECT_GT(clock.now(), before);
        EXPECT_GT(r.value().ms, 1'000'000'000u);
    }
}

// ---------------------------------------------------------------------------
// The real library on the tiny model

TEST(WhisperModelFile, TheTinyModelPassesTheCheck) {
    auto facts = check_whisper_model_file(testing::tiny_whisper_model());
    ASSERT_TRUE(facts.ok()) << facts.error();
    EXPECT_EQ(facts.value().tensors, 11u + 15u + 24u);
    EXPECT_EQ(facts.value().n_vocab, 51864);
    EXPECT_EQ(facts.value().size, fs::file_size(testing::tiny_whisper_model()));
    EXPECT_LT(facts.value().size, 10u * 1024 * 1024);
}

TEST(WhisperModelFile, DamagedFilesAreRefusedBeforeTheLibrarySeesThem) {
    testing::TempDir tmp;
    std::ifstream in(testing::tiny_whisper_model(), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const std::string& name, const std::string& bytes) {
        const fs::path p = tmp.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    auto patched_i32 = [&](std::size_t at, std::int32_t v) {
        std::string b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 20)},
        {"cut in the vocabulary", good.substr(0, 100000)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"a stray byte at the end", good + "x"},
        {"bad magic", patched_i32(0, 0x12345678)},
        {"unknown ftype (aborts inside ggml)", patched_i32(44, 5)},
        {"negative ftype", patched_i32(44, -1)},
        {"odd vocabulary size", patched_i32(4, 50000)},
        {"state not shared", patched_i32(28, 32)},
        {"ends after the mel filters", good.substr(0, 4 + 44 + 8 + 80 * 201 * 4)},
    };
    for (const Case& c : cases) {
        const fs::path p = write("m.bin", c.bytes);
        auto r = check_whisper_model_file(p);
        EXPECT_FALSE(r.ok()) << c.name;
    }
    EXPECT_FALSE(check_whisper_model_file(tmp.path() / "missing.bin").ok());
}

TEST(WhisperModelFile, ThePublishedDigestIsChecked) {
    auto sha = file_sha1_hex(testing::tiny_whisper_model());
    ASSERT_TRUE(sha.ok()) << sha.error();
    // Held against an independent tool.
    const auto tool = testing::run_tool({"sha1sum", testing::tiny_whisper_model().string()});
    ASSERT_EQ(tool.rc, 0);
    EXPECT_EQ(tool.out.substr(0, 40), sha.value());

    EXPECT_TRUE(check_whisper_model_file(testing::tiny_whisper_model(), sha.value()).ok());
    auto wrong = check_whisper_model_file(testing::tiny_whisper_model(), "c78c86eb1a8faa21b369bcd33207cc90d64ae9df");
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().find("SHA-1"), std::string::npos);

    EXPECT_EQ(published_whisper_sha1("tiny.en"), "c78c86eb1a8faa21b369bcd33207cc90d64ae9df");
    EXPECT_EQ(published_whisper_sha1("base.en"), "137c40403d78fd54d454da0f9bd998f78703390c");
    EXPECT_EQ(published_whisper_sha1("small.en"), "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022");
    EXPECT_FALSE(published_whisper_sha1("my-own-model").has_value());
}

TEST(WhisperLibrary, AFileTheLibraryRefusesGivesTheContextError) {
    testing::TempDir tmp;
    const fs::path p = tmp.path() / "ggml-garbage.bin";
    std::ofstream(p, std::ios::binary) << "this is not a model";
    auto m = load_whisper_model(p);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "Failed to create a new whisper context.");
}

TEST(WhisperLibrary, TheTinyModelLoadsAndTranscribesFinalsAndInterims) {
    if (testing::kUnderThreadSanitizer) GTEST_SKIP() << "the library is not built for the thread sanitizer";
    auto model = load_whisper_model(testing::tiny_whisper_model());
    ASSERT_TRUE(model.ok()) << model.error();
    auto dec = make_whisper_decoder(model.value());
    ASSERT_NE(dec, nullptr);
    const auto five_s = noise(80000, 0.2f);
    // The fixture's weights make every decode say " amen": with timestamps
    // (timestamp, word, end) and without (word, end).
    auto fin = transcribe_segment(*dec, five_s, false);
    ASSERT_TRUE(fin.ok()) << fin.error();
    EXPECT_EQ(fin.value().text, "amen");
    const auto two_s = noise(32000, 0.2f, 9);
    auto part = transcribe_segment(*dec, two_s, true);
    ASSERT_TRUE(part.ok()) << part.error();
    EXPECT_EQ(part.value().text, "amen");
    // A second state on the same model decodes on its own.
    auto dec2 = make_whisper_decoder(model.value());
    ASSERT_NE(dec2, nullptr);
    EXPECT_TRUE(transcribe_segment(*dec2, two_s, true).ok());
    // The state keeps the model alive after the cache lets go of it.
    std::weak_ptr<WhisperModel> weak = model.value();
    model.value().reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(transcribe_segment(*dec, two_s, false).ok());
    dec.reset();
    dec2.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kelvara::whisper
