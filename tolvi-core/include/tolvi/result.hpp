// A value or an error text: what every operation that can fail returns, in the
// scripture core and on the native side alike, instead of throwing across
// module boundaries. The error text is a whole sentence or the system's own
// text, ready to be shown or passed on to a page.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tolvi {

struct Err {
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}        // NOLINT
    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Err> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace tolvi
