// A value or an error text: what every operation of the native side returns
// instead of throwing across module boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kelvara {

struct Err {
    std::string text;
};

template <class T>
class Result {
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

}  // namespace kelvara
