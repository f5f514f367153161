#include "lib/listen/listen_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "lib/listen/events.hpp"
#include "shell_test_host.hpp"

namespace kelvara::listen {
namespace {

TEST(ListenState, FreshStateHasTheInitialValues) {
    auto s = new_listen_state();
    EXPECT_FALSE(s->running.load());
    EXPECT_EQ(s->generation.load(), 0u);
    EXPECT_TRUE(s->samples.lock()->empty());
    EXPECT_EQ(s->received.load(), 0u);
    EXPECT_EQ(s->input_level.get(), 0.0f);
    EXPECT_EQ(s->noise_floor.get(), 0.002f);
    EXPECT_EQ(s->whisper_context.get(), nullptr);
    EXPECT_EQ(s->whisper_model.get(), "");
}

TEST(ListenState, BufferKeepsTheNewestSixtySecondsAndTheIndexRuleHolds) {
    // 61 s of 10 ms blocks, each sample holding its own position (exact in
    // float below 2^24), so every element can be checked against the rule.
    auto s = new_listen_state();
    std::vector<float> block(160);
    std::uint64_t pos = 0;
    for (int b = 0; b < 6100; ++b) {
        for (float& v : block) v = static_cast<float>(pos++);
        append_samples(*s, block);
    }
    EXPECT_EQ(s->received.load(), 976000u);
    auto buf = s->samples.lock();
    ASSERT_EQ(buf->size(), kBufferSamples);
    EXPECT_EQ(buf->back(), static_cast<float>(s->received.load() - 1));
    const std::uint64_t received = s->received.load();
    for (std::uint64_t p : {received - kBufferSamples, received - 1, std::uint64_t{500000}}) {
        auto i = sample_index(received, buf->size(), p);
        ASSERT_TRUE(i.has_value()) << p;
        EXPECT_EQ((*buf)[*i], static_cast<float>(p));
    }
    for (std::size_t i = 0; i < buf->size(); ++i) {
        ASSERT_EQ((*buf)[i], static_cast<float>(received - kBufferSamples + i)) << i;
    }
    EXPECT_FALSE(sample_index(received, buf->size(), received - kBufferSamples - 1).has_value());
    EXPECT_FALSE(sample_index(received, buf->size(), received).has_value());
}

TEST(ListenState, OneBlockLargerThanTheBufferKeepsItsTail) {
    auto s = new_listen_state();
    std::vector<float> big(kBufferSamples + 7);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
    append_samples(*s, big);
    auto buf = s->samples.lock();
    ASSERT_EQ(buf->size(), kBufferSamples);
    EXPECT_EQ(buf->front(), 7.0f);
    EXPECT_EQ(s->received.load(), kBufferSamples + 7);
}

TEST(SampleRing, KeepsTheNewestSamplesAcrossWrapAround) {
    // Blocks of many sizes into a ring of 10 against a plain model of the
    // rule (append, then drop the oldest beyond 10); the sizes make the write
    // position cross the end of the storage at every offset, land exactly on
    // it, and jump over the whole ring.
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;
    };
    const std::vector<Case> cases = {
        {"fills without wrapping", {3, 3, 4}},
        {"wraps by one", {10, 1}},
        {"wraps inside a block", {7, 6, 6, 6}},
        {"block as large as the ring", {4, 10, 3}},
        {"block larger than the ring", {5, 23, 2}},
        {"empty blocks change nothing", {0, 6, 0, 9, 0}},
        {"every offset", {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SampleRing ring(10);
        std::vector<float> model;
        float next = 0.0f;
        for (std::size_t n : c.blocks) {
            std::vector<float> block(n);
            for (float& v : block) v = next++;
            ring.append(block);
            model.insert(model.end(), block.begin(), block.end());
            if (model.size() > 10) model.erase(model.begin(), model.end() - 10);

            ASSERT_EQ(ring.size(), model.size()) << c.name;
            for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(ring[i], model[i]) << c.name << " at " << i;
            // Every range comes back whole and in order, seam or not.
            for (std::size_t first = 0; first <= model.size(); ++first) {
                for (std::size_t last = first; last <= model.size(); ++last) {
                    const auto [a, b] = ring.pieces(first, last);
                    ASSERT_EQ(a.size() + b.size(), last - first) << c.name;
                    ASSERT_TRUE(b.empty() || !a.empty()) << c.name;
                    const std::vector<float> got = ring.copy(first, last);
                    ASSERT_EQ(got, std::vector<float>(model.begin() + static_cast<std::ptrdiff_t>(first),
                                                      model.begin() + static_cast<std::ptrdiff_t>(last)))
                        << c.name << " " << first << ".." << last;
                }
            }
        }
        ring.clear();
        EXPECT_TRUE(ring.empty()) << c.name;
        ring.append(std::vector<float>{42.0f});
        EXPECT_EQ(ring.front(), 42.0f) << c.name;
        EXPECT_EQ(ring.back(), 42.0f) << c.name;
    }
}

TEST(ListenState, ReceivedAgreesWithTheBufferForAReaderHoldingTheLock) {
    // Two writers (the callbacks of an old and a new run can overlap) and a
    // reader that checks the newest sample's position under the lock.
    auto s = new_listen_state();
    std::atomic<bool> stop{false};
    auto writer = [&](float tag) {
        std::vector<float> block(480, tag);
        for (int i = 0; i < 3000; ++i) append_samples(*s, block);
    };
    std::thread a(writer, 1.0f), b(writer, 2.0f);
    std::thread reader([&] {
        while (!stop.load()) {
            auto buf = s->samples.lock();
            const std::uint64_t r = s->received.load();
            if (!buf->empty()) {
                ASSERT_GE(r, buf->size());
                ASSERT_TRUE(sample_index(r, buf->size(), r - 1).has_value());
            }
        }
    });
    a.join();
    b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(s->received.load(), 2u * 3000 * 480);
    EXPECT_EQ(s->samples.lock()->size(), kBufferSamples);
}

TEST(ListenState, RunIsCurrentOnlyWhileRunningWithItsGeneration) {
    auto s = new_listen_state();
    s->running = true;
    const std::uint64_t g = s->generation.fetch_add(1) + 1;  // the value after the add
    EXPECT_TRUE(run_is_current(*s, g));
    s->generation.fetch_add(1);  // a stop, or a newer start
    EXPECT_FALSE(run_is_current(*s, g));
    EXPECT_TRUE(run_is_current(*s, g + 1));
    s->running = false;
    EXPECT_FALSE(run_is_current(*s, g + 1));
}

TEST(ListenEvents, PayloadsKeepTheirKeyOrderAndNullForNonFiniteNumbers) {
    struct Case {
        float lag_s;
        std::uint64_t ms;
        const char* error;  // nullptr: healthy
        const char* json;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.1f, 250, nullptr, R"({"lag_s":0.1,"ms":250,"error":null})"},
        {nan, 0, "boom", R"({"lag_s":null,"ms":0,"error":"boom"})"},
        {-inf, 7, "Deepgram: closed", R"({"lag_s":null,"ms":7,"error":"Deepgram: closed"})"},
        {2.0f, 18446744073709551615ull, nullptr, R"({"lag_s":2.0,"ms":18446744073709551615,"error":null})"},
    };
    for (const auto& c : cases) {
        SttHealth health;
        health.lag_s = c.lag_s;
        health.ms = c.ms;
        if (c.error != nullptr) health.error = c.error;
        EXPECT_EQ(nlohmann::ordered_json(health).dump(), c.json);
    }

    EXPECT_EQ(nlohmann::ordered_json(TranscriptPayload{"In the beginning", 812, 48000}).dump(),
              R"({"text":"In the beginning","ms":812,"seg":48000})");
    EXPECT_EQ(nlohmann::ordered_json(TranscriptPayload{"", 0, 0}).dump(), R"({"text":"","ms":0,"seg":0})");
}

TEST(ListenEvents, SendersUseTheEventNames) {
    testing::TestHost host;
    emit_transcript(host, {"a", 1, 2});
    emit_transcript_partial(host, {"b", 3, 4});
    emit_stt_health(host, {0.5f, 9, std::nullopt});
    emit_stt_alive(host);
    emit_level(host, 0.3f);
    emit_level(host, std::numeric_limits<float>::quiet_NaN());
    emit_listen_status(host, "No input device found.");
    const auto ev = host.events();
    ASSERT_EQ(ev.size(), 7u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"transcript", R"({"text":"a","ms":1,"seg":2})"},
        {"transcript-partial", R"({"text":"b","ms":3,"seg":4})"},
        {"stt-health", R"({"lag_s":0.5,"ms":9,"error":null})"},
        {"stt-alive", "null"},
        {"level", "0.3"},
        {"level", "null"},
        {"listen-status", R"("No input device found.")"},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(ev[i].first, want[i].first);
        EXPECT_EQ(ev[i].second.dump(), want[i].second);
    }
}

}  // namespace
}  // namespace kelvara::listen
