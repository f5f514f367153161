// The Nemotron recognizer: sherpa-onnx's streaming transducer configured for
// a model folder with the Bible book names as hot words, behind a small seam
// (one shared recognizer, one stream per engine thread) so that the engine's
// rules can be run against a scripted recognizer; and the process-wide cache
// that keeps one loaded recognizer between listening runs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/listen/guarded.hpp"
#include "lib/nemotron/config.hpp"
#include "lib/nemotron/probe.hpp"
#include "lib/nemotron/sherpa_library.hpp"
#include "lib/result.hpp"

namespace kelvara::nemotron {

inline constexpr std::string_view kLoadFailed = "Could not load the Nemotron speech model.";

// One recognizer stream: the audio of one stretch of listening.
class RecognizerStream {
public:
    virtual ~RecognizerStream() = default;
    virtual void set_option(const char* name, const char* value) = 0;
    // 16 kHz samples.
    virtual void accept(std::span<const float> samples) = 0;
    virtual bool ready() = 0;
    virtual void decode() = 0;
    // The current result as the library's JSON text; none when it gives none.
    virtual std::optional<std::string> result_json() = 0;
};

// A loaded recognizer, shared by the cache and the engine threads.
class StreamingRecognizer {
public:
    virtual ~StreamingRecognizer() = default;
    // A new stream, or null when the library refuses one.
    virtual std::unique_ptr<RecognizerStream> new_stream() = 0;
};

std::unique_ptr<RecognizerConfig> recognizer_config(const std::filesystem::path& folder);

// Builds the recognizer for `folder` with `lib`; kLoadFailed when the library
// refuses the configuration (it prints its own diagnostics).
Result<std::shared_ptr<StreamingRecognizer>> nemotron_recognizer(const SherpaLibrary& lib,
                                                                 const std::filesystem::path& folder);
// The same with the library beside the executable, after the folder passed
// the model check in a child process (probe.hpp): kLoadFailed, with the
// check's finding in the log, when it did not; the library's loading error
// when it cannot be loaded.
Result<std::shared_ptr<StreamingRecognizer>> nemotron_recognizer(const std::filesystem::path& folder,
                                                                 const ProbeOptions& probe = {});

// The one recognizer kept between runs, with the model id it was built for.
struct CachedRecognizer {
    std::string id;
    std::shared_ptr<StreamingRecognizer> recognizer;
};
listen::Guarded<std::optional<CachedRecognizer>>& nemotron_cache();

}  // namespace kelvara::nemotron
