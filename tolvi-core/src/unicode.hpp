// Unicode helpers for the Bible library: case mapping, white space and the
// letter/digit test, all on UTF-8 text. Case mapping is libunistring's full
// default mapping (ß upper-cases to SS, a final Σ lower-cases to ς); the
// character classes are Unicode's White_Space, Alphabetic and Number.
//
// Text that is not valid UTF-8 is read with each bad byte standing for
// U+FFFD, so no helper fails and every result is valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tolvi/utf8.hpp"

namespace tolvi::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// The scalar value at s[i], advancing i past it; a byte that does not begin a
// well-formed sequence gives U+FFFD and advances by one.
char32_t next_scalar(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 form of c.
void append_utf8(std::string& out, char32_t c);

// Unicode's White_Space property.
bool is_white_space(char32_t c) noexcept;
// A letter (Alphabetic) or a number (general category N).
bool is_alphanumeric(char32_t c) noexcept;

std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// The first n scalar values of s (all of s when it has fewer).
std::string_view first_scalars(std::string_view s, std::size_t n) noexcept;
// The pieces of s between runs of white space, joined with single spaces.
std::string collapse_white_space(std::string_view s);

}  // namespace tolvi::unicode
