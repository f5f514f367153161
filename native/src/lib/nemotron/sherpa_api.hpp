// Our declarations of the part of sherpa-onnx's C interface that the Nemotron
// engine uses, written from the interface of the pinned version (the package
// ships no header). The structs are passed to the library by pointer, so
// their layout is the contract: every size and offset we rely on is checked
// below for x86-64, and the loader refuses any other library version.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvara::nemotron {

// The one library version these declarations describe.
inline constexpr const char* kSherpaVersion = "2.0.3";

extern "C" {

// Three pointers of 8 bytes make 24. The library reads members by offset, so their order matters
// as much as their types: swapping two of these would still compile and pass the size check below.
struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// Not used by the Nemotron configuration, which leaves it null, but its 16 bytes must stay:
// without them the members from zipformer2_ctc on would move forward.
struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
    const char* model;
};

// The nested structs are stored by value, so their sizes add up: 24 + 16 + 8 puts tokens at offset
// 48. A member added to one of them shifts what follows here and in the recognizer configuration.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
    const char* tokens;
    // Sits at 56 and ends at 60; the compiler adds 4 bytes of padding so that the next pointer
    // starts at 64. The same happens after debug, which ends at 76 before model_type at 80.
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* tokens_buf;
    // Ends at 116, and padding brings nemo_ctc to 120.
    std::int32_t tokens_buf_size;  // bytes, without the terminating NUL
    SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
    SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

// Two 32-bit values without padding, 8 bytes in all. fill_recognizer_config sets them by position,
// so swapping them would silently exchange rate and dimension.
struct SherpaOnnxFeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

// The pointer and the integer take 12 bytes; 4 more at the end round the size up to the pointer's
// alignment, giving 16.
struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    std::int32_t max_active;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// The 8 bytes of features and the 136 of the model configuration put decoding_method at 144.
struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    // This and enable_endpoint share one 8-byte slot, at 152 and 156, so no padding falls between
    // them.
    std::int32_t max_active_paths;
    std::int32_t enable_endpoint;
    // The three floats lie at 160, 164 and 168. They end at 172, and padding moves hotwords_file
    // to 176.
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    // One float at 224 followed by 4 bytes of padding, which puts hotwords_buf at 232.
    float blank_penalty;
    const char* hotwords_buf;
    std::int32_t hotwords_buf_size;  // bytes, without the terminating NUL
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Opaque handles.
struct SherpaOnnxOnlineRecognizer;
// Declared without a body, so this code can hold pointers to it but cannot create, copy or delete
// one; that is left to the library's own functions.
struct SherpaOnnxOnlineStream;

using SherpaGetVersionStrFn = const char* (*)();
using SherpaCreateOnlineRecognizerFn = const SherpaOnnxOnlineRecognizer* (*)(const SherpaOnnxOnlineRecognizerConfig*);
using SherpaDestroyOnlineRecognizerFn = void (*)(const SherpaOnnxOnlineRecognizer*);
using SherpaCreateOnlineStreamFn = const SherpaOnnxOnlineStream* (*)(const SherpaOnnxOnlineRecognizer*);
using SherpaDestroyOnlineStreamFn = void (*)(const SherpaOnnxOnlineStream*);
using SherpaOnlineStreamSetOptionFn = void (*)(const SherpaOnnxOnlineStream*, const char* key, const char* value);
using SherpaOnlineStreamAcceptWaveformFn = void (*)(const SherpaOnnxOnlineStream*, std::int32_t sample_rate,
                                                    const float* samples, std::int32_t n);
using SherpaIsOnlineStreamReadyFn = std::int32_t (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using SherpaDecodeOnlineStreamFn = void (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using SherpaGetOnlineStreamResultAsJsonFn = const char* (*)(const SherpaOnnxOnlineRecognizer*,
                                                            const SherpaOnnxOnlineStream*);
using SherpaDestroyOnlineStreamResultJsonFn = void (*)(const char*);

}  // extern "C"

#if defined(__x86_64__)
// Evaluated while compiling, so a wrong layout stops the build. The checks catch a member that
// changes the size or moves a checked offset, but not two neighbours of the same type trading
// places.
static_assert(sizeof(SherpaOnnxOnlineTransducerModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOnlineParaformerModelConfig) == 16);
static_assert(sizeof(SherpaOnnxFeatureConfig) == 8);
static_assert(sizeof(SherpaOnnxOnlineCtcFstDecoderConfig) == 16);
static_assert(sizeof(SherpaOnnxHomophoneReplacerConfig) == 24);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens) == 48);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, provider) == 64);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, debug) == 72);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, model_type) == 80);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, bpe_vocab) == 96);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf_size) == 112);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, nemo_ctc) == 120);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 128);
static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, decoding_method) == 144);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, max_active_paths) == 152);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, enable_endpoint) == 156);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_file) == 176);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_score) == 184);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config) == 192);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fsts) == 208);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, blank_penalty) == 224);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf) == 232);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size) == 240);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 248);
// The last member starts at 248 and takes 24 bytes, which gives 272 with no padding at the end.
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
#else
#error "the sherpa-onnx declarations are checked for x86-64 only"
#endif

}  // namespace kelvara::nemotron
