/*
 * Seals short secrets with AES-256-GCM under a key derived from a master key, and finds or makes
 * that master key. Protector joins the two halves: protect asks its MasterKeySource for one
 * sealing key, while unprotect tries the candidate opening keys until a tag matches.
 * SystemMasterKeys prefers the keyring and turns to a file once the keyring has failed,
 * remembering both the key and the failure under its mutex. The process-wide Protector sits behind
 * a second mutex, so that ScopedProtector can swap it.
 */
#include "lib/secrets/protector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "lib/log.hpp"
#include "lib/file_ops.hpp"

namespace kelvara::secrets {

namespace fs = std::filesystem;
using fileops::sys_error;
using fileops::UniqueFd;

namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kKdfInfoPrefix = "kelvara-protect-v1:";

// Returns a view into `s`. The npos test must come first: substr would throw on it, and a throw
// from a noexcept function ends the process.
std::string_view trim_ascii_space(std::string_view s) noexcept {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

const unsigned char* bytes(std::string_view s) noexcept { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) noexcept { return reinterpret_cast<unsigned char*>(s.data()); }

// EVP_EncodeBlock writes four characters for each started group of three bytes, plus a closing
// zero byte, hence the extra 1. For 68 bytes that is 4 * 23 + 1 = 93; the returned 92 leaves the
// zero byte out, and the resize drops it.
std::string base64_encode(std::string_view in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(bytes(out), bytes(in), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Checks the text strictly before decoding, because EVP_DecodeBlock skips some surrounding white
// space and does not report how much of its output is padding.
std::optional<std::string> base64_decode(std::string_view in) {
    if (in.empty() || in.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '=') {
            // Lets '=' stand in the last two places: "QQ==" passes, while "Q===" fails at index 1,
            // since 1 + 2 < 4.
            if (i + 2 < in.size()) return std::nullopt;  // padding only at the very end
            ++pad;
        } else if (pad > 0 || !(alnum || c == '+' || c == '/')) {
            return std::nullopt;
        }
    }
    std::string out(in.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(bytes(out), bytes(in), static_cast<int>(in.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" gives n = 3 with pad = 2, so
    // one real byte remains.
    if (n < 0 || static_cast<std::size_t>(n) < pad) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// One deleter with three overloads, so each unique_ptr below picks the matching OpenSSL free
// function by its pointer type.
struct KdfFree {
    void operator()(EVP_KDF* k) const noexcept { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};

// The AES key for one purpose: HKDF-SHA256(master, salt = machine id,
// info = prefix + purpose).
std::optional<SecretText> derive_key(const SecretText& master, std::string_view machine_id,
                                     std::string_view purpose) {
    // A key of another length is refused, as HKDF itself would accept it and derive a cipher key
    // from it.
    if (master.size() != kMasterKeyBytes) return std::nullopt;
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::nullopt;
    std::string info(kKdfInfoPrefix);
    info.append(purpose);
    std::string salt(machine_id);
    // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer. The
    // size 0 passed with it tells OpenSSL to measure the string.
    char digest[] = "SHA256";
    // Room for digest, key, info, the optional salt and the end mark. The entries point at the
    // local buffers, which must outlive the derive call.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(master.reveal_c_str()),
                                             master.size());
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size());
    // Without a machine id the salt is left out. seal and open_sealed both derive through here, so
    // they still agree on the key.
    if (!salt.empty()) *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size());
    *p = OSSL_PARAM_construct_end();
    std::string out(kMasterKeyBytes, '\0');
    if (EVP_KDF_derive(ctx.get(), bytes(out), out.size(), params) != 1) return std::nullopt;
    return SecretText(std::move(out));
}

// Text that the GCM tag covers but the stored value does not repeat in full, such as
// "KVRP1:deepgram.key". Sealing and opening must build it identically, or the tag check fails.
std::string additional_data(std::string_view purpose) {
    std::string aad(kProtectedMarker);
    aad.append(purpose);
    return aad;
}

std::string hex_encode(std::string_view raw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        // Made unsigned first: a negative char would shift to a negative table index. The byte
        // 0xA7 becomes 'a' then '7'.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// The reverse of hex_encode, also taking capitals. It demands exactly 64 digits, so a cut or
// padded value is refused; "a7" gives (10 << 4) | 7 = 167.
std::optional<SecretText> hex_decode_key(std::string_view hex) {
    if (hex.size() != 2 * kMasterKeyBytes) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out(kMasterKeyBytes, '\0');
    for (std::size_t i = 0; i < kMasterKeyBytes; ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Hands the partly decoded key to a SecretText, so that those bytes are wiped as well.
            SecretText wipe(std::move(out));
            return std::nullopt;
        }
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return SecretText(std::move(out));
}

// The result is raw bytes and may contain zeros, so it must be handled by its size and not as a C
// string.
Result<SecretText> random_key() {
    std::string raw(kMasterKeyBytes, '\0');
    if (RAND_bytes(bytes(raw), static_cast<int>(raw.size())) != 1) return Err{"no random bytes available"};
    return SecretText(std::move(raw));
}

// An unset, empty or relative value counts as absent, so the key file's place cannot depend on the
// current directory.
const char* absolute_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] == '/') ? v : nullptr;
}

}  // namespace

bool is_protected_form(std::string_view content) noexcept {
    return trim_ascii_space(content).starts_with(kProtectedMarker);
}

// Builds nonce, ciphertext and tag in one buffer. GCM keeps the text's length, so a 40-byte value
// fills 68 bytes: nonce at 0 to 11, ciphertext at 12 to 51, tag at 52 to 67.
Result<std::string> seal(const SecretText& master_key, std::string_view machine_id, std::string_view purpose,
                         const SecretText& value) {
    auto key = derive_key(master_key, machine_id, purpose);
    if (!key) return Err{"the cipher key could not be derived"};
    std::string blob(kNonceBytes + value.size() + kTagBytes, '\0');
    // A fresh nonce for each call, as GCM loses its protection when one repeats under the same
    // key. Sealing the same value twice thus gives different texts.
    if (RAND_bytes(bytes(blob), static_cast<int>(kNonceBytes)) != 1) return Err{"no random bytes available"};
    std::unique_ptr<EVP_CIPHER_CTX, KdfFree> ctx(EVP_CIPHER_CTX_new());
    const std::string aad = additional_data(purpose);
    int len = 0;
    // The order matters: the nonce length is set before the key and nonce go in, the additional
    // data goes before the text, and the tag exists only after the final step. The first failure
    // stops the chain, a null context included.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key->reveal()), bytes(blob)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), bytes(blob) + kNonceBytes, &len, bytes(value.reveal()),
                          static_cast<int>(value.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), bytes(blob) + kNonceBytes + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            bytes(blob) + kNonceBytes + value.size()) == 1;
    if (!ok) return Err{"the key could not be encrypted"};
    std::string out(kProtectedMarker);
    out += base64_encode(blob);
    return out;
}

std::optional<SecretText> open_sealed(const SecretText& master_key, std::string_view machine_id,
                                      std::string_view purpose, std::string_view stored) {
    stored = trim_ascii_space(stored);
    if (!stored.starts_with(kProtectedMarker)) return std::nullopt;
    auto blob = base64_decode(stored.substr(kProtectedMarker.size()));
    // At least 28 bytes are needed. With fewer, the unsigned subtraction for `text_len` would wrap
    // to a huge size; exactly 28 means an empty text.
    if (!blob || blob->size() < kNonceBytes + kTagBytes) return std::nullopt;
    auto key = derive_key(master_key, machine_id, purpose);
    if (!key) return std::nullopt;
    const std::size_t text_len = blob->size() - kNonceBytes - kTagBytes;
    std::string plain(text_len, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, KdfFree> ctx(EVP_CIPHER_CTX_new());
    const std::string aad = additional_data(purpose);
    int len = 0;
    // Mirrors the steps in seal, except that the tag is supplied before the final call, which
    // compares it. Until that call succeeds, the bytes in `plain` are unverified.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key->reveal()), bytes(*blob)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(*blob) + kNonceBytes, static_cast<int>(text_len)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            bytes(*blob) + kNonceBytes + text_len) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) == 1;
    // Wrapped before `ok` is tested, so that unverified text is wiped too when the opening fails.
    SecretText result(std::move(plain));
    if (!ok) return std::nullopt;  // the tag did not match: wrong key, or a changed byte
    return result;
}

// Looks at the first line of each file in turn; an unreadable file or a blank first line moves on
// to the next.
std::string read_machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line)) {
            const std::string_view id = trim_ascii_space(line);
            if (!id.empty()) return std::string(id);
        }
    }
    return {};
}

// Computes the path and creates nothing. With HOME=/home/user and no absolute XDG_CONFIG_HOME it
// gives /home/user/.config/kelvara/master.key.
Result<fs::path> master_key_file_path() {
    fs::path base;
    if (const char* xdg = absolute_env("XDG_CONFIG_HOME")) {
        base = xdg;
    } else if (const char* home = absolute_env("HOME")) {
        base = fs::path(home) / ".config";
    } else {
        return Err{"no folder for the master key (neither XDG_CONFIG_HOME nor HOME is set)"};
    }
    return base / "kelvara" / "master.key";
}

// Has three outcomes: an error, success without a key, and success with one.
// ensure_master_key_file relies on the difference, since only an absent file may lead to a new
// key.
Result<std::optional<SecretText>> read_master_key_file(const fs::path& path) {
    // With O_NOFOLLOW a symbolic link at the last step of the path fails to open and is reported
    // as an error, not as an absent file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<SecretText>();
        return Err{path.string() + ": " + sys_error(errno)};
    }
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read even if the
    // path is changed meanwhile.
    if (::fstat(fd.get(), &st) != 0) return Err{path.string() + ": " + sys_error(errno)};
    if (!S_ISREG(st.st_mode)) return Err{path.string() + " is not a regular file"};
    if (st.st_uid != ::geteuid()) return Err{path.string() + " belongs to another user"};
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd.get(), 0600);  // narrow it; the key is still ours
    // The cap equals the key size, so a longer file fails here and a shorter one fails the size
    // test below.
    auto raw = fileops::read_to_end(fd.get(), kMasterKeyBytes, "too large");
    if (!raw) return Err{path.string() + " is damaged (" + raw.error() + ")"};
    SecretText key(std::move(raw).value());
    if (key.size() != kMasterKeyBytes) return Err{path.string() + " is damaged (wrong size)"};
    return std::optional<SecretText>(std::move(key));
}

Result<SecretText> ensure_master_key_file(const fs::path& path) {
    auto existing = read_master_key_file(path);
    // An existing but unusable file stops here and is left in place.
    if (!existing) return Err{existing.error()};
    if (existing.value()) return std::move(*existing.value());

    const fs::path dir = path.parent_path();
    std::error_code ec;
    // The outer folders get the usual mode; the innermost one is made separately by mkdir to give
    // it 0700. If it already exists, its mode stays as it is.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return Err{dir.parent_path().string() + ": " + ec.message()};
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err{dir.string() + ": " + sys_error(errno)};

    auto key = random_key();
    if (!key) return Err{key.error()};
    // Written whole under a temporary name, then moved into place without
    // replacing: a crash leaves no short key file, and of two processes that
    // make the key at once, one wins and the other reads the winner's.
    std::string tmpl = (dir / "master.key.XXXXXX").string();
    // mkostemp fills in the X's within `tmpl`, so `tmp` is built after it. Using the target's own
    // folder keeps the later rename on one file system.
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // mode 0600
    if (!fd) return Err{dir.string() + ": " + sys_error(errno)};
    const fs::path tmp(tmpl);
    auto wrote = fileops::write_all(fd.get(), key.value().reveal());
    // The data is flushed before the rename, so the final name cannot survive a crash without its
    // content. Closing is checked too, as it can report a late write error.
    if (wrote && ::fsync(fd.get()) != 0) wrote = Err{sys_error(errno)};
    if (wrote) wrote = fd.close();
    if (!wrote) {
        ::unlink(tmp.c_str());
        return Err{path.string() + ": " + wrote.error()};
    }
    // An error means the move failed; a false value means the name was already taken. In both
    // cases the temporary file is still there and must go.
    auto moved = fileops::rename_no_replace(tmp, path);
    if (!moved || !moved.value()) ::unlink(tmp.c_str());
    if (!moved) return Err{path.string() + ": " + moved.error()};
    if (!moved.value()) {
        auto winner = read_master_key_file(path);
        if (!winner) return Err{winner.error()};
        // The other process's file can vanish between the refused move and this read; that is
        // reported as an error instead of trying again.
        if (!winner.value()) return Err{path.string() + ": " + sys_error(ENOENT)};
        return std::move(*winner.value());
    }
    // Flushes the folder as well, since the new name is recorded there and not in the file.
    fileops::sync_dir(dir);
    return std::move(key).value();
}

// ---------------------------------------------------------------------------

SystemMasterKeys::SystemMasterKeys(std::unique_ptr<Keyring> keyring, std::function<Result<fs::path>()> file_path)
    : keyring_(std::move(keyring)), file_path_(std::move(file_path)) {}

// An empty result has two meanings, told apart by `down_`: set when the service failed or its key
// is damaged, clear when it simply holds no key. The empty case is not remembered, so a later call
// asks again and can find a key stored since.
std::optional<SecretText> SystemMasterKeys::keyring_key() {
    if (cached_) return cached_;
    if (down_) return std::nullopt;
    auto found = keyring_->lookup();
    if (found.state == Keyring::State::Unavailable) {
        down_ = true;
        down_reason_ = found.error;
        return std::nullopt;
    }
    if (found.state == Keyring::State::Missing) return std::nullopt;
    auto key = hex_decode_key(found.value.reveal());
    if (!key) {
        // Never replaced: whatever it protected would be lost for good.
        down_ = true;
        down_reason_ = "the master key in the Secret Service is damaged";
        return std::nullopt;
    }
    cached_ = std::move(*key);
    return cached_;
}

// Needs `mu_` held, as it reads `down_reason_` and changes `warned_`. Both callers get here with
// `down_` set, so the reason is already filled in.
void SystemMasterKeys::warn_file_fallback(const fs::path& path) {
    if (warned_) return;
    warned_ = true;
    write_log(LogLevel::Warn, "No Secret Service answered (" + down_reason_ +
                                  "); saved keys are protected with the master key in " + path.string());
}

// Tries the keyring's key, then tries to put one there, and turns to the file when the keyring
// fails. The block below either returns or leaves `down_` set, so the file step is not reached
// while the keyring is usable.
Result<SecretText> SystemMasterKeys::sealing_key() {
    // Held across the keyring and file work, so two threads cannot both find no key and each make
    // one. Other callers wait while a keyring call blocks.
    std::lock_guard lock(mu_);
    if (auto key = keyring_key()) return std::move(*key);
    // A failed path is not an error yet, since the keyring may do without it; it is reported once
    // the file is needed.
    auto path = file_path_();
    if (!down_) {
        // The Secret Service answers but holds no key yet: adopt the file's
        // key when there is one, so nothing sealed with it is lost.
        std::optional<SecretText> key;
        if (path) {
            auto from_file = read_master_key_file(path.value());
            if (from_file && from_file.value()) key = std::move(*from_file.value());
        }
        if (!key) {
            auto fresh = random_key();
            if (!fresh) return Err{fresh.error()};
            key = std::move(fresh).value();
        }
        auto stored = keyring_->store(SecretText(hex_encode(key->reveal())));
        if (stored) {
            // Read it back: only a key the Secret Service really keeps may
            // seal (and should another process have stored one a moment
            // earlier, the one kept is the one to use).
            if (auto back = keyring_key()) return std::move(*back);
            // keyring_key may have set `down_` itself with a more exact reason, which is kept.
            // This covers the case where the read-back found no item.
            if (!down_) {
                down_ = true;
                down_reason_ = "the Secret Service did not keep the master key";
            }
        } else {
            down_ = true;
            down_reason_ = stored.error();
        }
    }
    // A fresh key that the keyring did not keep is dropped here, and the file supplies or creates
    // its own.
    if (!path) return Err{path.error()};
    auto key = ensure_master_key_file(path.value());
    if (key) warn_file_fallback(path.value());
    return key;
}

// Returns at most two keys, the keyring's first. Read failures shorten the list instead of being
// reported, so an empty list means that nothing can be opened now.
std::vector<SecretText> SystemMasterKeys::opening_keys() {
    std::lock_guard lock(mu_);
    std::vector<SecretText> keys;
    if (auto key = keyring_key()) keys.push_back(std::move(*key));
    if (auto path = file_path_()) {
        auto from_file = read_master_key_file(path.value());
        // After the file's key has moved into the keyring both places hold the same one, and the
        // comparison avoids trying it twice.
        if (from_file && from_file.value() && (keys.empty() || !(keys.front() == *from_file.value()))) {
            keys.push_back(std::move(*from_file.value()));
            if (down_) warn_file_fallback(path.value());
        }
    }
    return keys;
}

// ---------------------------------------------------------------------------

Protector::Protector(std::shared_ptr<MasterKeySource> keys, std::string machine_id)
    : keys_(std::move(keys)), machine_id_(std::move(machine_id)) {}

Result<std::string> Protector::protect(std::string_view purpose, const SecretText& value) const {
    auto key = keys_->sealing_key();
    if (!key) return Err{"The key could not be protected: " + key.error()};
    auto sealed = seal(key.value(), machine_id_, purpose, value);
    if (!sealed) return Err{"The key could not be protected: " + sealed.error()};
    return sealed;
}

// The tag check makes trial opening possible: a wrong key gives none, not garbled text. Content
// without the marker returns before the keyring or the key file is touched.
std::optional<SecretText> Protector::unprotect(std::string_view purpose, std::string_view stored) const {
    if (!is_protected_form(stored)) return std::nullopt;
    for (const SecretText& key : keys_->opening_keys()) {
        if (auto opened = open_sealed(key, machine_id_, purpose, stored)) return opened;
    }
    return std::nullopt;
}

namespace {
// Guards the pointer below, not the calls made on the Protector it points to.
std::mutex g_protector_mu;
std::shared_ptr<Protector> g_protector;  // made on first use
}  // namespace

// The machine id is read once here and kept for the Protector's lifetime.
std::shared_ptr<Protector> make_system_protector(std::unique_ptr<Keyring> keyring) {
    return std::make_shared<Protector>(std::make_shared<SystemMasterKeys>(std::move(keyring)), read_machine_id());
}

// Returns a shared copy, so a caller's Protector stays alive even if a ScopedProtector replaces
// the global one during its call.
std::shared_ptr<Protector> protector() {
    std::lock_guard lock(g_protector_mu);
    if (!g_protector) g_protector = make_system_protector(libsecret_keyring());
    return g_protector;
}

// A null replacement makes the next protector() call build the system one. Nested guards must end
// in reverse order, since each puts back what it found.
ScopedProtector::ScopedProtector(std::shared_ptr<Protector> replacement) {
    std::lock_guard lock(g_protector_mu);
    previous_ = std::exchange(g_protector, std::move(replacement));
}

ScopedProtector::~ScopedProtector() {
    std::lock_guard lock(g_protector_mu);
    // `previous_` is null if no protector had been made before the guard; the next protector()
    // call then creates one.
    g_protector = std::move(previous_);
}

}  // namespace kelvara::secrets
