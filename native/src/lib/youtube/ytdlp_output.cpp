/*
 * Checks and splits yt-dlp's output as it arrives in pieces of any size. ErrorOutput feeds the
 * same bytes to a UTF-8 check and a line splitter, whose callback keeps the latest finished line
 * and the latest one with "ERROR". The two text getters choose between these, the unfinished rest
 * and a fallback, so their answer is final once the last piece is in. Progress lines take a
 * separate path through parse_progress_line, which works on one line and carries nothing over.
 */
#include "lib/youtube/ytdlp_output.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include <tolvi/utf8.hpp>


namespace kelvara::youtube {

// The state kept between calls lets a character be split over two pieces: after E2 82, need_ is 1,
// and AC in the next piece brings it to 0.
void Utf8Check::feed(std::span<const char> bytes) noexcept {
    for (const char ch : bytes) {
        if (!ok_) return;
        const auto b = static_cast<unsigned char>(ch);
        if (need_ > 0) {
            if (b < lo_ || b > hi_) {
                ok_ = false;
                return;
            }
            --need_;
            // Only the first continuation byte can have a narrowed range; the later ones take 80
            // to BF.
            lo_ = 0x80;
            hi_ = 0xBF;
            continue;
        }
        if (b < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        // C0 and C1 could only start overlong forms, so they end in the refusal below, along with
        // stray continuation bytes and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
        } else if (b == 0xE0) {
            need_ = 2;
            lo_ = 0xA0;  // no overlong forms
        } else if (b == 0xED) {
            need_ = 2;
            hi_ = 0x9F;  // no surrogates
        } else if (b >= 0xE1 && b <= 0xEF) {
            need_ = 2;
        } else if (b == 0xF0) {
            need_ = 3;
            lo_ = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need_ = 3;
        } else if (b == 0xF4) {
            need_ = 3;
            hi_ = 0x8F;  // nothing above U+10FFFF
        } else {
            ok_ = false;
        }
    }
}

void LineSplitter::feed(std::span<const char> bytes, const OnLine& on_line) {
    std::string_view rest(bytes.data(), bytes.size());
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view piece = rest.substr(0, nl);
        if (!cut_) {
            // partial_ never grows past kMaxLine, so this cannot wrap. A line of exactly 65536
            // bytes is kept whole; one more byte cuts it.
            const std::size_t room = kMaxLine - partial_.size();
            if (piece.size() > room) {
                partial_.append(piece.substr(0, room));
                cut_ = true;
            } else {
                partial_.append(piece);
            }
        }
        if (nl == std::string_view::npos) return;
        std::string_view line = partial_;
        // In a cut line the last byte kept is not the one before the line feed, so a carriage
        // return there is text.
        if (!cut_ && line.ends_with('\r')) line.remove_suffix(1);
        on_line(line);
        partial_.clear();
        cut_ = false;
        rest.remove_prefix(nl + 1);
    }
}

void ErrorOutput::feed(std::span<const char> bytes) {
    if (bytes.empty()) return;
    any_ = true;
    utf8_.feed(bytes);
    lines_.feed(bytes, [this](std::string_view line) {
        last_line_ = std::string(line);
        if (line.find("ERROR") != std::string_view::npos) last_error_ = std::string(line);
    });
}

std::string ErrorOutput::failure_line(std::string_view fallback) const {
    if (!any_) return std::string(fallback);
    // Text after the last line feed is the last line; a final line feed ends
    // the line before it.
    if (!lines_.rest().empty()) return tolvi::unicode::to_valid_utf8(lines_.rest());
    // Output that ends in two line feeds has an empty last line, and the answer is then empty, not
    // the fallback.
    return tolvi::unicode::to_valid_utf8(last_line_.value_or(std::string()));
}

std::string ErrorOutput::last_error_line(std::string_view fallback) const {
    if (!utf8_.valid()) return std::string(fallback);
    const std::string& rest = lines_.rest();
    // The unfinished line is newer than the finished ones, so it is tried first.
    if (rest.find("ERROR") != std::string::npos) return rest;
    if (last_error_) return *last_error_;
    return std::string(fallback);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only a, so b must be lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// A decimal number as a whole: digits with an optional point (at least one
// digit on either side) and an optional exponent; or inf, infinity, nan.
bool is_number_text(std::string_view s) {
    if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return true;
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == exp_start) return false;
    }
    // Anything left over refuses the text, such as the x of "0x1F", which strtod would otherwise
    // take as hexadecimal.
    return i == s.size();
}

locale_t c_numeric_locale() {
    // The window toolkit sets the user's locale; numbers here are always C.
    static locale_t loc = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::optional<double> parse_progress_line(std::string_view line) {
    std::string_view s = tolvi::unicode::trim(line);
    while (s.ends_with('%')) s.remove_suffix(1);
    s = tolvi::unicode::trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The sign is gone by now and is_number_text accepts none, so "+-5" is refused.
    if (!is_number_text(s)) return std::nullopt;
    const std::string text(s);
    // The text is checked above, so strtod reads all of it; out-of-range
    // values become infinity or zero as they should.
    double v = ::strtod_l(text.c_str(), nullptr, c_numeric_locale());
    return negative ? -v : v;
}

}  // namespace kelvara::youtube
