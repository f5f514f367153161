/*
 * Parses JSON text by recursive descent into either the sorted or the insertion-ordered nlohmann
 * type, and refuses what looser readers let through: duplicate keys, a byte-order mark, malformed
 * UTF-8, lone surrogates, trailing text and too deep nesting. The public functions build one
 * StrictParser per text, whose parse functions share a cursor and hand false up the call chain
 * after the first failure. The failure's byte offset is turned into a line and column once, at the
 * end. KeySet and the two helpers after it hide the difference between the object types.
 */
#include "lib/strict_json.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace kelvara {

namespace {

// The keys of one object, for the duplicate check. A few keys are compared
// in a list; from kHashFrom keys on they go into a hash set, so that an
// object of 100,000 keys costs no more per key than one of ten.
class KeySet {
public:
    // False when `key` was there already.
    bool insert(const std::string& key) {
        // A non-empty hashed_ is also the sign that the set has switched over; few_ is not used
        // again after that.
        if (!hashed_.empty()) return hashed_.insert(key).second;
        if (std::find(few_.begin(), few_.end(), key) != few_.end()) return false;
        few_.push_back(key);
        // The 16th key moves all sixteen into the hash set. The list is cleared because its
        // strings have been moved from.
        if (few_.size() >= kHashFrom) {
            hashed_.reserve(2 * kHashFrom);
            for (auto& k : few_) hashed_.insert(std::move(k));
            few_.clear();
        }
        return true;
    }

private:
    static constexpr std::size_t kHashFrom = 16;
    std::vector<std::string> few_;
    std::unordered_set<std::string> hashed_;
};

// The sorted object finds its own keys quickly; the ordered one is a list,
// so its keys are also kept in a KeySet.
template <class J>
bool is_new_key(const J& object, KeySet& keys, const std::string& key) {
    // For the sorted type keys stays empty, and the object answers by its own lookup.
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
        return keys.insert(key);
    } else {
        return !object.contains(key);
    }
}

// Adds a member whose key is known to be new. The ordered object is a list
// that would search itself for the key again on every insertion.
template <class J>
void append_member(J& object, std::string&& key, J&& value) {
    auto& members = object.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
        using List = typename std::decay_t<decltype(members)>::Container;
        // nlohmann's ordered_map derives from a vector. The cast reaches the vector's emplace_back
        // and so passes by the map's own emplace, which compares the key with every member and
        // would make large objects quadratic. Nothing here detects a repeated key, so is_new_key
        // must have been asked first.
        static_cast<List&>(members).emplace_back(std::move(key), std::move(value));
    } else {
        members.emplace(std::move(key), std::move(value));
    }
}

// Each parse function starts with p_ on the first character of its item and, on success, leaves it
// just past the last one. A false return means that fail() has stored the message and position,
// and callers must return at once so that the first error is the one reported. The parser points
// into the caller's text, which must outlive it.
template <class J>
class StrictParser {
public:
    explicit StrictParser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Result<J> run() {
        // The length is tested first so that memcmp never reads past a shorter text.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
            return error_at("byte-order mark before the value", 0);
        }
        J value;
        skip_ws();
        if (!parse_value(value, 0)) return error_result();
        skip_ws();
        if (p_ != end_) return error_at("trailing characters", offset());
        return value;
    }

private:
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    Err error_at(std::string_view what, std::size_t pos) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < pos && begin_ + i < end_; ++i) {
            if (begin_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return Err{std::string(what) + " at line " + std::to_string(line) + " column " +
                   std::to_string(pos - line_start + 1)};
    }

    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(std::string what, std::size_t pos) {
        error_ = std::move(what);
        error_pos_ = pos;
        return false;
    }
    Err error_result() const { return error_at(error_, error_pos_); }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // depth is the number of containers around this value. Only '{' and '[' raise it, so a scalar
    // inside the deepest permitted container is still accepted.
    bool parse_value(J& out, std::size_t depth) {
        if (p_ == end_) return fail("EOF while parsing a value", offset());
        switch (*p_) {
            case '{': return parse_object(out, depth + 1);
            case '[': return parse_array(out, depth + 1);
            case '"': {
                std::string s;
                if (!parse_string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': return parse_literal("true", J(true), out);
            case 'f': return parse_literal("false", J(false), out);
            case 'n': return parse_literal("null", J(nullptr), out);
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
                return fail("expected value", offset());
        }
    }

    // Tells a cut-off word from a wrong one: "tru" reports the end of the text, "trux" reports the
    // 'x'. For "truex" it succeeds and leaves the 'x' for the caller to refuse.
    bool parse_literal(std::string_view word, J value, J& out) {
        const auto left = static_cast<std::size_t>(end_ - p_);
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (i >= left) return fail("EOF while parsing a value", static_cast<std::size_t>(end_ - begin_));
            if (p_[i] != word[i]) return fail("expected value", offset() + i);
        }
        p_ += word.size();
        out = std::move(value);
        return true;
    }

    bool parse_object(J& out, std::size_t depth) {
        // Every level is a further recursive call, so this limit is what keeps deeply nested input
        // from exhausting the stack.
        if (depth > kStrictJsonMaxDepth) return fail("recursion limit exceeded", offset());
        ++p_;  // '{'
        // Set before any member is read, so that "{}" gives an empty object and not null.
        out = J::object();
        KeySet keys;
        skip_ws();
        // The one place where '}' may come without a member before it. After a comma the loop
        // insists on a quote, so {"a":1,} fails with "key must be a string".
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        while (true) {
            skip_ws();
            if (p_ == end_) return fail("EOF while parsing an object", offset());
            if (*p_ != '"') return fail("key must be a string", offset());
            const std::size_t key_pos = offset();
            std::string key;
            if (!parse_string(key)) return false;
            skip_ws();
            if (p_ == end_) return fail("EOF while parsing an object", offset());
            if (*p_ != ':') return fail("expected `:`", offset());
            ++p_;
            skip_ws();
            if (!is_new_key(out, keys, key)) return fail("duplicate key `" + key + "`", key_pos);
            J value;
            if (!parse_value(value, depth)) return false;
            append_member(out, std::move(key), std::move(value));
            skip_ws();
            if (p_ == end_) return fail("EOF while parsing an object", offset());
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            return fail("expected `,` or `}`", offset());
        }
    }

    bool parse_array(J& out, std::size_t depth) {
        if (depth > kStrictJsonMaxDepth) return fail("recursion limit exceeded", offset());
        ++p_;  // '['
        out = J::array();
        skip_ws();
        // As with objects, an empty list is settled before the loop. In "[1,]" the loop asks
        // parse_value for another item, which refuses the ']' with "expected value".
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        while (true) {
            skip_ws();
            J value;
            if (!parse_value(value, depth)) return false;
            out.push_back(std::move(value));
            skip_ws();
            if (p_ == end_) return fail("EOF while parsing a list", offset());
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return fail("expected `,` or `]`", offset());
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Expects p_ just after the 'u' and moves it past the four digits on success. "0041" builds up
    // 0, 0, 4, 65. An error names the exact digit that is wrong.
    bool read_hex4(std::uint32_t& cp) {
        if (end_ - p_ < 4) return fail("EOF while parsing a string", static_cast<std::size_t>(end_ - begin_));
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(p_[i]);
            if (d < 0) return fail("invalid escape", offset() + static_cast<std::size_t>(i));
            cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return true;
    }

    // Writes one to four bytes by size: U+20AC takes the third branch and gives E2 82 AC. It
    // checks nothing itself; the caller has already refused lone surrogates, and a joined pair
    // cannot exceed U+10FFFF.
    static void put_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Length of the well-formed UTF-8 sequence at p_, or 0.
    std::size_t utf8_length() const {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const auto left = static_cast<std::size_t>(end_ - p_);
        const unsigned char c = u[0];
        // Tests the bound before the byte, so a sequence cut off by the end of the text counts as
        // malformed and is not read past.
        auto cont = [&](std::size_t i) { return i < left && (u[i] & 0xC0) == 0x80; };
        // Starting at C2 leaves out C0 and C1, which could only begin overlong forms. Those two,
        // stray continuation bytes and F5 to FF reach the final return 0.
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && u[1] < 0xA0) return 0;   // overlong
            if (c == 0xED && u[1] >= 0xA0) return 0;  // surrogate
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            if (c == 0xF0 && u[1] < 0x90) return 0;   // overlong
            if (c == 0xF4 && u[1] >= 0x90) return 0;  // beyond U+10FFFF
            return 4;
        }
        return 0;
    }

    bool parse_string(std::string& out) {
        ++p_;  // opening quote
        while (true) {
            // Plain ASCII is gathered as a run and appended in one go; the loop then deals with
            // the one byte that ended it: quote, control character, multi-byte sequence or escape.
            // Inside a run p_ moves over bytes that need no check.
            const char* run = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return fail("EOF while parsing a string", offset());
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", offset());
            if (c >= 0x80) {
                const std::size_t n = utf8_length();
                if (n == 0) return fail("invalid UTF-8", offset());
                // The bytes are copied as they stand, since utf8_length has already checked the
                // whole sequence.
                out.append(p_, n);
                p_ += n;
                continue;
            }
            // An escape.
            const std::size_t esc_pos = offset();
            // esc_pos was taken on the backslash, so errors about the escape as a whole point
            // there and not at the character after it.
            ++p_;
            if (p_ == end_) return fail("EOF while parsing a string", offset());
            const char e = *p_++;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    // A high surrogate below uses up its low one, so a low one met here has no
                    // partner.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", esc_pos);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                            return fail("lone leading surrogate in hex escape", esc_pos);
                        }
                        p_ += 2;
                        std::uint32_t low = 0;
                        if (!read_hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", esc_pos);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return fail("invalid escape", esc_pos);
            }
        }
    }

    // The JSON grammar is checked by hand before any conversion, because std::from_chars is looser
    // and would take "01" or "1.". The conversions then run over exactly the characters from start
    // to p_.
    bool parse_number(J& out) {
        const char* start = p_;
        const std::size_t pos = offset();
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail("EOF while parsing a value", offset());
        if (*p_ == '0') {
            ++p_;
            // A zero may stand alone or before '.' or an exponent; "01" is refused at the '1'.
            if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return fail("invalid number", offset());
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return fail("invalid number", offset());
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number", offset());
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number", offset());
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        // Without a fraction or exponent the value stays an exact integer: unsigned when there is
        // no minus sign, signed when there is one. "1.0" and "1e2" become doubles.
        if (integer) {
            const char* digits = negative ? start + 1 : start;
            std::uint64_t u = 0;
            auto [ptr, ec] = std::from_chars(digits, p_, u);
            if (ec == std::errc() && ptr == p_) {
                if (!negative) {
                    out = u;
                    return true;
                }
                // The negative range reaches one further than the positive: 9223372036854775808 is
                // allowed after a minus. Subtracting from 0 in unsigned arithmetic wraps around,
                // and the cast gives the smallest 64-bit value without signed overflow.
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    out = static_cast<std::int64_t>(0 - u);
                    return true;
                }
            }
            // Too large for 64 bits: read as a floating-point number.
        }
        // Starts again from the sign, which the integer attempt had skipped.
        // "18446744073709551616", one past the unsigned range, ends up here and loses its last
        // digits' exactness as doubles do.
        double d = 0;
        auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) {
            // Underflow gives 0 (as other readers do); overflow is refused.
            const std::string_view num(start, static_cast<std::size_t>(p_ - start));
            // from_chars reports both directions with the same code, so a minus sign in the
            // exponent is taken to mean underflow: "1e-400" gives 0, "-1e-400" gives -0.0, and
            // "1e400" is refused.
            const auto epos = num.find_first_of("eE");
            if (epos != std::string_view::npos && num.find('-', epos) != std::string_view::npos) {
                out = negative ? -0.0 : 0.0;
                return true;
            }
            return fail("number out of range", pos);
        }
        if (ec != std::errc() || ptr != p_) return fail("invalid number", pos);
        out = d;
        return true;
    }

    // begin_ stays fixed for computing offsets, while p_ advances between it and end_. The text
    // need not end in a zero byte, so p_ must be compared with end_ before it is read.
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
    std::size_t error_pos_ = 0;
};

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
    // Exceptions from allocation or from the JSON library become an error result, so callers have
    // one way of failing to handle.
    try {
        return StrictParser<nlohmann::json>(text).run();
    } catch (const std::exception& e) {
        return Err{e.what()};
    }
}

// Accepts and refuses the same texts as parse_strict_json; the members keep the order in which the
// text lists them.
Result<nlohmann::ordered_json> parse_strict_ordered_json(std::string_view text) {
    try {
        return StrictParser<nlohmann::ordered_json>(text).run();
    } catch (const std::exception& e) {
        return Err{e.what()};
    }
}

Result<nlohmann::json> read_strict_json_file(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as stored, so error positions match the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err{std::error_code(errno, std::generic_category()).message()};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Err{std::error_code(errno, std::generic_category()).message()};
    return parse_strict_json(text);
}

}  // namespace kelvara
