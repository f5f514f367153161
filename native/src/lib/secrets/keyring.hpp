// The desktop's Secret Service (GNOME Keyring, KWallet) as a place for one
// item: the master key that protects the saved keys.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::secrets {

class Keyring {
public:
    enum class State { Found, Missing, Unavailable };
    struct Lookup {
        State state = State::Unavailable;
        SecretText value;   // when Found
        std::string error;  // when Unavailable: why no service answered
    };

    virtual ~Keyring() = default;
    virtual Lookup lookup() = 0;
    // Creates or replaces the item.
    virtual Status store(const SecretText& value) = 0;
    // Removes the item; a missing item is no failure.
    virtual Status clear() = 0;
};

// The item in the Secret Service through libsecret, under the schema
// "com.kelvara.desktop.MasterKey" with the attribute "id" set to `item_id`.
// The calls block (they run their own main context, so any thread will do);
// a locked keyring may ask the user to unlock it.
std::unique_ptr<Keyring> libsecret_keyring(std::string item_id = "master-key");

// A keyring that never answers: the file fallback alone.
std::unique_ptr<Keyring> no_keyring();

}  // namespace kelvara::secrets
