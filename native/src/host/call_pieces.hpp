// Large page calls and answers travel in pieces. The web engine converts a
// message between the page and the program on the window thread, at a cost
// that grows with its size (a 5 MB library held the windows for a tenth of a
// second); a piece costs the window thread a few milliseconds, and the loop
// runs between pieces.
//
// What the page bridge posts, one line of fields before the piece's text:
//   "~<token> put <call> <index> <count>\n<text>"  a piece of a call's JSON text
//   "~<token> take <answer> <index>"              asks for a piece of an answer
// (a JSON text never starts with "~"). Every piece of a call but the last is
// answered with an empty success envelope; the last one gets the call's own
// answer. An answer envelope of a piece or more is kept, and the page is
// answered {"ok":true,"pieces":{"id":…,"count":…}} instead; a take is answered
// "+" and the piece's text, or "!" and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvara::host {

// The most text of one piece: UTF-16 code units on the page's side (a pair
// is never cut), bytes on the program's side (a character is never cut).
inline constexpr std::size_t kCallPieceChars = 256 * 1024;

// A page call of at most this many pieces (512 MiB of text): larger ones are
// refused before anything is kept.
inline constexpr std::size_t kMaxCallPieces = 2048;

// Calls being received and answers being taken, per window: the oldest goes
// when a page starts more (a page makes one large call at a time).
inline constexpr std::size_t kMaxOpenCalls = 4;
inline constexpr std::size_t kMaxKeptAnswers = 8;

struct PiecePut {
    std::string token;
    std::uint64_t call = 0;
    std::size_t index = 0;
    std::size_t count = 0;
    std::string_view text;  // into the message
};

struct PieceTake {
    std::string token;
    std::uint64_t answer = 0;
    std::size_t index = 0;
};

using PieceMessage = std::variant<PiecePut, PieceTake>;

// True when `text` is a piece message rather than a whole call.
bool is_piece_message(std::string_view text);
// Nothing when the message is malformed.
std::optional<PieceMessage> parse_piece_message(std::string_view text);

// Where `text` is cut into pieces of at most `piece` bytes without cutting a
// UTF-8 character: the start of every piece after the first.
std::vector<std::size_t> piece_cuts(std::string_view text, std::size_t piece = kCallPieceChars);

// The pieces of one application's windows (main thread only).
class CallPieces {
public:
    struct Incomplete {};  // more pieces to come: answer the piece with success
    using PutResult = std::variant<Incomplete, std::string /*the whole call*/, std::monostate /*refused*/>;

    // Adds a piece of a call. The whole call's text once its last piece is
    // in; a refusal (`error()` says why) when the piece is out of order or
    // the call too large, and the call is forgotten.
    PutResult put(std::string_view window, const PiecePut& piece);
    const std::string& error() const { return error_; }

    // Keeps an answer's envelope for the page to take; the small envelope
    // that tells the page so.
    std::string keep(std::string_view window, std::string text);
    // "+" and the piece, or "!" and why not. The answer goes once its last
    // piece is taken.
    std::string take(std::string_view window, const PieceTake& take);

    // The page went (reloaded or closed): what it left is dropped.
    void drop_window(std::string_view window);

    std::size_t open_calls() const { return calls_.size(); }
    std::size_t kept_answers() const { return answers_.size(); }

private:
    struct Call {
        std::string window;
        std::uint64_t id;
        std::size_t count;
        std::size_t next = 0;
        std::string text;
    };
    struct Kept {
        std::string window;
        std::uint64_t id;
        std::string text;
        std::vector<std::size_t> cuts;
    };
    PutResult refuse(std::string why);

    std::deque<Call> calls_;
    std::deque<Kept> answers_;
    std::uint64_t next_answer_ = 1;
    std::string error_;
};

}  // namespace kelvara::host
