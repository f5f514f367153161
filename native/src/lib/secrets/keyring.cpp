/*
 * Wraps libsecret's blocking calls behind the Keyring interface, turning GLib errors and C strings
 * into three plain states and a Status. Lookup, store and clear name the item by the same schema
 * and "id" attribute, which is how one finds what another stored. A second implementation answers
 * as though no service existed, which sends SystemMasterKeys to its key file.
 */
#include "lib/secrets/keyring.hpp"

#include <libsecret/secret.h>

namespace kelvara::secrets {

namespace {

// Static, so the pointer given to libsecret stays valid for the whole process. The entry with the
// null name ends the attribute list.
const SecretSchema* master_key_schema() {
    static const SecretSchema schema = {
        "com.kelvara.desktop.MasterKey",
        SECRET_SCHEMA_NONE,
        {
            {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Copies the message before g_clear_error frees it and sets the caller's pointer back to null. The
// fallback covers an error without a message.
std::string take_error(GError*& error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

class LibsecretKeyring final : public Keyring {
public:
    explicit LibsecretKeyring(std::string item_id) : id_(std::move(item_id)) {}

    Lookup lookup() override {
        GError* error = nullptr;
        // Non-pageable memory: the master key never reaches swap from here.
        gchar* found = secret_password_lookup_nonpageable_sync(master_key_schema(), nullptr, &error, "id",
                                                               id_.c_str(), nullptr);
        Lookup out;
        // The error is tested before the null result, because libsecret returns null both for a
        // failure and for an item that does not exist. Mixing them up would make a silent service
        // look like an empty one, and sealing_key would then try to store a key.
        if (error != nullptr) {
            out.state = State::Unavailable;
            out.error = take_error(error, "the Secret Service did not answer");
            if (found != nullptr) secret_password_free(found);
            return out;
        }
        if (found == nullptr) {
            out.state = State::Missing;
            return out;
        }
        out.state = State::Found;
        out.value = SecretText(std::string(found));
        secret_password_free(found);  // wipes before freeing
        return out;
    }

    // The value travels as a C string and would end at its first zero byte. SystemMasterKeys
    // therefore passes a raw key as hex digits.
    Status store(const SecretText& value) override {
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(master_key_schema(), SECRET_COLLECTION_DEFAULT, "Kelvara key protection",
                                       value.reveal_c_str(), nullptr, &error, "id", id_.c_str(), nullptr);
        if (!stored || error != nullptr) return Err{take_error(error, "the Secret Service refused the key")};
        return ok_status();
    }

    Status clear() override {
        GError* error = nullptr;
        // The boolean result is ignored, since it is also false when nothing matched; the error
        // alone marks a failure.
        secret_password_clear_sync(master_key_schema(), nullptr, &error, "id", id_.c_str(), nullptr);
        if (error != nullptr) return Err{take_error(error, "the Secret Service did not answer")};
        return ok_status();
    }

private:
    std::string id_;
};

// Unavailable, unlike Missing, makes SystemMasterKeys mark the service as down and use its file.
// Clearing succeeds because there is no item to remove.
class NoKeyring final : public Keyring {
public:
    Lookup lookup() override { return {State::Unavailable, {}, "no Secret Service"}; }
    Status store(const SecretText&) override { return Err{"no Secret Service"}; }
    Status clear() override { return ok_status(); }
};

}  // namespace

std::unique_ptr<Keyring> libsecret_keyring(std::string item_id) {
    return std::make_unique<LibsecretKeyring>(std::move(item_id));
}

std::unique_ptr<Keyring> no_keyring() { return std::make_unique<NoKeyring>(); }

}  // namespace kelvara::secrets
