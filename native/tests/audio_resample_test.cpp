#include "lib/audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_test_support.hpp"

namespace kelvara::audio {
namespace {

using testing::AudioFixtures;
using testing::read_wav;
using testing::relative_error_against_reference;
using testing::rms_of;

TEST(AudioDownmix, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> block;
        std::uint16_t channels;
        std::vector<float> want;
    };
    const std::vector<Case> cases = {
        {"mono passes through", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
        {"no channel count passes through", {0.5f, 0.25f}, 0, {0.5f, 0.25f}},
        {"silent right channel keeps the left at full level", {0.5f, 0.0f, -0.25f, 0.0f}, 2, {0.5f, -0.25f}},
        {"both live are averaged", {0.5f, 0.25f, -0.5f, 0.0f}, 2, {0.375f, -0.25f}},
        {"all silent uses every channel", {0.0f, 0.0f, 0.0f, 0.0f}, 2, {0.0f, 0.0f}},
        // E = 1.0 vs 0.01: exactly at the 1% line, so the quiet one stays in.
        {"a channel at exactly 1% is kept", {1.0f, 0.1f}, 2, {0.55f}},
        {"a channel under 1% is left out", {1.0f, 0.09f}, 2, {1.0f}},
        {"a NaN channel is left out", {0.5f, nan, 0.5f, 0.0f}, 2, {0.5f, 0.5f}},
        {"values after the last whole frame are dropped", {0.2f, 0.2f, 0.4f, 0.4f, 0.9f}, 2, {0.2f, 0.4f}},
        {"a dead first channel of three", {0.0f, 0.3f, 0.3f, 0.0f, -0.3f, -0.3f}, 3, {0.3f, -0.3f}},
    };
    for (const auto& c : cases) {
        const auto got = downmix_to_mono(c.block, c.channels);
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.what << " @" << i;
    }
}

TEST(AudioDownmix, SixChannelsOfAThousandValuesGive166Frames) {
    std::vector<float> block(1000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 6 == 2) ? 0.5f : 0.0f;
    const auto got = downmix_to_mono(block, 6);
    ASSERT_EQ(got.size(), 166u);
    for (float v : got) EXPECT_EQ(v, 0.5f);
}

TEST(AudioResample, LengthsAndEnds) {
    struct Case {
        std::uint32_t rate;
        std::size_t in;
        std::size_t out;
    };
    // Every block on its own: 1,024 frames at 48 kHz give 341 (not 341.33),
    // at 44.1 kHz 371 (371.52 truncated in 32-bit float).
    const std::vector<Case> cases = {
        {48000, 1024, 341}, {48000, 480, 160}, {44100, 1024, 371}, {44100, 441, 160}, {8000, 80, 160},
        {16000, 123, 123},  {22050, 1000, 725}, {96000, 6, 1},     {48000, 2, 0},     {48000, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<float> x(c.in);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.001f;
        const auto y = resample_to_16k(x, c.rate);
        EXPECT_EQ(y.size(), c.out) << c.rate << " Hz x " << c.in;
        if (!y.empty()) {
            EXPECT_EQ(y.front(), x.front()) << c.rate;
        }
    }
}

TEST(AudioResample, InterpolatesLinearlyAndHoldsTheLastSample) {
    const std::vector<float> x = {0.0f, 1.0f, 0.0f, -1.0f};
    const auto y = resample_to_16k(x, 8000);  // positions 0, 0.5, 1, ... 3.5
    const std::vector<float> want = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.0f};
    ASSERT_EQ(y.size(), want.size());
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_FLOAT_EQ(y[i], want[i]) << i;
    EXPECT_EQ(y.back(), x.back());  // 80 -> 160 ends on the last input too

    const auto same = resample_to_16k(x, 16000);
    EXPECT_EQ(same, x);
    EXPECT_TRUE(resample_to_16k(x, 0).empty());
}

TEST(AudioConvert, SampleFormatsAndLevel) {
    const auto i = i16_to_float(std::vector<std::int16_t>{-32768, 0, 16384, 32767});
    EXPECT_EQ(i, (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
    const auto u = u16_to_float(std::vector<std::uint16_t>{0, 32768, 49152, 65535});
    EXPECT_EQ(u, (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
    EXPECT_EQ(rms(std::vector<float>{}), 0.0f);
    EXPECT_FLOAT_EQ(rms(std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f}), 0.5f);
}

// Our block-by-block resampling of each fixture against sox's own 16 kHz
// conversion of the same file. Linear interpolation without a low-pass filter
// differs from sox by the little speech energy above 8 kHz that it folds back;
// a wrong ratio, a lost phase or a halved level shows as a large error
// (measured here: 0.03 to 0.05 down from 44.1 and 48 kHz).
TEST(AudioResample, MatchesSoxOnSpeechFixtures) {
    struct Case {
        const char* fixture;
        std::size_t block_frames;
        double max_error;
    };
    const std::vector<Case> cases = {
        {"st48_s16", 480, 0.1},  {"st48_s16", 1024, 0.1}, {"st48_f32", 1000, 0.1}, {"st44_s16", 1024, 0.1},
        {"st44_f32", 441, 0.1},  {"st44_u8", 1024, 0.1},  {"st48_u8", 777, 0.1},
        // Up from 8 kHz, straight lines between samples stand further from
        // sox's band-limited curve (about 0.12 here).
        {"six8k_s16", 333, 0.2},
        {"mono16k_s16", 512, 1e-6},
    };
    const auto& fx = AudioFixtures::get();
    for (const auto& c : cases) {
        const auto in = read_wav(fx.path(c.fixture));
        const auto ref = read_wav(fx.sox_reference(c.fixture)).samples;
        std::vector<std::vector<float>> blocks;
        std::vector<float> all;
        const std::size_t step = c.block_frames * in.channels;
        for (std::size_t at = 0; at < in.samples.size(); at += step) {
            const std::size_t len = std::min(step, in.samples.size() - at);
            const std::span<const float> block(in.samples.data() + at, len);
            blocks.push_back(resample_to_16k(downmix_to_mono(block, in.channels), in.rate));
            all.insert(all.end(), blocks.back().begin(), blocks.back().end());
        }
        const double err = relative_error_against_reference(blocks, c.block_frames, in.rate, ref);
        EXPECT_LT(err, c.max_error) << c.fixture << " in blocks of " << c.block_frames;
        // Full level: the silent channels are not mixed in.
        EXPECT_NEAR(rms_of(all) / rms_of(ref), 1.0, 0.05) << c.fixture;
        // Each block is resampled on its own, so the count is the sum of the
        // truncated block lengths, a little under the whole file's.
        const std::size_t frames = in.samples.size() / in.channels;
        const std::size_t whole = frames / c.block_frames;
        const std::size_t tail = frames % c.block_frames;
        const float ratio = 16000.0f / static_cast<float>(in.rate);
        const std::size_t want = whole * static_cast<std::size_t>(static_cast<float>(c.block_frames) * ratio) +
                                 static_cast<std::size_t>(static_cast<float>(tail) * ratio);
        EXPECT_EQ(all.size(), want) << c.fixture;
        std::cout << "[ figures  ] " << c.fixture << " blocks of " << c.block_frames << ": relative error " << err
                  << "\n";
    }
}

}  // namespace
}  // namespace kelvara::audio
