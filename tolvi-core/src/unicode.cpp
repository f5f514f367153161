/*
 * Decodes, checks and reshapes UTF-8 text, with libunistring supplying the character data and case
 * mapping that go beyond ASCII. Most of the functions walk the text through next_scalar, which
 * moves the caller's index and turns each malformed byte into kReplacement, so they agree on where
 * characters begin. Functions that return a string_view point into their argument, which must
 * outlive the result. The functions share no state.
 */
#include "unicode.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <unicase.h>
#include <unictype.h>

namespace tolvi::unicode {

// `i` must be below s.size() on entry and moves forward by at least one byte, so loops over it
// end.
char32_t next_scalar(std::string_view s, std::size_t& i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            // Only the first byte is given up, so the one that broke the sequence is read afresh:
            // E2 41 gives kReplacement and then "A".
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates such as ED A0
    // 80, which is 0xD800, are refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return c;
}

// The value is not checked, so callers must pass a valid scalar. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // A real U+FFFD moves `i` by three bytes and is valid; only a step of one marks a
        // malformed byte.
        if (next_scalar(s, i) == kReplacement && i - start == 1) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size();) append_utf8(out, next_scalar(s, i));
    return out;
}

bool is_white_space(char32_t c) noexcept {
    // The White_Space property: a fixed list since Unicode 6.3.
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphanumeric(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    // The number category also covers characters such as one half and Roman numerals, not just
    // decimal digits.
    return uc_is_property_alphabetic(c) || uc_is_general_category(c, UC_CATEGORY_N);
}

namespace {

using MapFn = uint8_t* (*)(const uint8_t*, size_t, const char*, uninorm_t, uint8_t*, size_t*);

std::string map_case(std::string_view s, MapFn fn, bool lower) {
    bool ascii = true;
    for (char ch : s) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(s);
        for (char& ch : out) {
            if (lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (!lower && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        return out;
    }
    // The library expects valid UTF-8, so malformed bytes are replaced first. Pure ASCII,
    // including empty text, has already returned.
    const std::string valid = to_valid_utf8(s);
    std::size_t len = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> mapped(
        fn(reinterpret_cast<const uint8_t*>(valid.data()), valid.size(), nullptr, nullptr, nullptr, &len),
        &std::free);
    if (!mapped) return valid;  // out of memory: leave the text as it is
    // The length can differ from the input's, as when a sharp s becomes "SS" in upper case, so
    // `len` is used.
    return std::string(reinterpret_cast<const char*>(mapped.get()), len);
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, &u8_tolower, true); }
std::string to_upper(std::string_view s) { return map_case(s, &u8_toupper, false); }

std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        // A copy of the index is moved, so `begin` stays on the first character that is kept.
        std::size_t next = begin;
        if (!is_white_space(next_scalar(s, next))) break;
        begin = next;
    }
    // Scan forward, remembering where the last non-space scalar ended.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const char32_t c = next_scalar(s, i);
        if (!is_white_space(c)) end = i;
    }
    return s.substr(begin, end - begin);
}

// Each malformed byte counts as one scalar, and a text shorter than `n` is returned whole.
std::string_view first_scalars(std::string_view s, std::size_t n) noexcept {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
    return s.substr(0, i);
}

std::string collapse_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = next_scalar(s, i);
        if (is_white_space(c)) {
            // A space is only noted here and written before the next kept character, so leading
            // and trailing ones vanish: " a  b " becomes "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        append_utf8(out, c);
    }
    return out;
}

}  // namespace tolvi::unicode
