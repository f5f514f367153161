// The one UTF-8 check, the one lossy conversion and white-space trimming, shared by the scripture
// core and every subsystem of the native side.
#pragma once

#include <string>
#include <string_view>

namespace tolvi::unicode {

// True when `s` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view s) noexcept;

// `s` unchanged when it is valid UTF-8, else with each byte that does not
// begin a well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// `s` without leading and trailing white space (Unicode's White_Space).
std::string_view trim(std::string_view s) noexcept;

}  // namespace tolvi::unicode
