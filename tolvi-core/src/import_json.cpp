// Bible import from JSON (the translation-file format and three further
// layouts), the recognition of JSON against XML, and the import command that
// adds the translation to the library and writes its translation file.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tolvi/import.hpp"
#include "tolvi/scripture.hpp"
#include "unicode.hpp"

namespace tolvi {
namespace {

using nlohmann::json;

// Rough upper bounds of what nlohmann's tree takes per container and per
// value (an object member: the map node, its key and the value).
constexpr std::uint64_t kJsonContainerBytes = 64;
constexpr std::uint64_t kJsonValueBytes = 64;

// Refuses JSON nested deeper than any Bible layout could need, or whose tree
// would take more than the import allows, before the tree is built: a 50 MB
// text of "[[[[" or of "[0,0,0" would otherwise take gigabytes. Counts every
// "," and ":" outside strings as a value, which overstates a member (it has both).
bool json_within_limits(std::string_view s) {
    std::uint64_t containers = 0, separators = 0;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
            case '"':
                // Skip the string; a '\' escapes the next byte.
                for (++i; i < s.size() && s[i] != '"'; ++i) {
                    if (s[i] == '\\') ++i;
                }
                break;
            case '[':
            case '{':
                ++containers;
                if (++depth > kMaxImportNesting) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            case ',':
            case ':':
                ++separators;
                break;
            default:
                break;
        }
    }
    const std::uint64_t estimate =
        containers * kJsonContainerBytes + (separators + 1) * kJsonValueBytes + s.size();
    return estimate <= kMaxImportTreeBytes;
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, const char* key) {
    const json* m = member(object, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> number_member(const json& object, const char* key) {
    const json* m = member(object, key);
    return m ? json_number(*m) : std::nullopt;
}

// A book map's chapter given as an object of chapter numbers.
void read_chapter_map(BookGrid& grid, std::size_t book, const json& chapters) {
    for (const auto& [chapter_key, chapter] : chapters.items()) {
        auto c = json_number(json(chapter_key));
        if (!c) continue;
        if (chapter.is_array()) {
            std::uint64_t v = 0;
            for (const auto& verse : chapter) {
                ++v;
                if (verse.is_string()) put_verse(grid, book, *c, v, verse.get_ref<const std::string&>());
            }
        } else if (chapter.is_object()) {
            for (const auto& [verse_key, verse] : chapter.items()) {
                auto v = json_number(json(verse_key));
                if (v && verse.is_string()) put_verse(grid, book, *c, *v, verse.get_ref<const std::string&>());
            }
        }
    }
}

void read_book_map(BookGrid& grid, const json& doc, const std::vector<std::optional<std::size_t>>& books) {
    std::size_t k = 0;
    for (const auto& [key, value] : doc.items()) {
        auto book = books[k++];
        if (!book) continue;
        if (value.is_object()) read_chapter_map(grid, *book, value);
        else read_chapters(grid, *book, value);
    }
}

std::optional<std::size_t> record_book(const json& value) {
    if (value.is_string()) {
        if (auto book = book_index_from_name(value.get_ref<const std::string&>())) return book;
    }
    auto n = json_number(value);
    if (!n || *n < 1 || *n > kBookCount) return std::nullopt;
    return static_cast<std::size_t>(*n - 1);
}

void read_verse_records(BookGrid& grid, const json& list) {
    for (const auto& record : list) {
        const json* book_value = member(record, "book_name");
        if (!book_value) book_value = member(record, "book");
        if (!book_value) continue;
        auto book = record_book(*book_value);
        auto chapter = number_member(record, "chapter");
        auto verse = number_member(record, "verse");
        const std::string* text = string_member(record, "text");
        if (book && chapter && verse && text) put_verse(grid, *book, *chapter, *verse, *text);
    }
}

void read_book_list(BookGrid& grid, const json& list) {
    std::size_t p = 0;
    for (const auto& entry : list) {
        std::size_t position = p++;
        const json* name = member(entry, "name");
        if (!name) name = member(entry, "book");
        std::optional<std::size_t> book;
        if (name && name->is_string()) book = book_index_from_name(name->get_ref<const std::string&>());
        if (!book && list.size() == kBookCount) book = position;
        const json* chapters = member(entry, "chapters");
        if (book && chapters) read_chapters(grid, *book, *chapters);
    }
}

// The document's own name for verse records and book lists: "name", or
// "translation" when there is no "name" at all.
std::optional<std::string> document_name(const json& doc) {
    const json* name = member(doc, "name");
    if (!name) name = member(doc, "translation");
    if (!name || !name->is_string()) return std::nullopt;
    std::string_view trimmed = unicode::trim(name->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<ImportedBible> import_bible_json(std::string_view text, std::string_view stem) {
    if (!json_within_limits(text)) return std::nullopt;
    DerivedName derived = name_from_stem(stem);
    if (auto t = Translation::from_json(text, derived.id, derived.name)) return ImportedBible{std::move(*t), true};

    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;

    BookGrid grid;
    std::string name = derived.name;
    bool book_map = false;
    if (doc.is_object()) {
        std::vector<std::optional<std::size_t>> books;
        books.reserve(doc.size());
        for (const auto& [key, value] : doc.items()) books.push_back(book_index_from_name(key));
        if (std::count_if(books.begin(), books.end(), [](const auto& b) { return b.has_value(); }) >= 20) {
            book_map = true;
            read_book_map(grid, doc, books);
        }
    }
    if (!book_map) {
        const json* list = doc.is_array() ? &doc : member(doc, "books");
        if (list && list->is_array()) {
            const json* first = list->empty() ? nullptr : &list->front();
            if (first && member(*first, "text") && member(*first, "verse")) read_verse_records(grid, *list);
            else read_book_list(grid, *list);
            if (auto own = document_name(doc)) name = std::move(*own);
        }
    }

    auto covered = std::count_if(grid.begin(), grid.end(), [](const auto& book) { return !book.empty(); });
    if (covered < 27) return std::nullopt;
    Translation t;
    t.id = std::move(derived.id);
    t.name = std::move(name);
    t.books = assemble_books(std::move(grid));
    return ImportedBible{std::move(t), false};
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

std::string file_stem(const std::optional<std::string>& filename) {
    if (!filename) return "imported";
    std::string_view path = *filename;
    std::string_view last;
    for (;;) {
        while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
        std::size_t sep = path.find_last_of("/\\");
        last = sep == std::string_view::npos ? path : path.substr(sep + 1);
        // "dir/." names dir; "dir/.." names no file.
        if (last != "." || sep == std::string_view::npos) break;
        path = path.substr(0, sep);
    }
    if (last.empty() || last == "." || last == "..") return "imported";
    std::size_t dot = last.rfind('.');
    // A name that only begins with a dot (".json") has no extension.
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    return std::string(last);
}

DerivedName name_from_stem(std::string_view stem) {
    std::string spaced(stem);
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    std::string collapsed = unicode::collapse_white_space(spaced);

    DerivedName d;
    std::string_view words = collapsed;
    while (!words.empty()) {
        std::size_t space = words.find(' ');
        std::string_view word = words.substr(0, space);
        words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
        if (equals_ascii_nocase(word, "json") || equals_ascii_nocase(word, "bible")) continue;
        if (!d.name.empty()) d.name += ' ';
        d.name += word;
    }
    if (d.name.empty()) d.name = std::string(stem);

    d.id = book_key(d.name).substr(0, 24);
    if (d.id.empty()) d.id = "imported";
    if (is_builtin_id(d.id)) d.id += "-imported";
    return d;
}

std::string id_from_name_key(std::string_view key) {
    if (key.empty()) return "imported";
    if (key.size() <= kMaxTranslationIdLength) return std::string(key);
    // 64-bit FNV-1a: fixed by its definition, so the id is the same in every
    // build and on every run (std::hash promises neither).
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char ch : key) {
        h ^= static_cast<unsigned char>(ch);
        h *= 0x100000001b3ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    constexpr std::size_t kHashDigits = 7;
    constexpr std::size_t kKept = kMaxTranslationIdLength - 1 - kHashDigits;  // 32
    std::string id(key.substr(0, kKept));
    id += '-';
    for (std::size_t i = 0; i < kHashDigits; ++i) id += kDigits[(h >> (60 - 4 * i)) & 15];
    return id;
}

void read_chapters(BookGrid& grid, std::size_t book, const nlohmann::json& value) {
    if (!value.is_array()) return;
    std::uint64_t c = 0;
    for (const auto& chapter : value) {
        ++c;
        if (chapter.is_array()) {
            std::uint64_t j = 0;
            for (const auto& verse : chapter) {
                ++j;
                if (verse.is_string()) {
                    put_verse(grid, book, c, j, verse.get_ref<const std::string&>());
                } else if (verse.is_object()) {
                    auto number = number_member(verse, "verse");
                    const std::string* text = string_member(verse, "text");
                    if (number && text) put_verse(grid, book, c, *number, *text);
                }
            }
        } else if (const json* verses = member(chapter, "verses"); verses && verses->is_array()) {
            std::uint64_t number = number_member(chapter, "chapter").value_or(c);
            std::uint64_t d = 0;
            for (const auto& verse : *verses) {
                ++d;
                if (verse.is_string()) {
                    put_verse(grid, book, number, d, verse.get_ref<const std::string&>());
                } else if (const std::string* text = string_member(verse, "text")) {
                    put_verse(grid, book, number, number_member(verse, "verse").value_or(d), *text);
                }
            }
        }
    }
}

std::optional<ImportedBible> import_bible_file(std::string_view text, std::string_view stem) {
    std::size_t start = 0;
    while (text.substr(start).starts_with("\xEF\xBB\xBF")) start += 3;
    while (start < text.size()) {
        std::size_t next = start;
        if (!unicode::is_white_space(unicode::next_scalar(text, next))) break;
        start = next;
    }
    // Text that is not UTF-8 is refused: both JSON readers check every string
    // (and a stray byte outside one is a syntax error); the XML import checks it first.
    if (start < text.size() && (text[start] == '{' || text[start] == '[')) {
        return import_bible_json(text.substr(start), stem);
    }
    auto t = import_bible_xml(text, stem);
    if (!t) return std::nullopt;
    return ImportedBible{std::move(*t), false};
}

std::variant<ImportedTranslation, std::string> import_translation(BibleLibrary& library, std::string_view content,
                                                                  const std::optional<std::string>& filename,
                                                                  const TranslationsFolder& translations_folder) {
    auto bible = import_bible_file(content, file_stem(filename));
    if (!bible) return std::string(kImportFailedMessage);
    // Only a translation file brings its own id; derived ids are made of
    // ASCII letters, digits and "-" and can always name a file.
    if (bible->translation_file) {
        if (auto error = check_translation_id(bible->translation.id)) return *error;
    }
    const std::string text = bible->translation.to_json();
    auto added = library.add_translation_json(text);
    if (const auto* error = std::get_if<std::string>(&added)) return *error;
    const auto& imported = std::get<ImportedTranslation>(added);

    // The translation is in the library from here on, also when the file
    // cannot be written; it is then gone at the next start.
    if (const auto* error = std::get_if<std::string>(&translations_folder)) return *error;
    const auto& folder = std::get<std::filesystem::path>(translations_folder);
    std::error_code ignored;  // a folder that cannot be made fails the write below
    std::filesystem::create_directories(folder, ignored);
    // Written beside and renamed over the old file, so a crash or a full disk
    // during a re-import leaves the previous translation whole.
    if (auto error = write_file_replacing(folder / (imported.id + ".json"), text)) return *error;
    return imported;
}

}  // namespace tolvi
