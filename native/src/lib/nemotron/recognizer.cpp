#include "lib/nemotron/recognizer.hpp"

#include <algorithm>
#include <utility>

#include "lib/models/model_paths.hpp"

namespace kelvara::nemotron {

namespace fs = std::filesystem;

const std::string_view kHotWords =
    "Genesis\r\nExodus\r\nLeviticus\r\nNumbers\r\nDeuteronomy\r\nJoshua\r\nJudges\r\nRuth\r\n"
    "First Samuel\r\n1 Samuel\r\nSamuel\r\nSecond Samuel\r\n2 Samuel\r\n"
    "First Kings\r\n1 Kings\r\nKings\r\nSecond Kings\r\n2 Kings\r\n"
    "First Chronicles\r\n1 Chronicles\r\nChronicles\r\nSecond Chronicles\r\n2 Chronicles\r\n"
    "Ezra\r\nNehemiah\r\nEsther\r\nJob\r\nPsalms\r\nProverbs\r\nEcclesiastes\r\nSong of Solomon\r\n"
    "Isaiah\r\nJeremiah\r\nLamentations\r\nEzekiel\r\nDaniel\r\nHosea\r\nJoel\r\nAmos\r\nObadiah\r\n"
    "Jonah\r\nMicah\r\nNahum\r\nHabakkuk\r\nZephaniah\r\nHaggai\r\nZechariah\r\nMalachi\r\n"
    "Matthew\r\nMark\r\nLuke\r\nJohn\r\nActs\r\nRomans\r\n"
    "First Corinthians\r\n1 Corinthians\r\nCorinthians\r\nSecond Corinthians\r\n2 Corinthians\r\n"
    "Galatians\r\nEphesians\r\nPhilippians\r\nColossians\r\n"
    "First Thessalonians\r\n1 Thessalonians\r\nThessalonians\r\nSecond Thessalonians\r\n2 Thessalonians\r\n"
    "First Timothy\r\n1 Timothy\r\nTimothy\r\nSecond Timothy\r\n2 Timothy\r\n"
    "Titus\r\nPhilemon\r\nHebrews\r\nJames\r\n"
    "First Peter\r\n1 Peter\r\nPeter\r\nSecond Peter\r\n2 Peter\r\n"
    "First John\r\n1 John\r\nSecond John\r\n2 John\r\nThird John\r\n3 John\r\n"
    "Jude\r\nRevelation\r\nPsalm\r\nSong of Songs\r\nRevelations\r\n";

namespace {

const char* c_str_or_null(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

class SherpaStream final : public RecognizerStream {
public:
    SherpaStream(const SherpaLibrary& lib, std::shared_ptr<const SherpaOnnxOnlineRecognizer> recognizer,
                 const SherpaOnnxOnlineStream* stream)
        : lib_(lib), recognizer_(std::move(recognizer)), stream_(stream) {}
    ~SherpaStream() override { lib_.destroy_stream(stream_); }
    SherpaStream(const SherpaStream&) = delete;
    SherpaStream& operator=(const SherpaStream&) = delete;

    void set_option(const char* name, const char* value) override { lib_.set_option(stream_, name, value); }
    void accept(std::span<const float> samples) override {
        // The library counts in 32-bit: feed long stretches in pieces.
        constexpr std::size_t kMaxPiece = 1u << 30;
        while (!samples.empty()) {
            const std::size_t n = std::min(samples.size(), kMaxPiece);
            lib_.accept_waveform(stream_, 16000, samples.data(), static_cast<std::int32_t>(n));
            samples = samples.subspan(n);
        }
    }
    bool ready() override { return lib_.is_ready(recognizer_.get(), stream_) != 0; }
    void decode() override { lib_.decode(recognizer_.get(), stream_); }
    std::optional<std::string> result_json() override {
        const char* json = lib_.result_json(recognizer_.get(), stream_);
        if (json == nullptr) return std::nullopt;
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
    SherpaRecognizer(const SherpaLibrary& lib, const SherpaOnnxOnlineRecognizer* r)
        : lib_(lib), recognizer_(r, [&lib](const SherpaOnnxOnlineRecognizer* p) { lib.destroy_recognizer(p); }) {}

    std::unique_ptr<RecognizerStream> new_stream() override {
        const SherpaOnnxOnlineStream* s = lib_.create_stream(recognizer_.get());
        if (s == nullptr) return nullptr;
        return std::make_unique<SherpaStream>(lib_, recognizer_, s);
    }

private:
    const SherpaLibrary& lib_;
    std::shared_ptr<const SherpaOnnxOnlineRecognizer> recognizer_;
};

}  // namespace

std::unique_ptr<RecognizerConfig> recognizer_config(const fs::path& folder) {
    auto rc = std::make_unique<RecognizerConfig>();
    rc->encoder = models::find_model_file(folder, "encoder");
    rc->decoder = models::find_model_file(folder, "decoder");
    rc->joiner = models::find_model_file(folder, "joiner");
    rc->tokens = (folder / "tokens.txt").string();
    rc->bpe_vocab = (folder / "bpe.vocab").string();

    SherpaOnnxOnlineRecognizerConfig& c = rc->config;
    c = SherpaOnnxOnlineRecognizerConfig{};  // every field not set below is zero or none
    c.feat_config = {16000, 80};
    c.model_config.transducer = {c_str_or_null(rc->encoder), c_str_or_null(rc->decoder), c_str_or_null(rc->joiner)};
    c.model_config.tokens = rc->tokens.c_str();
    c.model_config.num_threads = 2;
    c.model_config.provider = "cpu";
    c.model_config.debug = 0;
    c.model_config.model_type = nullptr;  // the library recognises the model
    c.model_config.modeling_unit = "bpe";
    c.model_config.bpe_vocab = rc->bpe_vocab.c_str();
    c.decoding_method = "modified_beam_search";
    c.max_active_paths = 4;
    c.enable_endpoint = 0;
    c.hotwords_file = nullptr;
    c.hotwords_buf = kHotWords.data();
    c.hotwords_buf_size = static_cast<std::int32_t>(kHotWords.size());
    c.hotwords_score = 1.5f;
    c.ctc_fst_decoder_config = {nullptr, 4};
    c.blank_penalty = 0.0f;
    return rc;
}

Result<std::shared_ptr<StreamingRecognizer>> nemotron_recognizer(const SherpaLibrary& lib, const fs::path& folder) {
    const auto rc = recognizer_config(folder);
    const SherpaOnnxOnlineRecognizer* r = lib.create_recognizer(&rc->config);
    if (r == nullptr) return Err{std::string(kLoadFailed)};
    return std::shared_ptr<StreamingRecognizer>(std::make_shared<SherpaRecognizer>(lib, r));
}

Result<std::shared_ptr<StreamingRecognizer>> nemotron_recognizer(const fs::path& folder) {
    auto lib = sherpa_library();
    if (!lib.ok()) return Err{lib.error()};
    return nemotron_recognizer(*lib.value(), folder);
}

listen::Guarded<std::optional<CachedRecognizer>>& nemotron_cache() {
    // Never destroyed: an engine thread may still hold its recognizer at exit.
    static auto* cache = new listen::Guarded<std::optional<CachedRecognizer>>();
    return *cache;
}

}  // namespace kelvara::nemotron
