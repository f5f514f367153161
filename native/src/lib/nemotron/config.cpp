/*
 * Turns the file paths held in a RecognizerConfig into the C struct that the library reads, and
 * holds the hot word text that the struct points into. The struct receives borrowed pointers:
 * those to paths lead into strings of the same RecognizerConfig, the others to static text. The
 * paths therefore have to be set before fill_recognizer_config runs, and the object has to outlive
 * the use of its config.
 */
#include "lib/nemotron/config.hpp"

namespace kelvara::nemotron {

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

// An absent path becomes a null pointer, not an empty string. The parameter must stay a reference:
// with a copy the returned pointer would dangle.
const char* c_str_or_null(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

}  // namespace

// Assigning a path string after this call can leave the struct with a stale pointer, so a changed
// path needs another call.
void fill_recognizer_config(RecognizerConfig& rc) {
    SherpaOnnxOnlineRecognizerConfig& c = rc.config;
    c = SherpaOnnxOnlineRecognizerConfig{};  // every field not set below is zero or none
    // The 16000 has to agree with the rate that SherpaStream::accept states for its samples.
    c.feat_config = {16000, 80};
    c.model_config.transducer = {c_str_or_null(rc.encoder), c_str_or_null(rc.decoder), c_str_or_null(rc.joiner)};
    c.model_config.tokens = rc.tokens.c_str();
    c.model_config.num_threads = 2;
    c.model_config.provider = "cpu";
    c.model_config.debug = 0;
    c.model_config.model_type = nullptr;  // the library recognises the model
    c.model_config.modeling_unit = "bpe";
    c.model_config.bpe_vocab = rc.bpe_vocab.c_str();
    // sherpa-onnx applies hot words only with this method; greedy search would lose the list set
    // below.
    c.decoding_method = "modified_beam_search";
    c.max_active_paths = 4;
    c.enable_endpoint = 0;
    c.hotwords_file = nullptr;
    c.hotwords_buf = kHotWords.data();
    c.hotwords_buf_size = static_cast<std::int32_t>(kHotWords.size());
    c.hotwords_score = 1.5f;
    c.ctc_fst_decoder_config = {nullptr, 4};
    c.blank_penalty = 0.0f;
}

}  // namespace kelvara::nemotron
