// Keys kept in protected form for the current user: the stand-in for a
// per-user data-protection service.
//
// A protected value is "KVRP1:" followed by base64 of nonce (12 bytes),
// AES-256-GCM ciphertext and tag (16 bytes). The cipher key is derived with
// HKDF-SHA256 from a 32-byte master key, salted with this computer's machine
// id and bound to the value's purpose ("deepgram.key", "llm.key"), so a value
// opens only for the same user, on the same computer, for the same use. The
// master key lives in the desktop's Secret Service when one answers, otherwise
// in a file only the user can read, outside the data folder (a copied data
// folder is of no use). A plain key never contains ":", so a stored value and
// a plain key are always told apart.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/secrets/keyring.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::secrets {

inline constexpr std::string_view kProtectedMarker = "KVRP1:";
inline constexpr std::size_t kMasterKeyBytes = 32;

// Whether a file's content is a protected value (ASCII white space around it
// allowed), as opposed to a plain key.
bool is_protected_form(std::string_view content) noexcept;

// Seals `value` with a master key; the machine id and the purpose are bound in.
Result<std::string> seal(const SecretText& master_key, std::string_view machine_id, std::string_view purpose,
                         const SecretText& value);
// Opens a sealed value; none for anything that does not open (another key,
// another computer or purpose, a changed byte, not a protected value at all).
std::optional<SecretText> open_sealed(const SecretText& master_key, std::string_view machine_id,
                                      std::string_view purpose, std::string_view stored);

// This computer's id ("/etc/machine-id", else "/var/lib/dbus/machine-id"),
// trimmed; empty when there is none.
std::string read_machine_id();

// Where the master key file lives: $XDG_CONFIG_HOME/kelvara/master.key when
// XDG_CONFIG_HOME is absolute, else $HOME/.config/kelvara/master.key.
Result<std::filesystem::path> master_key_file_path();

// The master key file: none when it does not exist; an error when it is not a
// regular file of exactly 32 bytes owned by this user (it is never replaced:
// values sealed with it would be lost). Loose permissions are narrowed to 0600.
Result<std::optional<SecretText>> read_master_key_file(const std::filesystem::path& path);
// Reads the file, or makes it (folder 0700, file 0600, 32 random bytes) when
// it does not exist yet; two processes making it at once end with one key.
Result<SecretText> ensure_master_key_file(const std::filesystem::path& path);

// Where the master keys come from.
class MasterKeySource {
public:
    virtual ~MasterKeySource() = default;
    // The key new values are sealed with; made and kept when there is none.
    virtual Result<SecretText> sealing_key() = 0;
    // Every key an existing value may be sealed with, most likely first.
    // Never makes a key.
    virtual std::vector<SecretText> opening_keys() = 0;
};

// The Secret Service when it answers, else the master key file, with one
// warning in the log the first time the file stands in. When the Secret
// Service holds no key yet but the file does, the file's key moves into the
// Secret Service, so values sealed while it did not answer still open; the
// file's key is also tried when opening. A Secret Service that failed once
// is not asked again by this process (a missing daemon would otherwise cost
// a D-Bus time-out on every read). Safe to call from any thread.
class SystemMasterKeys final : public MasterKeySource {
public:
    SystemMasterKeys(std::unique_ptr<Keyring> keyring,
                     std::function<Result<std::filesystem::path>()> file_path = master_key_file_path);

    Result<SecretText> sealing_key() override;
    std::vector<SecretText> opening_keys() override;

private:
    std::optional<SecretText> keyring_key();  // with mu_ held; sets down_ on failure
    void warn_file_fallback(const std::filesystem::path& path);

    std::mutex mu_;
    std::unique_ptr<Keyring> keyring_;
    std::function<Result<std::filesystem::path>()> file_path_;
    std::optional<SecretText> cached_;  // the Secret Service's key, once read
    bool down_ = false;                 // the Secret Service failed
    std::string down_reason_;
    bool warned_ = false;
};

class Protector {
public:
    Protector(std::shared_ptr<MasterKeySource> keys, std::string machine_id);

    // The protected value for `value`, or an error text that names no part of it.
    Result<std::string> protect(std::string_view purpose, const SecretText& value) const;
    // The key inside a protected value, or none when it cannot be opened.
    std::optional<SecretText> unprotect(std::string_view purpose, std::string_view stored) const;

private:
    std::shared_ptr<MasterKeySource> keys_;
    std::string machine_id_;
};

// The process-wide protector: the Secret Service through libsecret, the
// master key file, this computer's machine id.
std::shared_ptr<Protector> protector();

// A protector over SystemMasterKeys with the given keyring.
std::shared_ptr<Protector> make_system_protector(std::unique_ptr<Keyring> keyring);

// Puts another protector in place of the process-wide one until the guard
// ends (tests).
class ScopedProtector {
public:
    explicit ScopedProtector(std::shared_ptr<Protector> replacement);
    ~ScopedProtector();
    ScopedProtector(const ScopedProtector&) = delete;
    ScopedProtector& operator=(const ScopedProtector&) = delete;

private:
    std::shared_ptr<Protector> previous_;
};

}  // namespace kelvara::secrets
