#include "lib/secrets/secret_text.hpp"

#include <openssl/crypto.h>

#include <ostream>

namespace kelvara::secrets {

namespace {
void wipe(std::string& s) noexcept {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}
}  // namespace

SecretText::SecretText(SecretText&& other) noexcept : value_(other.value_) { wipe(other.value_); }

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        wipe(value_);
        value_ = other.value_;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe(value_);
        // A copy, not a move: a short string's bytes would stay behind in
        // the other's inline buffer; the wipe below clears them.
        value_ = other.value_;
        wipe(other.value_);
    }
    return *this;
}

SecretText::~SecretText() { wipe(value_); }

void SecretText::clear() noexcept { wipe(value_); }

bool operator==(const SecretText& a, const SecretText& b) noexcept {
    return a.value_.size() == b.value_.size() &&
           CRYPTO_memcmp(a.value_.data(), b.value_.data(), a.value_.size()) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecretText&) { return out << kRedacted; }

}  // namespace kelvara::secrets
