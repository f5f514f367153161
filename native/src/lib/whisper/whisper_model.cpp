/*
 * Checks Whisper model files and loads them. check_whisper_model_file walks the whole file in
 * order (header, mel filters, vocabulary, tensor records), skipping over the weights, and compares
 * a SHA-1 last if one is given. load_whisper_model does not run that check itself, so a caller
 * that relies on it must call it first. The loaded context is owned by a shared WhisperModel and
 * carries no decoding state; each decoder makes its own.
 */
#include "lib/whisper/whisper_model.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include <whisper.h>

namespace kelvara::whisper {

namespace fs = std::filesystem;

WhisperModel::~WhisperModel() {
    if (ctx != nullptr) whisper_free(ctx);
}

namespace {

// Published SHA-1 digests of the ggml model repository (the table in the
// whisper.cpp release we build, models/README.md).
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kPublishedSha1 = {{
    {"tiny", "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
    {"tiny.en", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
    {"base", "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {"base.en", "137c40403d78fd54d454da0f9bd998f78703390c"},
    {"small", "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {"small.en", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"},
    {"small.en-tdrz", "b6c6e7e89af1a35c08e6de56b66ca6a02a2fdfa1"},
    {"medium", "fd9727b6e1217c2f614f9b698455c4ffd82463b4"},
    {"medium.en", "8c30f0e44ce9560643ebd10bbe50cd20eafd3723"},
    {"large-v1", "b1caaf735c4cc1429223d5a74f0f4d0b9b59a299"},
    {"large-v2", "0f4c8e34f21cf1a914c59d8b3ce882345ad349d6"},
    {"large-v2-q5_0", "00e39f2196344e901b3a2bd5814807a769bd1630"},
    {"large-v3", "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
    {"large-v3-q5_0", "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de"},
    {"large-v3-turbo", "4af2b29d7ec73d781377bfd1758ca957a807e941"},
    {"large-v3-turbo-q5_0", "e050f7970618a659205450ad97eb95a18d69c9ee"},
}};

// The limits of a published Whisper model, which the library assumes without
// checking: special token ids fixed for these vocabulary sizes, 30-second
// windows of 1,500 encoder positions, at most 448 decoder positions, 80 or 128
// mel bands.
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kMinTextCtx = 16;
constexpr std::int32_t kMaxTextCtx = 448;
constexpr std::int32_t kMelFftBins = 201;
constexpr std::int32_t kMaxState = 8192;
constexpr std::int32_t kMaxLayers = 64;
constexpr std::int32_t kMaxHeads = 128;
// Bounds the string that is allocated from a length read out of the file.
constexpr std::int32_t kMaxTensorName = 256;

// ftype values (modulo the quantisation version factor) that map to a weight
// type; any other value aborts inside ggml.
bool known_ftype(std::int32_t f) {
    return f == GGML_FTYPE_ALL_F32 || f == GGML_FTYPE_MOSTLY_F16 || f == GGML_FTYPE_MOSTLY_Q4_0 ||
           f == GGML_FTYPE_MOSTLY_Q4_1 || (f >= GGML_FTYPE_MOSTLY_Q8_0 && f <= GGML_FTYPE_MOSTLY_Q1_0);
}

// A forward reader that knows how much of the file is left, so a length taken from the file is
// tested before it is used. size() must succeed before the first read: until then size_ is 0 and
// every read of at least one byte fails.
class FileReader {
public:
    // The "e" asks for close-on-exec, so a child process does not inherit the open file.
    explicit FileReader(const fs::path& p) : f_(std::fopen(p.c_str(), "rbe")) {}
    ~FileReader() {
        if (f_ != nullptr) std::fclose(f_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool open() const { return f_ != nullptr; }
    bool size(std::uint64_t& out) {
        if (fseeko(f_, 0, SEEK_END) != 0) return false;
        const off_t end = ftello(f_);
        // Goes back to the start but leaves pos_ alone, which is right only while nothing has been
        // read.
        if (end < 0 || fseeko(f_, 0, SEEK_SET) != 0) return false;
        out = static_cast<std::uint64_t>(end);
        size_ = out;
        return true;
    }
    std::uint64_t pos() const { return pos_; }
    // Cannot wrap: pos_ grows only after a test that this many bytes are left.
    std::uint64_t left() const { return size_ - pos_; }

    // The four bytes are taken in the host's byte order, without conversion.
    bool i32(std::int32_t& v) { return bytes(&v, 4); }
    bool u32(std::uint32_t& v) { return bytes(&v, 4); }
    bool bytes(void* out, std::size_t n) {
        if (left() < n || std::fread(out, 1, n, f_) != n) return false;
        pos_ += n;
        return true;
    }
    bool skip(std::uint64_t n) {
        // This test is what finds a file cut short, because seeking past the end of a file
        // succeeds.
        if (left() < n) return false;
        if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
            fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) {
            return false;
        }
        pos_ += n;
        return true;
    }

private:
    std::FILE* f_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
};

Err bad(const std::string& what) { return Err{"not a complete Whisper model file: " + what}; }

}  // namespace

std::optional<std::string_view> published_whisper_sha1(std::string_view id) {
    for (const auto& [name, sha] : kPublishedSha1) {
        if (name == id) return sha;
    }
    return std::nullopt;
}

Result<std::string> file_sha1_hex(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return Err{std::strerror(errno)};
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha1(), nullptr) == 1;
    // One mebibyte at a time, so a model of several gigabytes is never held in memory.
    std::vector<unsigned char> buf(1 << 20);
    while (ok) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n > 0 && EVP_DigestUpdate(md, buf.data(), n) != 1) ok = false;
        // A short read means the end or an error, and ferror tells which. A file that is an exact
        // multiple of the buffer size ends with a read of 0 bytes.
        if (n < buf.size()) {
            if (std::ferror(f) != 0) ok = false;
            break;
        }
    }
    // Saved now because the clean-up calls below may change errno.
    const int read_errno = errno;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ok) ok = EVP_DigestFinal_ex(md, digest, &len) == 1;
    EVP_MD_CTX_free(md);
    std::fclose(f);
    if (!ok) return Err{std::string("cannot read the file: ") + std::strerror(read_errno)};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first and in lower case, so the byte 0xbd becomes "bd", the form used in the
        // table above.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

Result<WhisperFileFacts> check_whisper_model_file(const fs::path& path, std::optional<std::string_view> sha1_hex) {
    FileReader in(path);
    if (!in.open()) return Err{std::string("cannot open the model file: ") + std::strerror(errno)};
    WhisperFileFacts facts;
    // Has to come before the first read, since it sets the limit that the reads are tested
    // against.
    if (!in.size(facts.size)) return Err{std::string("cannot read the model file: ") + std::strerror(errno)};

    std::uint32_t magic = 0;
    if (!in.u32(magic) || magic != GGML_FILE_MAGIC) return bad("no ggml header");
    std::int32_t hp[11];
    for (std::int32_t& v : hp) {
        if (!in.i32(v)) return bad("header cut short");
    }
    // The names follow the order of the fields in the file; swapping two would still compile and
    // would test the wrong values.
    const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
                n_text_layer, n_mels, ftype] =
        std::array<std::int32_t, 11>{hp[0], hp[1], hp[2], hp[3], hp[4], hp[5], hp[6], hp[7], hp[8], hp[9], hp[10]};
    // 51,864 is the English-only vocabulary, 51,865 the multilingual one and 51,866 that of
    // large-v3.
    if (n_vocab < 51864 || n_vocab > 51866) return bad("unexpected vocabulary size " + std::to_string(n_vocab));
    if (n_audio_ctx != kAudioCtx || n_text_ctx < kMinTextCtx || n_text_ctx > kMaxTextCtx) {
        return bad("unexpected context sizes");
    }
    if (n_audio_state < 1 || n_audio_state > kMaxState || n_text_state != n_audio_state) return bad("bad state size");
    // The range tests stand before the remainders, so a head count of 0 never becomes a divisor.
    if (n_audio_head < 1 || n_audio_head > kMaxHeads || n_text_head < 1 || n_text_head > kMaxHeads ||
        n_audio_state % n_audio_head != 0 || n_text_state % n_text_head != 0) {
        return bad("bad head count");
    }
    if (n_audio_layer < 1 || n_audio_layer > kMaxLayers || n_text_layer < 1 || n_text_layer > kMaxLayers) {
        return bad("bad layer count");
    }
    if (n_mels != 80 && n_mels != 128) return bad("bad mel band count");
    // A quantised file stores its quantisation version times the factor plus the type, and the
    // remainder recovers the type. Negative values are refused first because their remainder would
    // be negative too.
    if (ftype < 0 || !known_ftype(ftype % GGML_QNT_VERSION_FACTOR)) return bad("unknown weight type");

    std::int32_t filt_mel = 0, filt_fft = 0;
    if (!in.i32(filt_mel) || !in.i32(filt_fft)) return bad("mel filters cut short");
    if (filt_mel != n_mels || filt_fft != kMelFftBins) return bad("bad mel filter shape");
    // Four bytes for each float: 80 bands of 201 bins are 64,320 bytes. Both counts were checked
    // just above, so the product is small.
    if (!in.skip(std::uint64_t{4} * static_cast<std::uint64_t>(filt_mel) * static_cast<std::uint64_t>(filt_fft))) {
        return bad("mel filters cut short");
    }

    std::int32_t vocab = 0;
    // The file may list fewer words than the header's vocabulary size, but not more.
    if (!in.i32(vocab) || vocab < 0 || vocab > n_vocab) return bad("bad vocabulary");
    for (std::int32_t i = 0; i < vocab; ++i) {
        std::uint32_t len = 0;
        if (!in.u32(len) || !in.skip(len)) return bad("vocabulary cut short");
    }

    std::set<std::string> names;
    // The file gives no tensor count; records simply run to its end. Stray bytes after the last
    // one are therefore read as another record and normally fail one of the tests below.
    while (in.left() > 0) {
        std::int32_t n_dims = 0, name_len = 0, ttype = 0;
        if (!in.i32(n_dims) || !in.i32(name_len) || !in.i32(ttype)) return bad("tensor record cut short");
        if (n_dims < 1 || n_dims > 3) return bad("bad tensor rank");
        if (name_len < 1 || name_len > kMaxTensorName) return bad("bad tensor name length");
        // Must precede the cast and the two size lookups, which expect a valid type number.
        if (ttype < 0 || ttype >= GGML_TYPE_COUNT) return bad("unknown tensor type");
        const auto type = static_cast<ggml_type>(ttype);
        const std::int64_t block = ggml_blck_size(type);
        const std::size_t type_size = ggml_type_size(type);
        // A type number can lie in range and still have no size, as retired types do. Refusing it
        // here also keeps the remainder and the division below from dividing by zero.
        if (block <= 0 || type_size == 0) return bad("unsupported tensor type");
        std::int64_t elements = 1;
        std::int32_t ne0 = 0;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t ne = 0;
            if (!in.i32(ne)) return bad("tensor record cut short");
            if (ne < 1) return bad("bad tensor shape");
            if (d == 0) ne0 = ne;
            elements *= ne;
            // Tested after each factor: both operands are then below 2^31, so the 64-bit product
            // cannot overflow before it is checked.
            if (elements > std::numeric_limits<std::int32_t>::max()) return bad("tensor too large");
        }
        // Quantised blocks lie along the first dimension, so each row must be a whole number of
        // them.
        if (ne0 % block != 0) return bad("tensor rows do not fill whole blocks");
        std::string name(static_cast<std::size_t>(name_len), '\0');
        if (!in.bytes(name.data(), name.size())) return bad("tensor name cut short");
        // Without this, a repeated tensor could stand in for a missing one and the total below
        // would still match.
        if (!names.insert(name).second) return bad("tensor " + name + " appears twice");
        // Whole blocks times bytes per block. If a block packs 32 values into 22 bytes, a 384 by
        // 384 tensor has 147,456 / 32 = 4,608 blocks, or 101,376 bytes.
        const std::uint64_t data = static_cast<std::uint64_t>(elements) / static_cast<std::uint64_t>(block) * type_size;
        if (!in.skip(data)) return bad("tensor " + name + " cut short");
        ++facts.tensors;
    }
    // Eleven tensors lie outside the layers, and each audio layer adds 15 and each text layer 24.
    // A model with 4 and 4 layers needs 11 + 60 + 96 = 167.
    const std::uint64_t expected = 11u + 15u * static_cast<std::uint32_t>(n_audio_layer) +
                                   24u * static_cast<std::uint32_t>(n_text_layer);
    if (facts.tensors != expected) {
        return bad("holds " + std::to_string(facts.tensors) + " tensors, expected " + std::to_string(expected));
    }
    facts.n_vocab = n_vocab;
    facts.n_audio_layer = n_audio_layer;
    facts.n_text_layer = n_text_layer;
    facts.n_state = n_audio_state;

    // Left until last because it reads the whole file, while the tests above reject most broken
    // files after a few small reads.
    if (sha1_hex) {
        auto sha = file_sha1_hex(path);
        if (!sha) return Err{sha.error()};
        // Compared exactly, so the expected digest must be in lower-case hex.
        if (sha.value() != *sha1_hex) return Err{"the model file's SHA-1 " + sha.value() + " is not the published " +
                                                 std::string(*sha1_hex)};
    }
    return facts;
}

void quiet_whisper_logging() {
    static std::once_flag once;
    // The log callback is global to the library, and both loading and making a decoder come
    // through here, perhaps on different threads; call_once installs it a single time.
    std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

Result<std::shared_ptr<WhisperModel>> load_whisper_model(const fs::path& path) {
    quiet_whisper_logging();
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    cparams.flash_attn = false;
    cparams.dtw_token_timestamps = false;
    whisper_context* ctx = nullptr;
    try {
        // The variant without a state, because decoders call whisper_init_state themselves and
        // several can then share one context.
        ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cparams);
    } catch (...) {
        ctx = nullptr;  // the library's C++ inside may throw (allocation); same answer
    }
    if (ctx == nullptr) return Err{std::string(kWhisperLoadFailedText)};
    return std::make_shared<WhisperModel>(ctx);
}

}  // namespace kelvara::whisper
