/*
 * Rewrites the font lists of a style sheet so that they name only families that can be used.
 * with_installed_font_families goes over the sheet twice with walk: first to collect the families
 * its @font-face rules define, then to filter each family declaration. Each value is split by
 * parse_font_families, filtered, and written back by font_families_text. Whatever the parser can't
 * read comes back as nothing, and that declaration then stays exactly as it was. The scanning
 * helpers work on positions in the sheet and step over strings and comments, so a brace or
 * semicolon inside one ends nothing.
 */
#include "host/font_families.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace kelvara::host {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for the negative values that bytes from 0x80 up
    // have where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

bool starts_with_i(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Bytes from 0x80 up belong to UTF-8 characters, which CSS allows in identifiers. A backslash
// doesn't count, so an unquoted name with an escape is refused.
bool ident_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '_' || u >= 0x80;
}

// One CSS identifier: not starting with a digit, nor with "-" and a digit.
bool is_ident(std::string_view word) {
    if (word.empty() || word == "-") return false;
    if (!std::all_of(word.begin(), word.end(), ident_char)) return false;
    const char first = word[0];
    if (std::isdigit(static_cast<unsigned char>(first))) return false;
    // "-2x" is refused here, while "--x" and "-x" pass.
    if (first == '-' && word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1]))) return false;
    return true;
}

// A generic name is a keyword: it is kept without asking whether it is installed, and is written
// without quotes.
bool is_generic(std::string_view name) {
    static constexpr std::string_view kGeneric[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy"};
    return std::any_of(std::begin(kGeneric), std::end(kGeneric), [&](std::string_view g) { return iequals(g, name); }) ||
           starts_with_i(name, "-webkit-");
}

// These words stand for a whole value rather than a font, so an unquoted one makes the list
// unreadable and the declaration stays untouched.
bool is_wide_keyword(std::string_view name) {
    static constexpr std::string_view kWide[] = {"inherit", "initial", "unset", "revert", "revert-layer", "default"};
    return std::any_of(std::begin(kWide), std::end(kWide), [&](std::string_view k) { return iequals(k, name); });
}

// One item of the list, between commas.
std::optional<FontFamily> parse_item(std::string_view item) {
    item = trim(item);
    // An empty item, as in "a,,b" or after a trailing comma, spoils the whole list.
    if (item.empty()) return std::nullopt;
    if (item.front() == '"' || item.front() == '\'') {
        const char quote = item.front();
        std::string name;
        std::size_t i = 1;
        for (; i < item.size() && item[i] != quote; ++i) {
            if (item[i] == '\\') {
                // A character escaped by itself; hex escapes and line breaks
                // are rare enough in a family name to leave the list alone.
                if (i + 1 >= item.size() || std::isxdigit(static_cast<unsigned char>(item[i + 1])) ||
                    item[i + 1] == '\n')
                    return std::nullopt;
                // Stepping past the backslash adds the escaped character itself, so an escaped
                // quote becomes part of the name instead of ending it.
                ++i;
            } else if (item[i] == '\n') {
                return std::nullopt;
            }
            name += item[i];
        }
        // The closing quote must be the item's last character: "A" followed by another word is
        // refused, and so is a string never closed or holding only spaces.
        if (i >= item.size() || i + 1 != item.size() || trim(name).empty()) return std::nullopt;
        // Quotes make even "serif" the name of a family, so this is never generic.
        return FontFamily{std::move(name), false};
    }
    std::string name;
    std::size_t i = 0;
    while (i < item.size()) {
        std::size_t end = i;
        while (end < item.size() && !is_space(item[end])) ++end;
        const std::string_view word = item.substr(i, end - i);
        if (!is_ident(word)) return std::nullopt;
        // Words are joined by one space however many stood between them, as CSS does for unquoted
        // names.
        if (!name.empty()) name += ' ';
        name += word;
        i = end;
        while (i < item.size() && is_space(item[i])) ++i;
    }
    if (is_wide_keyword(name)) return std::nullopt;
    // Worked out before the name is moved away on the next line. Only a single word can be
    // generic.
    const bool generic = name.find(' ') == std::string::npos && is_generic(name);
    return FontFamily{std::move(name), generic};
}

// Just past the string or comment that starts at css[i]; i itself when none
// starts there; npos when it runs to the end of the sheet.
std::size_t past_string_or_comment(std::string_view css, std::size_t i) {
    const char c = css[i];
    if (c == '"' || c == '\'') {
        const std::size_t close = css.find(c, i + 1);
        return close == std::string_view::npos ? close : close + 1;
    }
    if (css.substr(i).starts_with("/*")) {
        const std::size_t close = css.find("*/", i + 2);
        return close == std::string_view::npos ? close : close + 2;
    }
    return i;
}

// Where a declaration's value ends: the ";" or "}" that closes it, outside
// strings and brackets; npos when the sheet ends first.
std::size_t value_end(std::string_view css, std::size_t i) {
    int depth = 0;
    while (i < css.size()) {
        if (const std::size_t past = past_string_or_comment(css, i); past != i) {
            if (past == std::string_view::npos) return past;
            i = past;
            continue;
        }
        const char c = css[i];
        if (c == '(' || c == '[') ++depth;
        // A stray closing bracket must not take the depth below zero, or no later ";" would be
        // seen at depth 0.
        if ((c == ')' || c == ']') && depth > 0) --depth;
        // In "url(a;b);" the first ";" is at depth 1 and is passed over; the second ends the
        // value.
        if (depth == 0 && (c == ';' || c == '}')) return i;
        ++i;
    }
    return std::string_view::npos;
}

// Where the block opened at css[open] == '{' closes (just past its '}').
std::size_t block_end(std::string_view css, std::size_t open) {
    // Counting starts at the opening brace itself, so the depth is 1 after the first step and
    // returns to 0 at its partner. A block that is never closed reaches to the end of the sheet.
    int depth = 0;
    std::size_t i = open;
    while (i < css.size()) {
        if (const std::size_t past = past_string_or_comment(css, i); past != i) {
            if (past == std::string_view::npos) return css.size();
            i = past;
            continue;
        }
        const char c = css[i];
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return i + 1;
        ++i;
    }
    return css.size();
}

bool is_family_property(std::string_view name) {
    if (iequals(name, "font-family")) return true;
    // Custom properties that hold a family list: --font-sans, --font-serif.
    if (!name.starts_with("--font-")) return false;
    // 7 is the length of "--font-". The rest must be letters only, so "--font-sans" passes and
    // "--font-size-1" does not. The case of the prefix counts, as it does for custom properties in
    // CSS.
    const std::string_view rest = name.substr(7);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
    });
}

// Calls `on_declaration(value_start, value_end)` for each
// declaration of a family property outside @font-face rules, and
// `on_font_face(start, end)` for each @font-face rule.
template <typename Decl, typename Face>
void walk(std::string_view css, Decl&& on_declaration, Face&& on_font_face) {
    std::size_t i = 0;
    bool at_start = true;  // just after "{" or ";": a declaration may start here
    while (i < css.size()) {
        const char c = css[i];
        if (const std::size_t past = past_string_or_comment(css, i); past != i) {
            if (past == std::string_view::npos) return;
            // A comment leaves the place as it was; a string is part of something.
            if (c != '/') at_start = false;
            i = past;
            continue;
        }
        // The rule is stepped over in one go, so its own font-family descriptor is never reported
        // as a declaration to filter.
        if (c == '@' && starts_with_i(css.substr(i), "@font-face")) {
            const std::size_t open = css.find('{', i);
            if (open == std::string_view::npos) return;
            const std::size_t end = block_end(css, open);
            on_font_face(i, end);
            i = end;
            at_start = true;
            continue;
        }
        // Blocks are not tracked here, so declarations nested in a rule such as @media are found
        // like any others.
        if (c == '{' || c == ';' || c == '}') {
            at_start = true;
            ++i;
            continue;
        }
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (at_start && ident_char(c)) {
            std::size_t end = i;
            while (end < css.size() && ident_char(css[end])) ++end;
            const std::string_view name = css.substr(i, end - i);
            std::size_t colon = end;
            while (colon < css.size() && is_space(css[colon])) ++colon;
            // Selectors come this way too: in "a:hover" the name is "a", which is no family
            // property, so the scan moves on.
            if (colon < css.size() && css[colon] == ':' && is_family_property(name)) {
                const std::size_t stop = value_end(css, colon + 1);
                if (stop == std::string_view::npos) return;
                on_declaration(colon + 1, stop);
                // Goes on at the ";" or "}" itself, not past it, so that the next turn sets
                // at_start again.
                i = stop;
                continue;
            }
            i = end;
            // Words further on are no longer names: in "transition: font-family 1s" the second
            // word is part of a value and is not taken for a declaration.
            at_start = false;
            continue;
        }
        at_start = false;
        ++i;
    }
}

}  // namespace

std::optional<std::vector<FontFamily>> parse_font_families(std::string_view value) {
    std::vector<FontFamily> out;
    std::size_t start = 0;
    char quote = 0;
    // Runs one step past the end, where a made-up comma closes the last item. An empty value gives
    // one empty item and so nothing; a list that is returned has at least one family.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ',';
        if (quote) {
            // The escaped character is skipped, so an escaped quote doesn't end the string and a
            // comma after it doesn't split the item.
            if (c == '\\' && i + 1 < value.size()) {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            // A function such as "var(--x, serif)" is split at its comma too, but "var(--x" is no
            // identifier, so the whole value is refused.
            auto item = parse_item(value.substr(start, i - start));
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
            start = i + 1;
        }
    }
    if (quote) return std::nullopt;
    return out;
}

std::string font_families_text(const std::vector<FontFamily>& families) {
    std::string out;
    for (const auto& f : families) {
        if (!out.empty()) out += ',';
        // In quotes a generic keyword would become the name of a family, so it goes out bare.
        // Other names are quoted, whether or not they need it.
        if (f.generic) {
            out += f.name;
            continue;
        }
        out += '"';
        for (const char c : f.name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string with_installed_font_families(std::string_view css,
                                         const std::function<bool(const std::string&)>& installed) {
    // The sheet's own web fonts are there whatever is installed.
    std::set<std::string> own;
    // This pass has to finish first, because an @font-face rule may come after the declarations
    // that use its family.
    walk(
        css, [](std::size_t, std::size_t) {},
        [&](std::size_t start, std::size_t end) {
            // Inside the rule, its font-family descriptor names the family.
            const std::string_view rule = css.substr(start, end - start);
            // Starts at the brace: with "@font-face" still in front, the inner walk would step
            // over the whole rule and find no descriptor.
            const std::string_view body = rule.substr(rule.find('{'));
            walk(
                body,
                [&](std::size_t from, std::size_t to) {
                    if (auto families = parse_font_families(body.substr(from, to - from))) {
                        for (const auto& f : *families) own.insert(lower(f.name));
                    }
                },
                [](std::size_t, std::size_t) {});
        });

    std::string out;
    out.reserve(css.size());
    std::size_t copied = 0;
    walk(
        css,
        [&](std::size_t start, std::size_t end) {
            std::string_view value = css.substr(start, end - start);
            std::string_view important;
            // The mark is taken off before parsing, since "!" is not allowed in an unquoted name,
            // and put back after the new list.
            const std::size_t bang = value.rfind('!');
            if (bang != std::string_view::npos && iequals(trim(value.substr(bang + 1)), "important")) {
                important = "!important";
                value = value.substr(0, bang);
            }
            const auto families = parse_font_families(value);
            // Returning without moving copied is enough to keep the declaration: its text goes out
            // with the next stretch copied.
            if (!families) return;
            std::vector<FontFamily> kept;
            for (const auto& f : *families) {
                // The callback gets the name as written, not in lower case, and is asked only
                // about names that are neither generic nor the sheet's own.
                if (f.generic || own.contains(lower(f.name)) || installed(f.name)) kept.push_back(f);
            }
            // With no family left, the old list is better than an empty value; with none removed,
            // the original spelling stays.
            if (kept.empty() || kept.size() == families->size()) return;
            out.append(css.substr(copied, start - copied));
            out += font_families_text(kept);
            out += important;
            // If only Arial is installed, "p{font-family:Foo, Arial, serif}" becomes
            // "p{font-family:"Arial",serif}". The closing "}" is at end and is copied with the
            // next stretch.
            copied = end;
        },
        [](std::size_t, std::size_t) {});
    // Copies what follows the last change, or the whole sheet when nothing was changed.
    out.append(css.substr(copied));
    return out;
}

}  // namespace kelvara::host
