// Recognition of the book names found in imported Bible files. JSON files name
// books in full ("1 Samuel", "First Samuel", "Song of Songs"); OpenSong files
// use any spelling or abbreviation of the alias table ("1sam", "PS"); OSIS
// files use the standard's fixed book ids.
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tolvi/import.hpp"
#include "unicode.hpp"

namespace tolvi {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Keeps the ASCII letters and digits of an already lower-cased text.
std::string keep_ascii_alnum(std::string_view lowered) {
    std::string key;
    key.reserve(lowered.size());
    for (char c : lowered) {
        if (is_ascii_alnum(c)) key.push_back(c);
    }
    return key;
}

const std::array<std::string, kBookCount>& canonical_keys() {
    static const std::array<std::string, kBookCount> keys = [] {
        std::array<std::string, kBookCount> k;
        for (std::size_t i = 0; i < kBookCount; ++i) k[i] = book_key(kCanonicalBookNames[i]);
        return k;
    }();
    return keys;
}

constexpr std::array<std::string_view, kBookCount> kOsisBookIds = {
    "Gen",    "Exod",   "Lev",  "Num",  "Deut", "Josh",  "Judg", "Ruth",  "1Sam",  "2Sam",  "1Kgs",
    "2Kgs",   "1Chr",   "2Chr", "Ezra", "Neh",  "Esth",  "Job",  "Ps",    "Prov",  "Eccl",  "Song",
    "Isa",    "Jer",    "Lam",  "Ezek", "Dan",  "Hos",   "Joel", "Amos",  "Obad",  "Jonah", "Mic",
    "Nah",    "Hab",    "Zeph", "Hag",  "Zech", "Mal",   "Matt", "Mark",  "Luke",  "John",  "Acts",
    "Rom",    "1Cor",   "2Cor", "Gal",  "Eph",  "Phil",  "Col",  "1Thess", "2Thess", "1Tim", "2Tim",
    "Titus",  "Phlm",   "Heb",  "Jas",  "1Pet", "2Pet",  "1John", "2John", "3John", "Jude", "Rev"};

}  // namespace

std::string book_key(std::string_view name) { return keep_ascii_alnum(unicode::to_lower(name)); }

std::optional<std::size_t> book_index_from_name(std::string_view name) {
    std::string lowered = unicode::to_lower(unicode::trim(name));

    // Ordinals written before the name; "iii " must be tried before "ii " and "i ".
    static constexpr std::pair<std::string_view, std::string_view> kOrdinals[] = {
        {"iii ", "3 "}, {"ii ", "2 "}, {"i ", "1 "}, {"first ", "1 "}, {"second ", "2 "}, {"third ", "3 "}};
    for (const auto& [prefix, digit] : kOrdinals) {
        if (lowered.starts_with(prefix)) {
            lowered.replace(0, prefix.size(), digit);
            break;
        }
    }

    std::string key = keep_ascii_alnum(lowered);
    static const std::unordered_map<std::string_view, std::string_view> kSynonyms = {
        {"song", "songofsolomon"},
        {"songs", "songofsolomon"},
        {"canticles", "songofsolomon"},
        {"songofsongs", "songofsolomon"},
        {"psalm", "psalms"},
        {"qoheleth", "ecclesiastes"},
        {"ecclesiastesorthepreacher", "ecclesiastes"},
        {"apocalypse", "revelation"},
        {"revelations", "revelation"},
        {"therevelation", "revelation"},
        {"revelationofjohn", "revelation"},
    };
    if (auto it = kSynonyms.find(key); it != kSynonyms.end()) key = it->second;

    const auto& keys = canonical_keys();
    for (std::size_t i = 0; i < kBookCount; ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> xml_book_alias(std::string_view name) {
    // Built on first use; a function-local static is initialised exactly once
    // even when two threads arrive together.
    static const std::unordered_map<std::string, std::size_t> aliases = [] {
        std::unordered_map<std::string, std::size_t> map;
        for (std::size_t book = 0; book < kBookCount; ++book) {
            for (std::string_view alias : book_aliases(book)) map.emplace(book_key(alias), book);
        }
        return map;
    }();
    auto it = aliases.find(book_key(name));
    if (it == aliases.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> osis_book_index(std::string_view id) {
    for (std::size_t i = 0; i < kBookCount; ++i) {
        if (kOsisBookIds[i] == id) return i;
    }
    return std::nullopt;
}

}  // namespace tolvi
