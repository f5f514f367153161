// Bible import from XML: Zefania XML, the OpenSong Bible format and OSIS with
// verse containers.
//
// The text is checked by a small scanner before pugixml sees it. pugixml is
// lenient where a Bible import must not be: it keeps "&nbsp;" and other
// undeclared entities as literal text, turns "&#xD800;" into invalid UTF-8,
// accepts several root elements and honours a Latin-1 encoding declaration on
// text that is already decoded. The scanner refuses all of that, refuses any
// document type declaration (so no entity of a DTD is ever expanded), bounds
// the nesting depth, and estimates the memory pugixml's tree would take from
// the counts of elements, text runs and attributes, so that a hostile file is
// refused before anything is allocated for it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "tolvi/import.hpp"
#include "unicode.hpp"

namespace tolvi {
namespace {

// Chapter numbers (and OSIS verse numbers, which place verses by position)
// beyond this are skipped like the JSON layouts skip them: no Bible has a book
// of more than 150 chapters or a chapter of more than 176 verses, and a file
// must not make the grid grow to a chapter in the billions.
constexpr std::uint64_t kMaxChapter = 200;

// Bytes of one node and one attribute in pugixml's tree (64-bit, default build).
constexpr std::uint64_t kPugiNodeBytes = 64;
constexpr std::uint64_t kPugiAttributeBytes = 40;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the reference that begins at s[i] == '&' when it names one of the
// five predefined entities or a character that XML allows; 0 otherwise.
std::size_t reference_length(std::string_view s, std::size_t i) {
    constexpr std::size_t kLongest = 32;  // "&#x" with leading zeros is legal
    std::size_t end = s.find(';', i + 1);
    if (end == std::string_view::npos || end - i > kLongest) return 0;
    std::string_view name = s.substr(i + 1, end - i - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return end - i + 1;
    if (name.size() < 2 || name[0] != '#') return 0;
    bool hex = name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::uint32_t value = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return 0;
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10FFFF) return 0;
    }
    return is_xml_char(value) ? end - i + 1 : 0;
}

// True when every '&' of character data or an attribute value begins a good reference.
bool references_ok(std::string_view s) {
    for (std::size_t i = s.find('&'); i != std::string_view::npos; i = s.find('&', i)) {
        std::size_t len = reference_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// True when the (valid UTF-8) text holds only characters XML allows: no
// control character but tab, line feed and carriage return, no U+FFFE or U+FFFF.
// (Surrogates cannot occur in valid UTF-8.)
bool only_xml_chars(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return false;
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

struct XmlShape {
    std::uint64_t nodes = 1;  // the document node
    std::uint64_t attributes = 0;
};

// Checks what pugixml leaves unchecked (see the top of this file) and counts
// the nodes and attributes of the tree it would build: one node per element,
// per run of character data and per CDATA section (comments and processing
// instructions are not kept). Nothing when the text is not a well-formed
// document this import reads.
std::optional<XmlShape> scan_xml(std::string_view s) {
    if (!only_xml_chars(s)) return std::nullopt;
    XmlShape shape;
    std::size_t depth = 0;
    std::size_t roots = 0;
    std::vector<std::string_view> attribute_names;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] != '<') {
            std::size_t end = std::min(s.find('<', i), n);
            std::string_view run = s.substr(i, end - i);
            if (depth == 0) {
                // Nothing but white space outside the root element.
                if (!std::all_of(run.begin(), run.end(), is_xml_space)) return std::nullopt;
            } else {
                // "]]>" ends a CDATA section and may not stand in character data.
                if (!references_ok(run) || run.find("]]>") != std::string_view::npos) return std::nullopt;
                ++shape.nodes;
            }
            i = end;
            continue;
        }
        std::string_view rest = s.substr(i);
        if (rest.starts_with("<!--")) {
            std::size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            std::size_t end = s.find("]]>", i + 9);
            if (depth == 0 || end == std::string_view::npos) return std::nullopt;
            ++shape.nodes;
            i = end + 3;
        } else if (rest.starts_with("<!")) {
            // A document type declaration (or anything else of its kind): refused,
            // so no entity it declares is ever read, let alone expanded.
            return std::nullopt;
        } else if (rest.starts_with("<?")) {
            std::size_t end = s.find("?>", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            // The target names the instruction; "xml" in any case is reserved
            // for the declaration, which may only stand at the very start.
            std::size_t target_end = i + 2;
            while (target_end < end && !is_xml_space(s[target_end])) ++target_end;
            std::string_view target = s.substr(i + 2, target_end - i - 2);
            if (target.empty()) return std::nullopt;
            const bool reserved = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                                  (target[2] | 0x20) == 'l';
            if (reserved && (i != 0 || target != "xml")) return std::nullopt;
            i = end + 2;
        } else if (rest.starts_with("</")) {
            std::size_t end = s.find('>', i + 2);
            if (depth == 0 || end == std::string_view::npos) return std::nullopt;
            if (s.substr(i + 2, end - i - 2).find('<') != std::string_view::npos) return std::nullopt;
            --depth;
            i = end + 1;
        } else {
            // A start tag: its name, then name="value" pairs, then ">" or "/>".
            if (depth == 0 && roots > 0) return std::nullopt;  // a second root element
            std::size_t j = i + 1;
            std::size_t name_start = j;
            while (j < n && !is_xml_space(s[j]) && s[j] != '>' && s[j] != '/' && s[j] != '<') ++j;
            if (j == name_start) return std::nullopt;
            attribute_names.clear();
            bool empty = false;
            for (;;) {
                while (j < n && is_xml_space(s[j])) ++j;
                if (j >= n) return std::nullopt;
                if (s[j] == '>') {
                    ++j;
                    break;
                }
                if (s[j] == '/') {
                    if (j + 1 >= n || s[j + 1] != '>') return std::nullopt;
                    empty = true;
                    j += 2;
                    break;
                }
                std::size_t a = j;
                while (j < n && !is_xml_space(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/' && s[j] != '<' &&
                       s[j] != '"' && s[j] != '\'')
                    ++j;
                if (j == a) return std::nullopt;
                attribute_names.push_back(s.substr(a, j - a));
                while (j < n && is_xml_space(s[j])) ++j;
                if (j >= n || s[j] != '=') return std::nullopt;
                ++j;
                while (j < n && is_xml_space(s[j])) ++j;
                if (j >= n || (s[j] != '"' && s[j] != '\'')) return std::nullopt;
                std::size_t close = s.find(s[j], j + 1);
                if (close == std::string_view::npos) return std::nullopt;
                std::string_view value = s.substr(j + 1, close - j - 1);
                if (value.find('<') != std::string_view::npos || !references_ok(value)) return std::nullopt;
                ++shape.attributes;
                j = close + 1;
            }
            if (attribute_names.size() > 1) {
                std::sort(attribute_names.begin(), attribute_names.end());
                if (std::adjacent_find(attribute_names.begin(), attribute_names.end()) != attribute_names.end())
                    return std::nullopt;
            }
            if (depth == 0) ++roots;
            ++shape.nodes;
            if (!empty && ++depth > kMaxImportNesting) return std::nullopt;
            i = j;
        }
    }
    if (depth != 0 || roots != 1) return std::nullopt;
    return shape;
}

// Length of the white-space character (Unicode) at s[i], or 0 for another
// character. Verse texts are nearly all ASCII, so only other bytes are decoded.
std::size_t white_space_length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20 ? 1 : 0;
    std::size_t next = i;
    return unicode::is_white_space(unicode::next_scalar(s, next)) ? next - i : 0;
}

// The pieces of s between runs of white space, joined with single spaces.
std::string collapse_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size()) {
            std::size_t len = white_space_length(s, i);
            if (len == 0) break;
            i += len;
        }
        std::size_t word = i;
        while (i < s.size() && white_space_length(s, i) == 0) ++i;
        if (i > word) {
            if (!out.empty()) out += ' ';
            out.append(s.substr(word, i - word));
        }
    }
    return out;
}

std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An attribute value read as an unsigned decimal number: an optional "+",
// then digits only; no trimming.
std::optional<std::uint64_t> attribute_number(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Attributes in a namespace have a prefixed name, so an exact match on a name
// without a colon finds only the attributes that are in none.
std::optional<std::string_view> attribute(const pugi::xml_node& node, const char* name) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::nullopt;
    return std::string_view(a.value());
}

std::optional<std::uint64_t> attribute_number(const pugi::xml_node& node, const char* name) {
    auto value = attribute(node, name);
    return value ? attribute_number(*value) : std::nullopt;
}

// The node after `node` and all it holds, in document order, staying inside `top`.
pugi::xml_node next_after(pugi::xml_node node, const pugi::xml_node& top) {
    while (node != top) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return {};
}

// The node after `node` in document order, staying inside `top`.
pugi::xml_node next_inside(pugi::xml_node node, const pugi::xml_node& top) {
    if (pugi::xml_node child = node.first_child()) return child;
    return next_after(node, top);
}

// Walks the tree without recursion and within a budget of node visits.
//
// An element found by a search is never searched inside by the same search:
// a VERS inside a VERS is part of the outer verse's text and not a verse of
// its own, a CHAPTER inside a CHAPTER adds its verses to the outer one, a
// BIBLEBOOK inside a BIBLEBOOK its chapters to the outer book. The found
// books are then apart from each other, so are the chapters of one book and
// the verses of one chapter, and every text node lands in one verse at most:
// no file can make the translation larger than its own text.
class Reader {
public:
    explicit Reader(std::uint64_t budget) : budget_(budget) {}

    bool exhausted() const { return exhausted_; }

    // Calls fn on each descendant element of `top` named `name` that is not
    // inside another one, in document order.
    template <class Fn>
    void for_each(const pugi::xml_node& top, std::string_view name, Fn&& fn) {
        pugi::xml_node n = next_inside(top, top);
        while (n && !exhausted_) {
            if (!spend()) return;
            if (n.type() == pugi::node_element && local_name(n) == name) {
                fn(n);
                n = next_after(n, top);
            } else {
                n = next_inside(n, top);
            }
        }
    }

    // The texts of all text nodes inside `element`, joined and with white space collapsed.
    std::string text(const pugi::xml_node& element) {
        std::string joined;
        for (pugi::xml_node n = next_inside(element, element); n && !exhausted_; n = next_inside(n, element)) {
            if (!spend()) break;
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) joined += n.value();
        }
        return collapse_white_space(joined);
    }

private:
    bool spend() {
        if (budget_ == 0) exhausted_ = true;
        else --budget_;
        return !exhausted_;
    }

    std::uint64_t budget_;
    bool exhausted_ = false;
};

using Chapters = std::vector<std::vector<std::string>>;

// Collects the numbered verses of a chapter element, orders them by number
// (a stable order, so equal numbers keep the order of the file) and puts
// their texts into chapter `number` of `chapters`, one after another.
void read_chapter(Reader& reader, const pugi::xml_node& chapter, std::uint64_t number, std::string_view verse_name,
                  const char* number_attribute, Chapters& chapters) {
    std::vector<std::pair<std::uint64_t, std::string>> verses;
    reader.for_each(chapter, verse_name, [&](const pugi::xml_node& verse) {
        auto vnumber = attribute_number(verse, number_attribute);
        if (!vnumber) return;
        std::string text = reader.text(verse);
        if (text.empty()) return;
        verses.emplace_back(*vnumber, std::move(text));
    });
    std::stable_sort(verses.begin(), verses.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (chapters.size() < number) chapters.resize(number);
    auto& texts = chapters[number - 1];
    texts.clear();
    for (auto& v : verses) texts.push_back(std::move(v.second));
}

std::optional<std::uint64_t> chapter_number(const pugi::xml_node& chapter, const char* name) {
    auto number = attribute_number(chapter, name);
    if (!number || *number == 0 || *number > kMaxChapter) return std::nullopt;
    return number;
}

std::optional<std::string> trimmed_attribute(const pugi::xml_node& node, const char* name) {
    auto value = attribute(node, name);
    if (!value) return std::nullopt;
    std::string_view trimmed = unicode::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void read_zefania(Reader& reader, const pugi::xml_node& root, BookGrid& grid, std::string& name) {
    if (auto biblename = trimmed_attribute(root, "biblename")) name = *biblename;
    reader.for_each(root, "BIBLEBOOK", [&](const pugi::xml_node& book) {
        auto bnumber = attribute_number(book, "bnumber");
        if (!bnumber || *bnumber < 1 || *bnumber > kBookCount) return;
        Chapters chapters;
        reader.for_each(book, "CHAPTER", [&](const pugi::xml_node& chapter) {
            if (auto cnumber = chapter_number(chapter, "cnumber"))
                read_chapter(reader, chapter, *cnumber, "VERS", "vnumber", chapters);
        });
        if (!chapters.empty()) grid[*bnumber - 1] = std::move(chapters);
    });
}

void read_opensong(Reader& reader, const pugi::xml_node& root, BookGrid& grid, std::string& name) {
    if (auto translation = trimmed_attribute(root, "translation")) name = *translation;
    reader.for_each(root, "b", [&](const pugi::xml_node& book_element) {
        auto book_name = attribute(book_element, "n");
        if (!book_name) return;
        auto book = xml_book_alias(*book_name);
        if (!book) return;
        reader.for_each(book_element, "c", [&](const pugi::xml_node& chapter) {
            if (auto number = chapter_number(chapter, "n"))
                read_chapter(reader, chapter, *number, "v", "n", grid[*book]);
        });
    });
}

// False when a verse's osisID has a chapter or verse part that is not a number.
bool read_osis(Reader& reader, const pugi::xml_node& root, BookGrid& grid) {
    bool ok = true;
    reader.for_each(root, "verse", [&](const pugi::xml_node& verse) {
        if (!ok) return;
        std::string_view id = attribute(verse, "osisID").value_or(attribute(verse, "osisid").value_or(""));
        // The first three "."-separated parts: book, chapter, verse; further parts are ignored.
        std::array<std::string_view, 3> parts;
        std::size_t count = 0;
        for (std::size_t start = 0; count < parts.size();) {
            std::size_t dot = id.find('.', start);
            parts[count++] = id.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (count < 3) return;
        auto book = osis_book_index(parts[0]);
        if (!book) return;
        auto chapter = attribute_number(parts[1]);
        auto number = attribute_number(parts[2]);
        if (!chapter || !number) {
            ok = false;
            return;
        }
        std::string text = reader.text(verse);
        if (*chapter == 0 || *number == 0 || text.empty()) return;
        // Placed by number, gaps left as empty verses. Verse numbers are bounded
        // like chapters (see kMaxChapter): put_verse's bound, without its second
        // pass over a text that is collapsed already.
        if (*chapter > kMaxChapter || *number > kMaxChapter) return;
        auto& chapters = grid[*book];
        if (chapters.size() < *chapter) chapters.resize(*chapter);
        auto& verses = chapters[*chapter - 1];
        if (verses.size() < *number) verses.resize(*number);
        verses[*number - 1] = std::move(text);
    });
    return ok;
}

bool has_verse(const std::vector<std::vector<std::string>>& chapters) {
    return std::any_of(chapters.begin(), chapters.end(), [](const auto& c) { return !c.empty(); });
}

}  // namespace

std::optional<Translation> import_bible_xml(std::string_view text, std::string_view stem) {
    // pugixml passes bytes through unchecked; text that is not UTF-8 would come out garbled.
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    // Byte-order marks at the start are tolerated (the page may pass one on).
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    auto shape = scan_xml(text);
    if (!shape) return std::nullopt;
    const std::uint64_t tree_bytes =
        shape->nodes * kPugiNodeBytes + shape->attributes * kPugiAttributeBytes + text.size();
    if (tree_bytes > kMaxImportTreeBytes) return std::nullopt;

    // The text is already decoded: read it as UTF-8 whatever its declaration
    // says. Whitespace-only text nodes are kept, because the element text
    // joins text nodes without a separator ("<b>In</b> <b>the</b>").
    pugi::xml_document doc;
    const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
                             pugi::parse_ws_pcdata;
    if (!doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) return std::nullopt;
    pugi::xml_node root = doc.document_element();
    if (!root) return std::nullopt;

    // A well-read Bible visits each node about four times; the budget only
    // stops files built to make the reading explode.
    Reader reader(16 * shape->nodes + (1u << 20));
    BookGrid grid;
    std::string name(stem);
    std::string_view format = local_name(root);
    if (format == "XMLBIBLE") {
        read_zefania(reader, root, grid, name);
    } else if (format == "bible") {
        read_opensong(reader, root, grid, name);
    } else if (format == "osis" || format == "osisText") {
        if (!read_osis(reader, root, grid)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (reader.exhausted()) return std::nullopt;
    if (std::none_of(grid.begin(), grid.end(), has_verse)) return std::nullopt;

    Translation t;
    t.id = id_from_name_key(book_key(name));
    t.name = std::move(name);
    t.books = assemble_books(std::move(grid));
    return t;
}

}  // namespace tolvi
