// The Bible library: building it from the built-in texts and the translations
// folder, the alias index, and the bookkeeping of translations.
#include "tolvi/bible.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "bible_pack.hpp"
#include "translation_file.hpp"
#include "unicode.hpp"

namespace tolvi {
namespace {

// The book-alias table: one row per book in canonical order, aliases
// separated by "|", words by single spaces.
constexpr std::array<std::string_view, kBookCount> kAliasRows = {
    "genesis|gen|ge",
    "exodus|exo|ex",
    "leviticus|lev|lv",
    "numbers|num|nm",
    "deuteronomy|deut|dt",
    "joshua|josh|jos",
    "judges|judg",
    "ruth|rth",
    "1 samuel|first samuel|one samuel|1sam|i samuel|1sa|1 sm",
    "2 samuel|second samuel|two samuel|2sam|ii samuel|2sa|2 sm",
    "1 kings|first kings|one kings|1kings|i kings|1 kgs|1kg",
    "2 kings|second kings|two kings|2kings|ii kings|2 kgs|2kg",
    "1 chronicles|first chronicles|one chronicles|1chron|i chronicles|1 chron|1chr",
    "2 chronicles|second chronicles|two chronicles|2chron|ii chronicles|2 chron|2chr",
    "ezra|ezr",
    "nehemiah|neh",
    "esther|esth|est",
    "job",
    "psalms|psalm|ps|psa",
    "proverbs|prov|prv",
    "ecclesiastes|eccl|eccles|ec|ecclesiast|ecclesiastics|ecclesiates",
    "song of solomon|song of songs|songs|sos|canticles|song",
    "isaiah|isa",
    "jeremiah|jer",
    "lamentations|lam",
    "ezekiel|ezek|eze",
    "daniel|dan",
    "hosea|hos",
    "joel",
    "amos",
    "obadiah|obad|ob",
    "jonah|jon",
    "micah|mic",
    "nahum|nah",
    "habakkuk|hab|habakuk|habbakuk|habbakkuk",
    "zephaniah|zeph|zephania|zephenia",
    "haggai|hag",
    "zechariah|zech|zec",
    "malachi|mal",
    "matthew|matt|mat|mt",
    "mark|mrk|mk",
    "luke|luk|lk",
    "john|jn|joh",
    "acts|act",
    "romans|rom|roms|rm",
    "1 corinthians|first corinthians|one corinthians|1cor|i corinthians|1 cor",
    "2 corinthians|second corinthians|two corinthians|2cor|ii corinthians|2 cor",
    "galatians|gal",
    "ephesians|eph",
    "philippians|phil|php|phillipians|philipians",
    "colossians|col",
    "1 thessalonians|first thessalonians|one thessalonians|1thess|i thessalonians|1 thess",
    "2 thessalonians|second thessalonians|two thessalonians|2thess|ii thessalonians|2 thess",
    "1 timothy|first timothy|one timothy|1tim|i timothy|1 tim",
    "2 timothy|second timothy|two timothy|2tim|ii timothy|2 tim",
    "titus|tit",
    "philemon|philem|phlm",
    "hebrews|heb",
    "james|jas|jm",
    "1 peter|first peter|one peter|1pet|i peter|1 pet|1 pt",
    "2 peter|second peter|two peter|2pet|ii peter|2 pet|2 pt",
    "1 john|first john|one john|1john|i john|1 jn",
    "2 john|second john|two john|2john|ii john",
    "3 john|third john|three john|3john|iii john",
    "jude|jud",
    "revelation|rev|revelations",
};

// Empty parts are kept, so the result has at least one element: "1 samuel" cut at a space gives
// "1" and "samuel", and an empty `s` gives one empty string.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(sep, start);
        parts.emplace_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Lists every alias of every book as its words plus the book's position. With no translation at
// all the table alone supplies the aliases.
std::vector<AliasEntry> build_alias_index(const std::vector<Translation>& translations) {
    std::vector<AliasEntry> index;
    const std::vector<RawBook>* books = translations.empty() ? nullptr : &translations.front().books;
    // The smaller count keeps `b` inside both the alias table and the translation's own list of
    // books.
    const std::size_t count = books ? std::min(books->size(), kBookCount) : kBookCount;
    for (std::size_t b = 0; b < count; ++b) {
        std::vector<std::string> aliases;
        for (std::string_view alias : book_aliases(b)) aliases.emplace_back(alias);
        if (books) {
            // A translation 0 that names a book differently still finds it by that name.
            std::string own = unicode::to_lower((*books)[b].n);
            // A name that the table already has, such as "genesis", adds no second entry. A new
            // one goes in front, and the stable sort below keeps it ahead of the book's other
            // aliases of the same word count.
            if (!own.empty() && std::find(aliases.begin(), aliases.end(), own) == aliases.end()) {
                aliases.insert(aliases.begin(), std::move(own));
            }
        }
        for (const std::string& alias : aliases) {
            index.push_back(AliasEntry{split(alias, ' '), static_cast<std::uint8_t>(b)});
        }
    }
    // Aliases of more words come first, so a search that takes the first match finds "one john"
    // before "john" and "song of solomon" before "song". The sort must be stable to keep canonical
    // book order among aliases of equal length.
    std::stable_sort(index.begin(), index.end(), [](const AliasEntry& a, const AliasEntry& b) {
        return a.words.size() > b.words.size();
    });
    return index;
}

// Collects the one-word aliases of four bytes or more, each once and in index order: "genesis" and
// "1sam" are kept, while "gen" is too short and "1 samuel" has two words.
std::vector<std::string> build_book_words(const std::vector<AliasEntry>& index) {
    std::vector<std::string> words;
    for (const AliasEntry& entry : index) {
        if (entry.words.size() != 1 || entry.words.front().size() <= 3) continue;
        if (std::find(words.begin(), words.end(), entry.words.front()) == words.end()) {
            words.push_back(entry.words.front());
        }
    }
    return words;
}

// A file's whole content followed by `padding` zero bytes. Only regular
// files are read (opened without blocking, so a pipe cannot stall start-up).
struct PaddedFile {
    // Holds `capacity` bytes, of which the first `size` are the file's content and the rest are
    // zero once read_padded_file has returned.
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Any failure, from opening to running out of memory, gives nothing, and the library's constructor
// then passes over that file.
std::optional<PaddedFile> read_padded_file(const std::filesystem::path& path, std::size_t padding) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every way out of the function, the early returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The check uses the open descriptor and not the path, so type and size belong to the very
    // file that is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The JSON parser takes at most 4 GiB; a larger file cannot be a translation.
    if (static_cast<std::uint64_t>(st.st_size) >= 0xFFFFFFFFu - padding) return std::nullopt;
    PaddedFile file;
    file.capacity = static_cast<std::size_t>(st.st_size) + padding;
    // The array is not initialised here; the fill at the end clears what the reads leave. With
    // nothrow, a failed allocation gives a null pointer to test instead of an exception.
    file.data.reset(new (std::nothrow) char[file.capacity]);
    if (!file.data) return std::nullopt;
    while (true) {
        // A file that did not grow comes here too, since only a read that returns 0 ends the loop,
        // and a read into no space would also return 0. With 1000 bytes and a padding of 64 the
        // capacity is 1064; after 1000 bytes it becomes 6224, and the next read then finds the
        // end.
        if (file.size == file.capacity - padding) {
            // The file grew while we read it: make room and go on.
            if (file.capacity > 0x7FFFFFFFu) return std::nullopt;
            std::unique_ptr<char[]> bigger(new (std::nothrow) char[file.capacity * 2 + 4096]);
            if (!bigger) return std::nullopt;
            std::copy_n(file.data.get(), file.size, bigger.get());
            file.data = std::move(bigger);
            file.capacity = file.capacity * 2 + 4096;
        }
        // The space offered to the read leaves out the last `padding` bytes, so content can never
        // run into them.
        const ssize_t n = ::read(fd, file.data.get() + file.size, file.capacity - padding - file.size);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so the same read is simply
            // tried again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        file.size += static_cast<std::size_t>(n);
    }
    // Clears everything after the content, which is at least `padding` bytes and more when the
    // buffer was enlarged.
    std::fill_n(file.data.get() + file.size, file.capacity - file.size, '\0');
    return file;
}

// Compares ids byte by byte, so case matters. It takes no lock itself.
bool has_id(const std::vector<Translation>& translations, std::string_view id) {
    return std::any_of(translations.begin(), translations.end(),
                       [&](const Translation& t) { return t.id == id; });
}

const BuiltinTranslation* builtin_entry(std::string_view id) {
    for (const auto& b : kBuiltinTranslations) {
        if (b.id == id) return &b;
    }
    return nullptr;
}

// The abbreviation of a translation that has none of its own and is not
// built in: the id without its "-imported" suffixes when that is 2 to 6
// bytes, else the initials of the name's words, else the name.
std::string derived_abbrev(std::string_view id, std::string_view name) {
    constexpr std::string_view kSuffix = "-imported";
    while (id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
    // For example "abc-imported-imported" has become "abc" by now and gives "ABC".
    if (id.size() >= 2 && id.size() <= 6) return unicode::to_upper(id);
    std::string initials;
    bool at_word_start = true;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        const char32_t c = unicode::next_scalar(name, i);
        if (unicode::is_white_space(c)) {
            at_word_start = true;
            continue;
        }
        // Only the first character of a word can count. In "(New) Bible" the bracket uses up the
        // start of the first word, so the initials are just "B".
        if (at_word_start && unicode::is_alphanumeric(c)) initials.append(name.data() + start, i - start);
        at_word_start = false;
    }
    if (initials.empty()) return std::string(name);
    return unicode::to_upper(initials);
}

// White space is trimmed before the cut, so leading blanks take up none of `max_chars`.
std::string trimmed_cut(std::string_view value, std::size_t max_chars) {
    return unicode::to_valid_utf8(unicode::first_scalars(unicode::trim(value), max_chars));
}

// The smallest page size of the platforms we build for.
constexpr std::uintptr_t kPageSize = 4096;

// A built-in pack, once read, is needed again only where a verse is shown:
// the library's verses point into its text block. Reading it touched only
// its index; those pages go back to the system. They are part of the program
// file, never written, so the resident size holds neither the index nor the
// texts (about 30 MB for the seven), and a verse shown later is read from
// the file again (one page).
void release_pages(std::string_view text) {
    // sysconf returns -1 when it cannot tell, and the constant above then stands in.
    const long size = sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = size > 0 ? static_cast<std::uintptr_t>(size) : kPageSize;
    const auto from = reinterpret_cast<std::uintptr_t>(text.data());
    // The start is rounded up and the end down, so only pages wholly inside the text are given
    // back and neighbouring data is untouched. With 4096-byte pages, 10000 bytes at address 5000
    // give the range 8192 to 12288, a single page.
    const std::uintptr_t begin = (from + page - 1) / page * page;
    const std::uintptr_t end = (from + text.size()) / page * page;
    // A text that covers no whole page has nothing to give back. The result is ignored because a
    // failure only leaves the pages in memory.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Null until install_library stores the one library; the pointer does not change after that.
std::atomic<BibleLibrary*> g_library{nullptr};
std::mutex g_library_build;

// Returns the library, calling `make` only when there is none yet, so the arguments of a later
// caller have no effect. If `make` throws, nothing is stored and the next caller may try again.
template <class Make>
BibleLibrary& install_library(const Make& make) {
    // The usual path, without the mutex. The acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees the finished library behind it.
    if (BibleLibrary* existing = g_library.load(std::memory_order_acquire)) return *existing;
    // One builder at a time: a second caller waits and then finds the first
    // one's library, so only the first to store one counts.
    std::lock_guard<std::mutex> lock(g_library_build);
    if (BibleLibrary* existing = g_library.load(std::memory_order_acquire)) return *existing;
    // Lives until the process ends; never destroyed, so no thread can outlive it.
    BibleLibrary* library = make();
    g_library.store(library, std::memory_order_release);
    return *library;
}

}  // namespace

// The views point into the constant alias table, so they stay valid for the whole run. A book
// number past the end gives an empty list.
std::vector<std::string_view> book_aliases(std::size_t book) {
    std::vector<std::string_view> aliases;
    if (book >= kBookCount) return aliases;
    const std::string_view row = kAliasRows[book];
    std::size_t start = 0;
    while (true) {
        const std::size_t end = row.find('|', start);
        aliases.push_back(row.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return aliases;
        start = end + 1;
    }
}

BuiltinTranslations read_builtin_translations(const BibleLibrary::ParallelFor& parallel) {
    // They keep the table's order whatever order they finish in.
    BuiltinTranslations builtins;
    // Each call writes only its own slot, so calls for different `i` can run at the same time. A
    // pack that cannot be read leaves its slot empty.
    const auto read_builtin = [&builtins](std::size_t i) {
        const std::string_view pack = builtin_pack(i);
        builtins[i] = read_packed_translation(pack);
        release_pages(pack);
    };
    if (parallel) {
        // `parallel` must run every index and return only when all calls are done, because the
        // lambda refers to a local array that is returned right after.
        parallel(builtins.size(), read_builtin);
    } else {
        for (std::size_t i = 0; i < builtins.size(); ++i) read_builtin(i);
    }
    return builtins;
}

BibleLibrary::BibleLibrary(const std::optional<std::filesystem::path>& folder, const ParallelFor& parallel)
    : BibleLibrary(read_builtin_translations(parallel), folder) {}

// The built-in translations come first, in table order, then those of the folder. The first one
// present is position 0, which translation_index falls back to. No lock is taken, as no other
// thread can know the object yet.
BibleLibrary::BibleLibrary(BuiltinTranslations builtins, const std::optional<std::filesystem::path>& folder) {
    for (auto& t : builtins) {
        if (t) translations_.push_back(std::move(*t));
    }
    TranslationReader reader;
    if (folder) {
        // With the error code in place of exceptions, a folder that cannot be created or opened
        // leaves a library of just the built-in translations. An error midway ends the loop and
        // keeps what was read so far.
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        std::filesystem::directory_iterator it(*folder, ec);
        const std::filesystem::directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path& path = it->path();
            if (path.extension() != ".json") continue;
            auto file = read_padded_file(path, TranslationReader::padding());
            if (!file) continue;
            auto t = reader.read_padded(file->data.get(), file->size, file->capacity, "imported", "Imported");
            // The first holder of an id wins, so a file cannot replace a built-in translation that
            // loaded. Between two files of the same id the directory's order decides, which is
            // unspecified.
            if (!t || has_id(translations_, t->id)) continue;
            translations_.push_back(std::move(*t));
        }
    }
    // Comes after all loading because the index takes in the book names of translation 0, and the
    // book words are drawn from the finished index.
    aliases_ = build_alias_index(translations_);
    book_words_ = build_book_words(aliases_);
}

// A missing, empty or unknown id gives 0, so the result alone does not tell whether the id was
// found.
std::size_t BibleLibrary::translation_index(const std::optional<std::string_view>& id) const {
    if (!id || id->empty()) return 0;
    std::shared_lock lock(mutex_);
    for (std::size_t i = 0; i < translations_.size(); ++i) {
        if (translations_[i].id == *id) return i;
    }
    return 0;
}

// The text is parsed before the lock is taken, so readers are not held up while a whole Bible is
// parsed.
std::variant<ImportedTranslation, std::string> BibleLibrary::add_translation_json(std::string_view text) {
    auto t = Translation::from_json(text, "imported", "Imported");
    if (!t) {
        return std::string(
            "Not a valid translation file: expected {\"id\", \"name\", \"books\"} with 66 books.");
    }
    // Copied now, because `t` is moved into the list below.
    ImportedTranslation result{t->id, t->name};
    std::unique_lock lock(mutex_);
    auto same = std::find_if(translations_.begin(), translations_.end(),
                             [&](const Translation& existing) { return existing.id == t->id; });
    // A known id is replaced where it stands, so the positions of the other translations do not
    // shift; a new id goes to the end.
    if (same != translations_.end()) {
        *same = std::move(*t);
    } else {
        translations_.push_back(std::move(*t));
    }
    return result;
}

// Returns the changed translation as JSON for the caller to save, or nothing when the id is built
// in or unknown.
std::optional<std::string> BibleLibrary::update_translation_info(std::string_view id, std::string_view name,
                                                                 std::string_view abbrev,
                                                                 std::string_view edition,
                                                                 std::string_view copyright) {
    if (is_builtin_id(id)) return std::nullopt;
    std::string new_name = trimmed_cut(name, 80);
    std::string new_abbrev = trimmed_cut(abbrev, 12);
    std::string new_edition = trimmed_cut(edition, 120);
    std::string new_copyright = trimmed_cut(copyright, 600);
    std::unique_lock lock(mutex_);
    auto it = std::find_if(translations_.begin(), translations_.end(),
                           [&](const Translation& t) { return t.id == id; });
    if (it == translations_.end()) return std::nullopt;
    // An empty name keeps the old one, whereas the other three fields can be cleared. With an
    // empty abbreviation list_translations derives one again.
    if (!new_name.empty()) it->name = std::move(new_name);
    it->abbrev = std::move(new_abbrev);
    it->edition = std::move(new_edition);
    it->copyright = std::move(new_copyright);
    // Written out while the lock is still held, so the text matches exactly this change and no
    // later one.
    return it->to_json();
}

// True only when a translation was really taken out; built-in and unknown ids give false and
// change nothing.
bool BibleLibrary::remove_translation(std::string_view id) {
    if (is_builtin_id(id)) return false;
    std::unique_lock lock(mutex_);
    const auto before = translations_.size();
    std::erase_if(translations_, [&](const Translation& t) { return t.id == id; });
    return translations_.size() < before;
}

std::vector<TranslationInfo> BibleLibrary::list_translations() const {
    std::shared_lock lock(mutex_);
    std::vector<TranslationInfo> list;
    list.reserve(translations_.size());
    for (const Translation& t : translations_) {
        const BuiltinTranslation* builtin = builtin_entry(t.id);
        TranslationInfo info;
        info.id = t.id;
        info.name = t.name;
        info.bundled = builtin != nullptr;
        // The translation's own abbreviation comes first, then the built-in table's, then one
        // derived from id and name.
        if (!t.abbrev.empty()) {
            info.abbrev = t.abbrev;
        } else if (builtin) {
            info.abbrev = builtin->abbrev;
        } else {
            info.abbrev = derived_abbrev(t.id, t.name);
        }
        // Same order as for the abbreviation, but with nothing to derive from the last resort is
        // an empty string.
        info.edition = !t.edition.empty() ? t.edition : builtin ? std::string(builtin->edition) : std::string();
        info.copyright =
            !t.copyright.empty() ? t.copyright : builtin ? std::string(builtin->copyright) : std::string();
        list.push_back(std::move(info));
    }
    return list;
}

// If no init_bible_library call came before, this builds a default library, and a later init call
// with a folder then changes nothing.
BibleLibrary& bible_library() {
    return install_library([] { return new BibleLibrary(); });
}

void init_bible_library(const std::optional<std::filesystem::path>& translations_folder,
                        const BibleLibrary::ParallelFor& parallel) {
    install_library([&] { return new BibleLibrary(translations_folder, parallel); });
}

// `builtins` is moved from only if the library is really built here; otherwise it is dropped
// unused.
void init_bible_library(const std::optional<std::filesystem::path>& translations_folder,
                        BuiltinTranslations builtins) {
    install_library([&] { return new BibleLibrary(std::move(builtins), translations_folder); });
}

std::optional<std::string> check_translation_id(std::string_view id) {
    // The id becomes the file name "{id}.json", so it may hold only ASCII letters, digits and
    // hyphens: "abc-2" passes, "abc.2" and "a/b" do not.
    const bool ok = !id.empty() && id.size() <= kMaxTranslationIdLength && std::all_of(id.begin(), id.end(), [](char c) {
        return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (ok) return std::nullopt;
    return std::string("bad translation id");
}

void put_verse(BookGrid& grid, std::size_t book, std::uint64_t chapter, std::uint64_t verse,
               std::string_view text) {
    // Chapter and verse count from 1. The upper limits also bound how far a stray number can
    // enlarge the grid; a verse outside them is dropped without notice.
    if (book >= kBookCount || chapter < 1 || chapter > 200 || verse < 1 || verse > 200) return;
    auto& chapters = grid[book];
    // Verses may arrive in any order, as the lists grow to fit. If the first verse of a book is
    // 2:3, chapter 1 is an empty list and verses 1 and 2 of chapter 2 are empty texts. A repeated
    // verse replaces the earlier one.
    if (chapters.size() < chapter) chapters.resize(chapter);
    auto& verses = chapters[chapter - 1];
    if (verses.size() < verse) verses.resize(verse);
    verses[verse - 1] = unicode::collapse_white_space(text);
}

std::optional<std::uint64_t> json_number(const nlohmann::json& value) {
    // Must be tested before the signed case: is_number_integer is true for unsigned values too,
    // and one above the signed maximum would be misread there.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return std::nullopt;
    }
    // Fractions, booleans, null, arrays and objects give nothing; even 1.0 does, being stored as a
    // floating-point number.
    if (!value.is_string()) return std::nullopt;
    std::string_view s = unicode::trim(value.get_ref<const std::string&>());
    // One leading plus is allowed: "+7" is 7, while "++7" and a lone "+" give nothing.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen. After 1844674407370955161 a digit 5 still fits
        // and gives the largest 64-bit value, but a 6 is refused.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// The result has every canonical book in order, whatever the grid holds; a book that received no
// verse has no chapters.
std::vector<RawBook> assemble_books(BookGrid grid) {
    std::vector<RawBook> books;
    books.reserve(kBookCount);
    for (std::size_t b = 0; b < kBookCount; ++b) {
        std::vector<std::vector<VerseText>> chapters;
        chapters.reserve(grid[b].size());
        for (const auto& chapter : grid[b]) chapters.emplace_back(chapter.begin(), chapter.end());
        books.push_back(RawBook{std::string(kCanonicalBookNames[b]), std::move(chapters)});
    }
    return books;
}

// The ordered object writes its keys in the order set here. A missing verse or end verse is
// written as null, so the keys are present in every case.
void to_json(nlohmann::ordered_json& j, const BibleRef& r) {
    j = nlohmann::ordered_json::object();
    j["book"] = r.book;
    j["chapter"] = r.chapter;
    j["verse"] = r.verse ? nlohmann::ordered_json(*r.verse) : nlohmann::ordered_json(nullptr);
    j["end_verse"] = r.end_verse ? nlohmann::ordered_json(*r.end_verse) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const VerseHit& h) {
    j = nlohmann::ordered_json::object();
    j["label"] = h.label;
    j["text"] = h.text;
    j["reference"] = h.reference ? nlohmann::ordered_json(*h.reference) : nlohmann::ordered_json(nullptr);
    j["translation"] = h.translation;
}

void to_json(nlohmann::ordered_json& j, const TranslationInfo& t) {
    j = nlohmann::ordered_json::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["abbrev"] = t.abbrev;
    j["edition"] = t.edition;
    j["copyright"] = t.copyright;
    j["bundled"] = t.bundled;
}

void to_json(nlohmann::ordered_json& j, const BookEntry& b) {
    j = nlohmann::ordered_json::object();
    j["name"] = b.name;
    j["chapters"] = b.chapters;
}

// Carries the id and name that add_translation_json reports after an import.
void to_json(nlohmann::ordered_json& j, const ImportedTranslation& t) {
    j = nlohmann::ordered_json::object();
    j["id"] = t.id;
    j["name"] = t.name;
}

}  // namespace tolvi
