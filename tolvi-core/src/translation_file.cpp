// Reading and writing the translation-file format.
//
// Reading uses simdjson's on-demand parser: a translations folder can hold
// many files of 4 MB or more, read while the program starts. On-demand only checks what it is
// asked for, so every value the format does not use is still walked in full
// (`consume`), which makes the reader refuse any text that is not JSON.
#include <cstring>
#include <memory>

#include <simdjson.h>

#include "translation_file.hpp"
#include "unicode.hpp"

namespace tolvi {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// Values the format ignores may nest this deep and no deeper.
constexpr int kMaxIgnoredDepth = 128;

// Reads a value of any kind to its end, so that the parser checks all of it.
error_code consume(od::value value, int depth) {
    // Each level of nesting takes one more call, so this limit bounds the stack that a deeply
    // nested value can use. A value at depth 128 is still read; a child of it, at depth 129, ends
    // the read with an error.
    if (depth > kMaxIgnoredDepth) return simdjson::DEPTH_ERROR;
    od::json_type type{};
    // type() judges a value by its first character, so each case below still has to fetch the
    // value for its whole form to be checked.
    if (auto err = value.type().get(type)) return err;
    switch (type) {
        case od::json_type::array: {
            od::array array;
            if (auto err = value.get_array().get(array)) return err;
            for (auto element : array) {
                od::value item;
                if (auto err = element.get(item)) return err;
                if (auto err = consume(item, depth + 1)) return err;
            }
            return SUCCESS;
        }
        case od::json_type::object: {
            od::object object;
            if (auto err = value.get_object().get(object)) return err;
            for (auto field_result : object) {
                od::field field;
                if (auto err = std::move(field_result).get(field)) return err;
                std::string_view key;
                // The key's text is not used; unescaping it is what brings out a bad escape
                // sequence.
                if (auto err = field.unescaped_key().get(key)) return err;
                if (auto err = consume(field.value(), depth + 1)) return err;
            }
            return SUCCESS;
        }
        case od::json_type::number: {
            // Any valid number is accepted here, however large; only its form matters.
            double number = 0;
            return value.get_double().get(number);
        }
        case od::json_type::string: {
            std::string_view text;
            return value.get_string().get(text);
        }
        case od::json_type::boolean: {
            bool flag = false;
            return value.get_bool().get(flag);
        }
        case od::json_type::null: {
            bool is_null = false;
            // Any word that begins with n has the type null at this point. Only is_null looks at
            // the whole word, so a misspelt one is refused here.
            if (auto err = value.is_null().get(is_null)) return err;
            return is_null ? SUCCESS : simdjson::N_ATOM_ERROR;
        }
    }
    // Each case above returns, so only a type outside them gets here, and it counts as an error.
    return simdjson::TAPE_ERROR;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Taking the raw token does not move the parser on. A verse copied straight from the input is
// therefore left unread, and the loop in read_chapters steps over it.
error_code read_verse(od::value value, VerseText& out) {
    // The parser has already checked every string of the text (closed, valid
    // UTF-8, no raw control characters), so a verse without escapes is copied
    // straight from the input; only one with a backslash is unescaped.
    std::string_view raw = value.raw_json_token();
    while (!raw.empty() && is_json_space(raw.back())) raw.remove_suffix(1);
    // The token can run up to the start of the next one, which is why white space was cut off its
    // end. The size test comes first because front() and back() need a character, and because a
    // lone quote would otherwise pass as both the opening and the closing one. Numbers, arrays and
    // other kinds of value fail the quote tests.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return simdjson::INCORRECT_TYPE;
    const std::string_view content = raw.substr(1, raw.size() - 2);
    // Every JSON escape starts with a backslash, so without one the bytes between the quotes are
    // already the verse text.
    if (content.find('\\') == std::string_view::npos) {
        out = VerseText(content);
        return SUCCESS;
    }
    std::string_view text;
    if (auto err = value.get_string().get(text)) return err;
    out = VerseText(text);
    return SUCCESS;
}

// Fills `chapters` from an array of arrays of strings, keeping the order of the file, so positions
// in the vectors are the chapter and verse order. Empty arrays are accepted at both levels. After
// an error `chapters` holds whatever was read so far, and read_document then drops the whole
// result.
error_code read_chapters(od::value value, std::vector<std::vector<VerseText>>& chapters) {
    od::array array;
    if (auto err = value.get_array().get(array)) return err;
    std::size_t chapter_count = 0;
    // Counting walks the array once and returns to its start, so it has to come before the loop.
    // The extra pass buys a single allocation of the exact size.
    if (auto err = array.count_elements().get(chapter_count)) return err;
    chapters.reserve(chapter_count);
    for (auto chapter_result : array) {
        od::array verses;
        if (auto err = chapter_result.get_array().get(verses)) return err;
        std::size_t verse_count = 0;
        if (auto err = verses.count_elements().get(verse_count)) return err;
        // This reference stays valid through the inner loop because nothing is added to `chapters`
        // until the next round.
        std::vector<VerseText>& chapter = chapters.emplace_back();
        chapter.reserve(verse_count);
        for (auto verse_result : verses) {
            od::value verse;
            if (auto err = verse_result.get(verse)) return err;
            // The verse is added empty and then filled in place, which spares a move from a
            // temporary.
            if (auto err = read_verse(verse, chapter.emplace_back())) return err;
        }
    }
    return SUCCESS;
}

// A book: {"n": name, "c": chapters} (each key exactly once, others ignored)
// or [name, chapters].
error_code read_book(od::value value, RawBook& book) {
    od::json_type type{};
    if (auto err = value.type().get(type)) return err;
    if (type == od::json_type::object) {
        od::object object;
        if (auto err = value.get_object().get(object)) return err;
        bool have_name = false;
        bool have_chapters = false;
        for (auto field_result : object) {
            od::field field;
            if (auto err = std::move(field_result).get(field)) return err;
            std::string_view key;
            if (auto err = field.unescaped_key().get(key)) return err;
            if (key == "n") {
                // A second "n" is refused even when it repeats the same name.
                if (have_name) return simdjson::INCORRECT_TYPE;
                have_name = true;
                std::string_view name;
                if (auto err = field.value().get_string().get(name)) return err;
                book.n = name;
            } else if (key == "c") {
                // read_chapters appends to what it is given, so a second "c" would add its
                // chapters to those of the first if it were let through.
                if (have_chapters) return simdjson::INCORRECT_TYPE;
                have_chapters = true;
                if (auto err = read_chapters(field.value(), book.c)) return err;
            } else {
                // Counting starts at 1 here, so an ignored value inside a book may nest one level
                // less than an ignored top-level value, which starts at 0.
                if (auto err = consume(field.value(), 1)) return err;
            }
        }
        // The keys may come in either order, so whether both were present is known only after the
        // last field.
        return have_name && have_chapters ? SUCCESS : simdjson::INCORRECT_TYPE;
    }
    if (type == od::json_type::array) {
        od::array array;
        if (auto err = value.get_array().get(array)) return err;
        std::size_t count = 0;
        for (auto element : array) {
            od::value item;
            if (auto err = element.get(item)) return err;
            // In the array form the position gives the meaning: element 0 is the name and element
            // 1 the chapters. A third element is refused as soon as it is met.
            if (count == 0) {
                std::string_view name;
                if (auto err = item.get_string().get(name)) return err;
                book.n = name;
            } else if (count == 1) {
                if (auto err = read_chapters(item, book.c)) return err;
            } else {
                return simdjson::INCORRECT_TYPE;
            }
            ++count;
        }
        // An array that ends early, such as one with a name and no chapters, has a count of 1 and
        // is refused.
        return count == 2 ? SUCCESS : simdjson::INCORRECT_TYPE;
    }
    return simdjson::INCORRECT_TYPE;
}

// Succeeds only with exactly kBookCount books, kept in file order. Names are not compared with
// each other or with a list here.
error_code read_books(od::value value, std::vector<RawBook>& books) {
    od::array array;
    if (auto err = value.get_array().get(array)) return err;
    books.reserve(kBookCount);
    for (auto element : array) {
        // More than 66 books can never be valid: stop at once.
        if (books.size() == kBookCount) return simdjson::INCORRECT_TYPE;
        od::value item;
        if (auto err = element.get(item)) return err;
        // The check at the top of the loop runs before this append, so the vector never grows past
        // the space reserved for it.
        if (auto err = read_book(item, books.emplace_back())) return err;
    }
    return books.size() == kBookCount ? SUCCESS : simdjson::INCORRECT_TYPE;
}

// A top-level string field the format reads: a string is taken, any other
// value is checked and ignored. A key given twice makes the text invalid.
error_code read_optional_string(od::value value, bool& seen, std::optional<std::string>& out) {
    if (seen) return simdjson::INCORRECT_TYPE;
    // Set before the type is known, so an ignored value counts as well: "id": 5 followed by "id":
    // "x" is refused. When the value is not a string, `out` stays empty and the caller uses its
    // default.
    seen = true;
    od::json_type type{};
    if (auto err = value.type().get(type)) return err;
    if (type != od::json_type::string) return consume(value, 0);
    std::string_view text;
    if (auto err = value.get_string().get(text)) return err;
    out = std::string(text);
    return SUCCESS;
}

// Reads one whole document in a single forward pass, with the top-level fields in any order. Every
// failure gives the same empty result, without a reason. The bytes behind `json` must stay in
// place during the call, since the parser works on them directly.
std::optional<Translation> read_document(od::parser& parser, simdjson::padded_string_view json,
                                         std::string_view default_id, std::string_view default_name) {
    od::document doc;
    // get() returns an error code, and SUCCESS is zero, so a true condition means failure here and
    // in the similar tests below.
    if (parser.iterate(json).get(doc)) return std::nullopt;
    od::object top;
    if (doc.get_object().get(top)) return std::nullopt;

    // The optionals keep a missing field apart from an empty one: "name": "" gives an empty name,
    // while no "name" at all gives default_name.
    std::optional<std::string> id, name, abbrev, edition, copyright;
    bool seen_id = false, seen_name = false, seen_abbrev = false, seen_edition = false, seen_copyright = false;
    bool seen_books = false;
    std::vector<RawBook> books;
    for (auto field_result : top) {
        od::field field;
        if (std::move(field_result).get(field)) return std::nullopt;
        std::string_view key;
        if (field.unescaped_key().get(key)) return std::nullopt;
        error_code err = SUCCESS;
        if (key == "books") {
            // read_books appends to `books`, so a second list must be stopped before it is read.
            if (seen_books) return std::nullopt;
            seen_books = true;
            err = read_books(field.value(), books);
        } else if (key == "id") {
            err = read_optional_string(field.value(), seen_id, id);
        } else if (key == "name") {
            err = read_optional_string(field.value(), seen_name, name);
        } else if (key == "abbrev") {
            err = read_optional_string(field.value(), seen_abbrev, abbrev);
        } else if (key == "edition") {
            err = read_optional_string(field.value(), seen_edition, edition);
        } else if (key == "copyright") {
            err = read_optional_string(field.value(), seen_copyright, copyright);
        } else {
            err = consume(field.value(), 0);
        }
        // One check serves all the branches above; none of them may leave an error for a later
        // field to overwrite.
        if (err) return std::nullopt;
    }
    if (!seen_books) return std::nullopt;
    // Anything after the top-level object ("{...} x", "{...}}") is not JSON.
    const char* rest = nullptr;
    // The location can be had only while tokens remain. Once the closing brace was the last one
    // the call fails, so here success is the sign of trailing text.
    if (!doc.current_location().get(rest)) return std::nullopt;

    Translation t;
    // The default id is lowered in the same way as one from the file, so ids have one form
    // wherever they come from.
    t.id = unicode::to_lower(id ? std::string_view(*id) : default_id);
    t.name = name ? std::move(*name) : std::string(default_name);
    t.books = std::move(books);
    t.abbrev = abbrev.value_or(std::string());
    t.edition = edition.value_or(std::string());
    t.copyright = copyright.value_or(std::string());
    return t;
}

// Both reading paths call this before parsing, so text that begins with the UTF-8 byte order mark
// is refused.
bool has_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// Appends `s` as a quoted JSON string. Each round copies a plain run, which may be empty, and then
// handles the one character that ended it.
void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs no escaping in one go.
        std::size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        // The run reached the end of the text, so there is no character left to look at.
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Non-ASCII is written as it is; a malformed sequence as U+FFFD,
            // so the file always reads back.
            const std::size_t start = i;
            const char32_t scalar = unicode::next_scalar(s, i);
            // next_scalar also returns kReplacement for a real U+FFFD in the text. The length
            // tells them apart: the real one takes three bytes, a malformed byte moves `i` by one.
            if (scalar == unicode::kReplacement && i - start == 1) {
                unicode::append_utf8(out, unicode::kReplacement);
            } else {
                out.append(s.data() + start, i - start);
            }
            continue;
        }
        // The switch does not move `i`, so it has to step past the escaped character here or the
        // loop would not end.
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out += '"';
}

}  // namespace

// What is kept between files. The buffer grows when a larger file comes and does not shrink, and
// buffer_size is its full capacity with the padding included. Since every read uses the same
// parser and may overwrite the buffer, one reader must not run two reads at a time.
struct TranslationReader::State {
    od::parser parser;
    std::unique_ptr<char[]> buffer;
    std::size_t buffer_size = 0;
};

TranslationReader::TranslationReader() : state_(std::make_unique<State>()) {}
// Defined here rather than in the header because unique_ptr needs the complete State to delete it.
TranslationReader::~TranslationReader() = default;

std::optional<Translation> TranslationReader::read(std::string_view text, std::string_view default_id,
                                                   std::string_view default_name) {
    return read_copy(text, default_id, default_name);
}

std::optional<Translation> TranslationReader::read_copy(std::string_view text, std::string_view default_id,
                                                        std::string_view default_name) {
    if (has_byte_order_mark(text)) return std::nullopt;
    // simdjson reads up to SIMDJSON_PADDING bytes past the end of its input.
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    // A buffer left by an earlier file is used again when it is large enough, so reading a folder
    // settles on the size of its largest file.
    if (state_->buffer_size < needed) {
        state_->buffer.reset(new char[needed]);
        state_->buffer_size = needed;
    }
    char* buffer = state_->buffer.get();
    std::memcpy(buffer, text.data(), text.size());
    // Clears what a longer earlier file may have left just behind the text.
    std::memset(buffer + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return read_document(state_->parser, simdjson::padded_string_view(buffer, text.size(), needed), default_id,
                         default_name);
}

std::optional<Translation> TranslationReader::read_padded(const char* data, std::size_t size,
                                                          std::size_t capacity, std::string_view default_id,
                                                          std::string_view default_name) {
    // `capacity` counts from `data` and includes the text. With too little room behind the text,
    // the copy supplies the padding, so the result is the same and only slower.
    if (capacity < size + simdjson::SIMDJSON_PADDING) {
        return read_copy(std::string_view(data, size), default_id, default_name);
    }
    if (has_byte_order_mark(std::string_view(data, size))) return std::nullopt;
    return read_document(state_->parser, simdjson::padded_string_view(data, size, capacity), default_id,
                         default_name);
}

std::size_t TranslationReader::padding() noexcept { return simdjson::SIMDJSON_PADDING; }

// Creates a reader for this one text, so its parser and buffer are allocated and freed on each
// call. For many files, one TranslationReader spares that.
std::optional<Translation> Translation::from_json(std::string_view text, std::string_view default_id,
                                                  std::string_view default_name) {
    TranslationReader reader;
    return reader.read(text, default_id, default_name);
}

std::string Translation::to_json() const {
    // An estimate for reserve only; a wrong value costs memory or a reallocation, not correctness.
    // A verse is counted with 3 extra bytes, its two quotes and a comma.
    std::size_t size = 128 + id.size() + name.size() + abbrev.size() + edition.size() + copyright.size();
    for (const RawBook& book : books) {
        size += 16 + book.n.size();
        for (const auto& chapter : book.c) {
            size += 2;
            for (const auto& verse : chapter) size += verse.size() + 3;
        }
    }
    std::string out;
    // The added 1/64 leaves room for escapes: an estimate of 640,000 bytes gets 10,000 more.
    out.reserve(size + size / 64);
    out += "{\"id\":";
    append_json_string(out, id);
    out += ",\"name\":";
    append_json_string(out, name);
    out += ",\"books\":[";
    for (std::size_t b = 0; b < books.size(); ++b) {
        if (b) out += ',';
        // Books are written in the object form, one of the two that read_book accepts. The keys
        // must stay the same in both places for a written file to read back.
        out += "{\"n\":";
        append_json_string(out, books[b].n);
        out += ",\"c\":[";
        for (std::size_t c = 0; c < books[b].c.size(); ++c) {
            if (c) out += ',';
            out += '[';
            const auto& chapter = books[b].c[c];
            for (std::size_t v = 0; v < chapter.size(); ++v) {
                if (v) out += ',';
                append_json_string(out, chapter[v]);
            }
            out += ']';
        }
        out += "]}";
    }
    // These three fields are written even when empty, and an empty string reads back as the same
    // empty value.
    out += "],\"abbrev\":";
    append_json_string(out, abbrev);
    out += ",\"edition\":";
    append_json_string(out, edition);
    out += ",\"copyright\":";
    append_json_string(out, copyright);
    out += '}';
    return out;
}

}  // namespace tolvi
