#include "bible_pack.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace tolvi {
namespace {

// A pack: this mark, the size of the text block, the index (32-bit numbers),
// then the text block. A text is two numbers of the index: its offset in the
// block and its size.
constexpr std::string_view kMark{"KVRPACK1", 8};
using Number = std::uint32_t;

class PackWriter {
public:
    void number(std::size_t n) {
        const auto v = static_cast<Number>(n);
        index_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void text(std::string_view t) {
        number(block_.size());
        number(t.size());
        block_ += t;
    }
    // Empty when a number would not fit in the index's 32 bits.
    std::string finish() const {
        if (block_.size() > std::numeric_limits<Number>::max()) return {};
        const auto size = static_cast<Number>(block_.size());
        std::string out(kMark);
        out.append(reinterpret_cast<const char*>(&size), sizeof size);
        out += index_;
        out += block_;
        return out;
    }

private:
    std::string index_;
    std::string block_;
};

class PackReader {
public:
    PackReader(std::string_view index, std::string_view block) : index_(index), block_(block) {}

    std::optional<std::size_t> number() {
        if (index_.size() - at_ < sizeof(Number)) return std::nullopt;
        Number v = 0;
        std::memcpy(&v, index_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    std::optional<std::string_view> text() {
        const auto offset = number();
        const auto size = number();
        if (!offset || !size || *offset > block_.size() || *size > block_.size() - *offset) return std::nullopt;
        return block_.substr(*offset, *size);
    }
    // At most how many more items of `numbers` numbers each the index can hold.
    std::size_t room(std::size_t numbers) const { return (index_.size() - at_) / (numbers * sizeof(Number)); }
    bool at_end() const { return at_ == index_.size(); }

private:
    std::string_view index_;
    std::string_view block_;
    std::size_t at_ = 0;
};

}  // namespace

std::string pack_translation(const Translation& t) {
    PackWriter w;
    for (const std::string* field : {&t.id, &t.name, &t.abbrev, &t.edition, &t.copyright}) w.text(*field);
    w.number(t.books.size());
    for (const RawBook& book : t.books) {
        w.text(book.n);
        w.number(book.c.size());
        for (const auto& chapter : book.c) {
            w.number(chapter.size());
            for (const VerseText& verse : chapter) w.text(verse.view());
        }
    }
    return w.finish();
}

std::optional<Translation> read_packed_translation(std::string_view pack) {
    const std::size_t head = kMark.size() + sizeof(Number);
    if (pack.size() < head || !pack.starts_with(kMark)) return std::nullopt;
    Number block_size = 0;
    std::memcpy(&block_size, pack.data() + kMark.size(), sizeof block_size);
    if (block_size > pack.size() - head) return std::nullopt;
    const std::size_t index_end = pack.size() - block_size;
    PackReader r(pack.substr(head, index_end - head), pack.substr(index_end));

    Translation t;
    for (std::string* field : {&t.id, &t.name, &t.abbrev, &t.edition, &t.copyright}) {
        const auto text = r.text();
        if (!text) return std::nullopt;
        field->assign(*text);
    }
    const auto books = r.number();
    if (!books || *books != kBookCount) return std::nullopt;
    t.books.resize(kBookCount);
    for (RawBook& book : t.books) {
        const auto name = r.text();
        const auto chapters = r.number();
        // Sizes are checked against what the index can still hold before
        // anything is allocated for them.
        if (!name || !chapters || *chapters > r.room(1)) return std::nullopt;
        book.n.assign(*name);
        book.c.resize(*chapters);
        for (auto& chapter : book.c) {
            const auto verses = r.number();
            if (!verses || *verses > r.room(2)) return std::nullopt;
            chapter.reserve(*verses);
            for (std::size_t v = 0; v < *verses; ++v) {
                const auto text = r.text();
                if (!text) return std::nullopt;
                chapter.push_back(VerseText::lasting(*text));
            }
        }
    }
    if (!r.at_end()) return std::nullopt;
    return t;
}

}  // namespace tolvi
