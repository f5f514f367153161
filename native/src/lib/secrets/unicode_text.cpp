/*
 * Trims white space from both ends of UTF-8 text without copying, so the result is a view that
 * lives only as long as the caller's bytes. Each scan decodes one sequence at a time and stops at
 * the first that is not white space. The front scan runs first, and the place where it stops
 * bounds the back scan.
 */
#include "lib/secrets/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

namespace kelvara::secrets {

namespace {

constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes the well-formed sequence at text[i]; sets len to its byte count.
// Answers kBad (len 1) for anything ill-formed.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) noexcept {
    len = 1;
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return b0;
    std::size_t n;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong two-byte forms, so they fall through to kBad, as do
    // stray continuation bytes 80..BF and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return kBad;
    }
    if (text.size() - i < n) return kBad;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return kBad;
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 A0 decodes to 0x20, below its min of 0x800, so an overlong space is ill-formed and
    // stays untrimmed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
    len = n;
    return cp;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len;
        const char32_t c = decode_at(text, begin, len);
        if (c == kBad || !is_unicode_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t len;
        const char32_t c = decode_at(text, start, len);
        // With the ending 20 80, start lands on the space with len 1, so start + len misses end
        // and the stray byte stops the trim.
        if (c == kBad || start + len != end || !is_unicode_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kelvara::secrets
