// A key held in memory. It prints as "[redacted]" and cannot be turned into
// JSON, so it reaches no log line, answer or event by accident; the clear text
// is only had by asking for it by name (reveal()). The bytes are wiped when
// the value goes away.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace kelvara::secrets {

inline constexpr std::string_view kRedacted = "[redacted]";

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string value) noexcept : value_(std::move(value)) {}
    SecretText(const SecretText& other) : value_(other.value_) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    // The clear text. Hand it only to the code that uses the key itself.
    std::string_view reveal() const noexcept { return value_; }
    const char* reveal_c_str() const noexcept { return value_.c_str(); }
    bool empty() const noexcept { return value_.empty(); }
    std::size_t size() const noexcept { return value_.size(); }
    void clear() noexcept;

    // Compares in time that depends on the lengths only.
    friend bool operator==(const SecretText& a, const SecretText& b) noexcept;

private:
    std::string value_;
};

std::ostream& operator<<(std::ostream& out, const SecretText& secret);

// No JSON form: a secret that is meant to leave goes out by reveal(), visibly.
template <class Json>
void to_json(Json&, const SecretText&) = delete;

}  // namespace kelvara::secrets
