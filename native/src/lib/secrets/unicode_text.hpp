// Trimming every Unicode white space from both ends of a text, as the key
// stores and the AI settings do with what the operator typed.
#pragma once

#include <string_view>

namespace kelvara::secrets {

// Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not U+FEFF).
bool is_unicode_white_space(char32_t c) noexcept;

// `text` (UTF-8) without white space at either end. Trimming stops at a byte
// sequence that is not valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace kelvara::secrets
