// The recognizer configuration that sherpa-onnx is given for a Nemotron model
// folder. Shared by the engine and by the model check, which builds the same
// recognizer in a child process first (see probe.hpp), so both hand the
// library exactly the same thing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/nemotron/sherpa_api.hpp"

namespace kelvara::nemotron {

// Every book name of the 66 in canonical order, numbered books also as
// "First X", "1 X", "X", "Second X", "2 X", then three common variants; each
// entry ends with CR LF.
extern const std::string_view kHotWords;

// The library's configuration for a model folder together with the texts its
// pointers refer to (so it is neither copied nor moved).
struct RecognizerConfig {
    RecognizerConfig() = default;
    RecognizerConfig(const RecognizerConfig&) = delete;
    RecognizerConfig& operator=(const RecognizerConfig&) = delete;

    std::optional<std::string> encoder, decoder, joiner;
    std::string tokens, bpe_vocab;
    SherpaOnnxOnlineRecognizerConfig config{};
};

// Fills `rc.config` from the paths in `rc`; every other field is set to
// the engine's fixed values (or zero / none).
void fill_recognizer_config(RecognizerConfig& rc);

}  // namespace kelvara::nemotron
