/*
 * Turns message text into puts and takes, joins a window's pieces into whole calls, and hands long
 * answers back slice by slice. parse_piece_message yields a PiecePut for put, which returns the
 * whole text with the last piece, or a PieceTake for take, which reads what keep stored earlier.
 * Entries of all windows share two lists, matched by window and id together and ordered oldest
 * first, which the limits per window rely on. The cuts that keep works out once fix both the count
 * told to the page and the range of each take.
 */
#include "host/call_pieces.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace kelvara::host {

namespace {

constexpr char kMark = '~';

// The next field of a header: up to the next space or the end.
std::string_view next_field(std::string_view& rest) {
    auto space = rest.find(' ');
    auto field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    return field;
}

// The whole field must be a number: "12x" stops early and gives nothing, and so does the empty
// field that two spaces in a row leave.
template <typename T>
std::optional<T> number(std::string_view field) {
    T value{};
    if (field.empty() || field.size() > 12) return std::nullopt;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// New entries go to the back, so the first match is the window's oldest. Entries of other windows
// are neither counted nor removed.
template <typename List>
void keep_at_most(List& list, std::string_view window, std::size_t most) {
    auto in_window = [&](const auto& item) { return item.window == window; };
    while (static_cast<std::size_t>(std::count_if(list.begin(), list.end(), in_window)) > most) {
        list.erase(std::find_if(list.begin(), list.end(), in_window));
    }
}

}  // namespace

bool is_piece_message(std::string_view text) { return !text.empty() && text.front() == kMark; }

std::optional<PieceMessage> parse_piece_message(std::string_view text) {
    if (!is_piece_message(text)) return std::nullopt;
    auto newline = text.find('\n');
    // Only the first newline splits, so the text may hold more of them. In "~t put 7 0 2\nabc" it
    // is at 12, the header is the 11 characters "t put 7 0 2" and the text is "abc".
    std::string_view header = text.substr(1, newline == std::string_view::npos ? std::string_view::npos : newline - 1);
    auto token = next_field(header);
    auto kind = next_field(header);
    if (token.empty()) return std::nullopt;
    if (kind == "put") {
        if (newline == std::string_view::npos) return std::nullopt;
        auto call = number<std::uint64_t>(next_field(header));
        auto index = number<std::size_t>(next_field(header));
        auto count = number<std::size_t>(next_field(header));
        if (!call || !index || !count || !header.empty()) return std::nullopt;
        return PiecePut{std::string(token), *call, *index, *count, text.substr(newline + 1)};
    }
    if (kind == "take") {
        if (newline != std::string_view::npos) return std::nullopt;
        auto answer = number<std::uint64_t>(next_field(header));
        auto index = number<std::size_t>(next_field(header));
        if (!answer || !index || !header.empty()) return std::nullopt;
        return PieceTake{std::string(token), *answer, *index};
    }
    return std::nullopt;
}

// With a piece of 4, "abc€d" is 7 bytes: the cut at 4 falls inside the three-byte "€" and moves
// back to 3. The 4 bytes left fit, so the cuts are {3}.
std::vector<std::size_t> piece_cuts(std::string_view text, std::size_t piece) {
    std::vector<std::size_t> cuts;
    if (piece < 4) piece = 4;  // room for any one character
    std::size_t at = 0;
    while (text.size() - at > piece) {
        std::size_t cut = at + piece;
        // Back to the first byte of the character the cut would split.
        while (cut > at && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        if (cut == at) cut = at + piece;  // not UTF-8 at all: cut where it falls
        cuts.push_back(cut);
        at = cut;
    }
    return cuts;
}

CallPieces::PutResult CallPieces::refuse(std::string why) {
    error_ = std::move(why);
    return std::monostate{};
}

CallPieces::PutResult CallPieces::put(std::string_view window, const PiecePut& piece) {
    auto it = std::find_if(calls_.begin(), calls_.end(),
                           [&](const Call& c) { return c.window == window && c.id == piece.call; });
    if (it == calls_.end()) {
        if (piece.index != 0) return refuse("a piece of a call that was never begun or was dropped");
        if (piece.count < 2 || piece.count > kMaxCallPieces) return refuse("a call of too many pieces");
        calls_.push_back(Call{std::string(window), piece.call, piece.count, 0, {}});
        // Room for the whole call at once: growing it piece by piece would
        // copy all that came before on the window thread, again and again.
        calls_.back().text.reserve(std::min<std::size_t>(piece.count * kCallPieceChars, std::size_t{64} << 20));
        keep_at_most(calls_, window, kMaxOpenCalls);
        // Adding and erasing invalidate deque iterators, so the new call is looked up again.
        it = std::find_if(calls_.begin(), calls_.end(),
                          [&](const Call& c) { return c.window == window && c.id == piece.call; });
        if (it == calls_.end()) return refuse("a call of too many pieces");
    }
    // A piece of 256 Ki UTF-16 units is at most three times as many bytes.
    if (piece.index != it->next || piece.count != it->count || piece.text.size() > 3 * kCallPieceChars) {
        calls_.erase(it);
        return refuse("a piece of a call out of order");
    }
    it->text.append(piece.text);
    // With a count of 2, piece 0 makes next 1 and more is awaited; piece 1 makes it 2 and the call
    // is whole.
    if (++it->next < it->count) return Incomplete{};
    std::string whole = std::move(it->text);
    calls_.erase(it);
    return whole;
}

std::string CallPieces::keep(std::string_view window, std::string text) {
    Kept kept{std::string(window), next_answer_++, std::move(text), {}};
    // The cuts are taken from the stored text, so they match what take slices. 600000 ASCII bytes
    // give cuts at 262144 and 524288, hence a count of 3.
    kept.cuts = piece_cuts(kept.text);
    nlohmann::json note{{"ok", true}, {"pieces", {{"id", kept.id}, {"count", kept.cuts.size() + 1}}}};
    answers_.push_back(std::move(kept));
    keep_at_most(answers_, window, kMaxKeptAnswers);
    return note.dump();
}

std::string CallPieces::take(std::string_view window, const PieceTake& take) {
    auto it = std::find_if(answers_.begin(), answers_.end(),
                           [&](const Kept& k) { return k.window == window && k.id == take.answer; });
    if (it == answers_.end()) return "!the answer is no longer kept";
    const std::size_t count = it->cuts.size() + 1;
    if (take.index >= count) return "!no such piece of the answer";
    const std::size_t from = take.index == 0 ? 0 : it->cuts[take.index - 1];
    const std::size_t to = take.index + 1 == count ? it->text.size() : it->cuts[take.index];
    std::string out;
    out.reserve(to - from + 1);
    out += '+';
    out.append(it->text, from, to - from);
    // Pieces may be taken in any order, but taking the last one ends the answer, so its bytes are
    // copied out first.
    if (take.index + 1 == count) answers_.erase(it);
    return out;
}

void CallPieces::drop_window(std::string_view window) {
    std::erase_if(calls_, [&](const Call& c) { return c.window == window; });
    std::erase_if(answers_, [&](const Kept& k) { return k.window == window; });
}

}  // namespace kelvara::host
