/*
 * Wraps the library's C handles in the stream and recognizer interfaces and builds them for a
 * model folder. The overload that takes only a folder loads the library, has the folder checked in
 * a child process and then passes on to the overload that creates the recognizer here; both steps
 * take their configuration from recognizer_config. The recognizer handle sits in a shared_ptr that
 * its streams copy, so it is destroyed after the last of them.
 */
#include "lib/nemotron/recognizer.hpp"

#include <algorithm>
#include <utility>

#include "lib/log.hpp"
#include "lib/models/model_paths.hpp"

namespace kelvara::nemotron {

namespace fs = std::filesystem;

namespace {

// Owns one stream handle. Copying is off because two owners would destroy the same handle twice.
class SherpaStream final : public RecognizerStream {
public:
    SherpaStream(const SherpaLibrary& lib, std::shared_ptr<const SherpaOnnxOnlineRecognizer> recognizer,
                 const SherpaOnnxOnlineStream* stream)
        : lib_(lib), recognizer_(std::move(recognizer)), stream_(stream) {}
    // The body runs before the members are destroyed, so the stream goes while recognizer_ still
    // holds its recognizer.
    ~SherpaStream() override { lib_.destroy_stream(stream_); }
    SherpaStream(const SherpaStream&) = delete;
    SherpaStream& operator=(const SherpaStream&) = delete;

    void set_option(const char* name, const char* value) override { lib_.set_option(stream_, name, value); }
    void accept(std::span<const float> samples) override {
        // The library counts in 32-bit: feed long stretches in pieces.
        constexpr std::size_t kMaxPiece = 1u << 30;
        while (!samples.empty()) {
            const std::size_t n = std::min(samples.size(), kMaxPiece);
            // A piece is at most 2^30 samples, which fits the 32-bit count: 2^30 + 5 samples go in
            // as two calls, and an empty span makes none.
            lib_.accept_waveform(stream_, 16000, samples.data(), static_cast<std::int32_t>(n));
            samples = samples.subspan(n);
        }
    }
    bool ready() override { return lib_.is_ready(recognizer_.get(), stream_) != 0; }
    void decode() override { lib_.decode(recognizer_.get(), stream_); }
    std::optional<std::string> result_json() override {
        const char* json = lib_.result_json(recognizer_.get(), stream_);
        if (json == nullptr) return std::nullopt;
        // Copied first, because the text belongs to the library and ends with the destroy call
        // below.
        std::string text(json);
        lib_.destroy_result_json(json);
        return text;
    }

private:
    const SherpaLibrary& lib_;
    // Keeps the recognizer alive for as long as the stream.
    std::shared_ptr<const SherpaOnnxOnlineRecognizer> recognizer_;
    const SherpaOnnxOnlineStream* stream_;
};

class SherpaRecognizer final : public StreamingRecognizer {
public:
    // The deleter keeps a reference to lib, so lib must outlive this object and its streams.
    // Tables from load_sherpa_library do, as they stay for the whole process.
    SherpaRecognizer(const SherpaLibrary& lib, const SherpaOnnxOnlineRecognizer* r)
        : lib_(lib), recognizer_(r, [&lib](const SherpaOnnxOnlineRecognizer* p) { lib.destroy_recognizer(p); }) {}

    std::unique_ptr<RecognizerStream> new_stream() override {
        const SherpaOnnxOnlineStream* s = lib_.create_stream(recognizer_.get());
        if (s == nullptr) return nullptr;
        // Sharing recognizer_ lets a stream outlive the SherpaRecognizer that made it.
        return std::make_unique<SherpaStream>(lib_, recognizer_, s);
    }

private:
    const SherpaLibrary& lib_;
    std::shared_ptr<const SherpaOnnxOnlineRecognizer> recognizer_;
};

}  // namespace

std::unique_ptr<RecognizerConfig> recognizer_config(const fs::path& folder) {
    // Allocated on the heap so that the object keeps one address: its config points into its own
    // strings, and short strings store their text inside themselves.
    auto rc = std::make_unique<RecognizerConfig>();
    rc->encoder = models::find_model_file(folder, "encoder");
    rc->decoder = models::find_model_file(folder, "decoder");
    rc->joiner = models::find_model_file(folder, "joiner");
    rc->tokens = (folder / "tokens.txt").string();
    rc->bpe_vocab = (folder / "bpe.vocab").string();

    // Has to come after the paths are assigned, since it takes pointers into them.
    fill_recognizer_config(*rc);
    return rc;
}

Result<std::shared_ptr<StreamingRecognizer>> nemotron_recognizer(const SherpaLibrary& lib, const fs::path& folder) {
    const auto rc = recognizer_config(folder);
    // The configuration lives until this function returns, so its pointers are good for this call
    // but not for later use by the recognizer.
    const SherpaOnnxOnlineRecognizer* r = lib.create_recognizer(&rc->config);
    if (r == nullptr) return Err{std::string(kLoadFailed)};
    return std::shared_ptr<StreamingRecognizer>(std::make_shared<SherpaRecognizer>(lib, r));
}

Result<std::shared_ptr<StreamingRecognizer>> nemotron_recognizer(const fs::path& folder,
                                                                 const ProbeOptions& probe) {
    auto lib = sherpa_library();
    if (!lib.ok()) return Err{lib.error()};
    // The library may crash or exit on a model it does not understand: a
    // child process builds the recognizer first, and only what it built
    // cleanly is built here.
    if (auto checked = checked_recognizer(folder, *recognizer_config(folder), probe); !checked.ok()) {
        write_log(LogLevel::Error, "Nemotron model check failed for " + folder.string() + ": " + checked.error());
        return Err{std::string(kLoadFailed)};
    }
    return nemotron_recognizer(*lib.value(), folder);
}

listen::Guarded<std::optional<CachedRecognizer>>& nemotron_cache() {
    // Never destroyed: an engine thread may still hold its recognizer at exit.
    static auto* cache = new listen::Guarded<std::optional<CachedRecognizer>>();
    return *cache;
}

}  // namespace kelvara::nemotron
