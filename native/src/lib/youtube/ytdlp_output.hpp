// Reading what yt-dlp prints, piece by piece as it arrives, in bounded
// memory: its error output (only the last lines matter) and its progress
// lines.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvara::youtube {

// Longest line kept whole; the rest of a longer line is dropped. No line
// yt-dlp prints comes near it.
inline constexpr std::size_t kMaxLine = 65536;

// Whether a byte stream fed in pieces is well-formed UTF-8 as a whole.
class Utf8Check {
public:
    void feed(std::span<const char> bytes) noexcept;
    bool valid() const noexcept { return ok_ && need_ == 0; }

private:
    bool ok_ = true;
    int need_ = 0;                  // continuation bytes still due
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // range of the next continuation byte
};

// Splits a stream into lines at line feeds, removing a carriage return just
// before a line feed; a line longer than kMaxLine is cut there.
class LineSplitter {
public:
    using OnLine = std::function<void(std::string_view line)>;
    void feed(std::span<const char> bytes, const OnLine& on_line);
    // The text after the last line feed (the unfinished last line), if any.
    const std::string& rest() const noexcept { return partial_; }

private:
    std::string partial_;
    bool cut_ = false;  // the current line passed kMaxLine
};

// The error output of one yt-dlp run, kept as its last lines only.
class ErrorOutput {
public:
    void feed(std::span<const char> bytes);

    // The failure line of a search or a preview: the last line (the final
    // line feed ends it rather than starting an empty one), invalid UTF-8
    // replaced by U+FFFD; `fallback` when nothing at all was written.
    std::string failure_line(std::string_view fallback) const;
    // The failure text of a download: the last line that contains "ERROR",
    // unchanged; `fallback` when there is none or the output as a whole is
    // not valid UTF-8.
    std::string last_error_line(std::string_view fallback) const;

private:
    LineSplitter lines_;
    Utf8Check utf8_;
    bool any_ = false;                       // a byte was written
    std::optional<std::string> last_line_;   // the last finished line
    std::optional<std::string> last_error_;  // the last finished line with "ERROR"
};

// A progress line of a download ("  45.3%"): white space trimmed, every "%"
// at the end removed, trimmed again, and the rest read whole as a decimal
// number (an optional sign, "inf" and "nan" included). Nothing when it is
// not one.
std::optional<double> parse_progress_line(std::string_view line);

}  // namespace kelvara::youtube
