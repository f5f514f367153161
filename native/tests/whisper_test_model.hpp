// A tiny Whisper model with random weights, written in ggml's file format at
// test time: one encoder and one decoder layer of 64 dimensions, the real
// vocabulary size, about 7 MB. whisper.cpp loads it and decodes with it
// quickly; what it says is nonsense, which is all the tests need to run the
// real load, state, decode and cache paths.
//
// Random weights alone would decode until the context is full, six times over
// (the temperature fallback), which takes many seconds on a busy machine. So
// the token embeddings (which are also the output projection) are laid out on
// two zero-mean directions d and d': the special tokens point along d', the
// ordinary words along d, the end of text is a long d, the first timestamp a
// long d', and one word, " amen", lies between the two. After the special
// tokens that start a decode " amen" (or the first timestamp, when timestamps
// are on) wins; after it, or after any word, the end of text wins. Every
// decode is short and confident: an interim says " amen", a final says
// " amen" between a timestamp and the end.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <ggml.h>

namespace kelvara::testing {

struct TinyWhisperOptions {
    std::int32_t n_state = 64;
    std::int32_t n_head = 2;
    std::int32_t n_audio_layer = 1;
    std::int32_t n_text_layer = 1;
    // A short decoder context bounds every decode to a few tokens (n/2 − 4),
    // so a transcription stays quick even on a loaded machine.
    std::int32_t n_text_ctx = 48;
    std::uint32_t seed = 1234;
    // A tensor under a name the library does not know: the file is whole, but
    // whisper.cpp refuses to load it.
    bool misnamed_tensor = false;
};

class TinyWhisperWriter {
public:
    TinyWhisperWriter(const std::filesystem::path& path, const TinyWhisperOptions& o)
        : out_(path, std::ios::binary | std::ios::trunc), rng_(o.seed), o_(o) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }

    void write() {
        const std::int32_t n_vocab = 51864, n_audio_ctx = 1500, n_text_ctx = o_.n_text_ctx, n_mels = 80;
        const std::int32_t s = o_.n_state;
        i32(static_cast<std::int32_t>(GGML_FILE_MAGIC));
        for (std::int32_t v : {n_vocab, n_audio_ctx, s, o_.n_head, o_.n_audio_layer, n_text_ctx, s, o_.n_head,
                               o_.n_text_layer, n_mels, std::int32_t{1} /* mostly f16 */}) {
            i32(v);
        }
        // Mel filters: 80 bands over 201 frequency bins.
        i32(n_mels);
        i32(201);
        std::uniform_real_distribution<float> filt(0.0f, 0.02f);
        for (int i = 0; i < n_mels * 201; ++i) f32(filt(rng_));
        // The 50,256 ordinary tokens, all ASCII: single letters first, so the
        // prompt tokenises, a blank, then made-up words with a leading space.
        const std::int32_t n_text_tokens = 50256;
        i32(n_text_tokens);
        for (std::int32_t i = 0; i < n_text_tokens; ++i) {
            std::string tok;
            if (i < 26) {
                tok = std::string(1, static_cast<char>('a' + i));
            } else if (i == 26) {
                tok = " ";  // blank suppression looks this token up
            } else if (i == kAmen) {
                tok = " amen";
            } else {
                tok = " ";
                for (std::int32_t v = i; v > 0; v /= 26) tok.push_back(static_cast<char>('a' + v % 26));
            }
            u32(static_cast<std::uint32_t>(tok.size()));
            out_.write(tok.data(), static_cast<std::streamsize>(tok.size()));
        }

        const auto F32 = GGML_TYPE_F32, F16 = GGML_TYPE_F16;
        tensor("encoder.positional_embedding", F32, {s, n_audio_ctx}, 0.02f);
        tensor("encoder.conv1.weight", F16, {3, n_mels, s}, 0.05f);
        tensor("encoder.conv1.bias", F32, {1, s}, 0.0f);
        tensor("encoder.conv2.weight", F16, {3, s, s}, 0.05f);
        tensor("encoder.conv2.bias", F32, {1, s}, 0.0f);
        tensor("encoder.ln_post.weight", F32, {s}, 1.0f, true);
        tensor("encoder.ln_post.bias", F32, {s}, 0.0f);
        for (int l = 0; l < o_.n_audio_layer; ++l) block("encoder.blocks." + std::to_string(l) + ".", false);
        tensor("decoder.positional_embedding", F32, {s, n_text_ctx}, 0.001f);
        token_embedding(n_vocab);
        tensor("decoder.ln.weight", F32, {s}, 1.0f, true);
        tensor(o_.misnamed_tensor ? "decoder.ln.biaz" : "decoder.ln.bias", F32, {s}, 0.0f);
        for (int l = 0; l < o_.n_text_layer; ++l) block("decoder.blocks." + std::to_string(l) + ".", true, 0.01f);
        out_.flush();
        if (!out_) throw std::runtime_error("write failed");
    }

private:
    static constexpr std::int32_t kAmen = 27;
    static constexpr std::int32_t kEot = 50256;
    static constexpr std::int32_t kTimestamp0 = 50363;  // first timestamp token of an English model

    // Rows of n_state values, one per token (see the note at the top).
    void token_embedding(std::int32_t n_vocab) {
        const std::int32_t s = o_.n_state;
        const std::string name = "decoder.token_embedding.weight";
        i32(2);
        i32(static_cast<std::int32_t>(name.size()));
        i32(static_cast<std::int32_t>(GGML_TYPE_F16));
        i32(s);
        i32(n_vocab);
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        // Two orthogonal directions with zero mean (layer norms remove the mean).
        const float unit = 1.0f / std::sqrt(static_cast<float>(s));
        auto d = [&](std::int32_t k) { return (k % 2 == 0 ? 1.0f : -1.0f) * unit; };
        auto d2 = [&](std::int32_t k) { return (k % 4 < 2 ? 1.0f : -1.0f) * unit; };
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        const float diag = std::sqrt(0.5f);
        for (std::int32_t t = 0; t < n_vocab; ++t) {
            for (std::int32_t k = 0; k < s; ++k) {
                float v = 0.0f;
                if (t == kEot) {
                    v = 6.0f * d(k);
                } else if (t == kAmen) {
                    v = 3.0f * diag * (d(k) + d2(k));
                } else if (t == kTimestamp0) {
                    v = 3.0f * d2(k);
                } else if (t > kTimestamp0) {
                    v = 0.5f * d2(k) + noise(rng_);
                } else if (t > kEot) {
                    v = d2(k);  // start of text, languages, task and other special tokens
                } else {
                    v = 0.5f * d(k) + noise(rng_);
                }
                const ggml_fp16_t h = ggml_fp32_to_fp16(v);
                out_.write(reinterpret_cast<const char*>(&h), sizeof h);
            }
        }
    }

    void block(const std::string& p, bool cross, float w = 0.05f) {
        const std::int32_t s = o_.n_state;
        const auto F32 = GGML_TYPE_F32, F16 = GGML_TYPE_F16;
        tensor(p + "mlp_ln.weight", F32, {s}, 1.0f, true);
        tensor(p + "mlp_ln.bias", F32, {s}, 0.0f);
        tensor(p + "mlp.0.weight", F16, {s, 4 * s}, w);
        tensor(p + "mlp.0.bias", F32, {4 * s}, 0.0f);
        tensor(p + "mlp.2.weight", F16, {4 * s, s}, w);
        tensor(p + "mlp.2.bias", F32, {s}, 0.0f);
        for (const std::string a : {"attn", "cross_attn"}) {
            if (a == "cross_attn" && !cross) continue;
            tensor(p + a + "_ln.weight", F32, {s}, 1.0f, true);
            tensor(p + a + "_ln.bias", F32, {s}, 0.0f);
            tensor(p + a + ".query.weight", F16, {s, s}, w);
            tensor(p + a + ".query.bias", F32, {s}, 0.0f);
            tensor(p + a + ".key.weight", F16, {s, s}, w);
            tensor(p + a + ".value.weight", F16, {s, s}, w);
            tensor(p + a + ".value.bias", F32, {s}, 0.0f);
            tensor(p + a + ".out.weight", F16, {s, s}, w);
            tensor(p + a + ".out.bias", F32, {s}, 0.0f);
        }
    }

    // Values uniform in ±scale, or all equal to `scale` when `constant`.
    void tensor(const std::string& name, ggml_type type, std::vector<std::int32_t> ne, float scale,
                bool constant = false) {
        i32(static_cast<std::int32_t>(ne.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(static_cast<std::int32_t>(type));
        std::int64_t n = 1;
        for (std::int32_t d : ne) {
            i32(d);
            n *= d;
        }
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        std::uniform_real_distribution<float> dist(-scale, scale);
        for (std::int64_t i = 0; i < n; ++i) {
            const float v = constant || scale == 0.0f ? scale : dist(rng_);
            if (type == GGML_TYPE_F16) {
                const ggml_fp16_t h = ggml_fp32_to_fp16(v);
                out_.write(reinterpret_cast<const char*>(&h), sizeof h);
            } else {
                f32(v);
            }
        }
    }

    void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }

    std::ofstream out_;
    std::mt19937 rng_;
    TinyWhisperOptions o_;
};

inline void write_tiny_whisper_model(const std::filesystem::path& path, const TinyWhisperOptions& o = {}) {
    TinyWhisperWriter(path, o).write();
}

// One fixture model per test process, written on first use.
inline const std::filesystem::path& tiny_whisper_model() {
    static const std::filesystem::path* p = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvr-whisper-model-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        static std::string dir = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        auto* path = new std::filesystem::path(std::filesystem::path(tmpl) / "ggml-tiny-test.bin");
        write_tiny_whisper_model(*path);
        return path;
    }();
    return *p;
}

}  // namespace kelvara::testing
