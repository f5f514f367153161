// Large page calls and answers in pieces: the messages, where texts are cut,
// what is kept and for how long, and a page's whole call and answer through
// the application core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/bridge.hpp"
#include "host/call_pieces.hpp"
#include "host/fake/fake_backend.hpp"
#include "host/host.hpp"

namespace kelvara::host {
namespace {

using fake::FakeBackend;
using nlohmann::json;

// Checks a small text protocol that carries a long call from a page to the host, and a long answer
// back, in pieces. A put message brings one piece of a call; the store joins the pieces in order
// and gives back the whole text with the last one. A long answer is kept instead of sent: the page
// gets a note with an id and a count, then asks for the pieces by index, and a reply begins with
// '+' before text or '!' before a refusal. The first tests use the parser, the cutter and the
// store directly; the later ones post the same messages through a fake backend's window.
TEST(CallPieceMessages, AreReadOnlyWhenWhole) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The near misses differ from a good message in one detail, so a parser that grows lenient
    // fails on a named case. The line break after a put's count is required even when its text is
    // empty, while a take must end at its index. The huge number is above 18446744073709551615,
    // the largest 64-bit value, and must be refused rather than wrapped.
    const std::vector<Case> cases = {
        {"a piece", "~tok put 3 0 2\n{\"tok", true},
        {"an empty piece", "~tok put 3 1 2\n", true},
        {"a take", "~tok take 9 4", true},
        {"a whole call", "{\"token\":\"tok\"}", false},
        {"no token", "~ put 3 0 2\nx", false},
        {"an unknown kind", "~tok drop 3 0 2\nx", false},
        {"a put without its text", "~tok put 3 0 2", false},
        {"a take with text", "~tok take 3 0\nx", false},
        {"a missing count", "~tok put 3 0\nx", false},
        {"an extra field", "~tok put 3 0 2 7\nx", false},
        {"a signed number", "~tok put -3 0 2\nx", false},
        {"a number with text", "~tok take 3x 0", false},
        {"a huge number", "~tok take 99999999999999999999 0", false},
        {"two spaces", "~tok  take 3 0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_piece_message(c.text).has_value(), c.valid) << c.name;
    }
    auto put = parse_piece_message("~tok put 3 1 2\nab\ncd");
    ASSERT_TRUE(put);
    const auto& p = std::get<PiecePut>(*put);
    EXPECT_EQ(p.token, "tok");
    EXPECT_EQ(p.call, 3u);
    EXPECT_EQ(p.index, 1u);
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.text, "ab\ncd");  // the text is everything after the first line
}

// Pieces never cut a character, and together they are the text.
TEST(CallPieceCuts, KeepEveryCharacterWhole) {
    struct Case {
        const char* name;
        std::string text;
        // The longest piece allowed, in bytes.
        std::size_t piece;
        // Byte offsets at which the pieces after the first begin, so n cuts make n + 1 pieces and
        // a text that fits has none.
        std::vector<std::size_t> cuts;
    };
    const std::vector<Case> cases = {
        {"fits", "abcd", 4, {}},
        {"plain", "abcdefghij", 4, {4, 8}},
        // "é" is two bytes at 3-4: the first cut moves back before it.
        {"two-byte character", "abc\xC3\xA9" "defg", 4, {3, 7}},
        // "😀" is four bytes at 2-5.
        {"four-byte character", "ab\xF0\x9F\x98\x80" "cdefgh", 4, {2, 6, 10}},
        {"ends on a character", "abc\xE2\x82\xAC", 4, {3}},
    };
    // A cut is measured from the one before it, not from multiples of the piece length. In the
    // two-byte case the cut at 4 would split the character, so it moves back to 3, and the next is
    // 3 + 4 = 7. The nine bytes become pieces of 3, 4 and 2.
    for (const auto& c : cases) {
        EXPECT_EQ(piece_cuts(c.text, c.piece), c.cuts) << c.name;
    }
}

TEST(CallPieceStore, PutsACallTogetherInOrderAndRefusesTheRest) {
    CallPieces store;
    // The token is "t" for both windows, so what keeps their calls apart here is the window name
    // together with the call number.
    auto put = [&](const char* window, std::uint64_t call, std::size_t index, std::size_t count, std::string_view text) {
        return store.put(window, PiecePut{"t", call, index, count, text});
    };
    EXPECT_TRUE(std::holds_alternative<CallPieces::Incomplete>(put("console", 1, 0, 3, "ab")));
    // Another window's call of the same number is its own.
    EXPECT_TRUE(std::holds_alternative<CallPieces::Incomplete>(put("output", 1, 0, 2, "xy")));
    EXPECT_TRUE(std::holds_alternative<CallPieces::Incomplete>(put("console", 1, 1, 3, "cd")));
    auto whole = put("console", 1, 2, 3, "ef");
    ASSERT_TRUE(std::holds_alternative<std::string>(whole));
    EXPECT_EQ(std::get<std::string>(whole), "abcdef");
    EXPECT_EQ(store.open_calls(), 1u);  // output's

    struct Refusal {
        const char* name;
        std::vector<std::tuple<std::size_t, std::size_t, std::string>> pieces;  // index, count, text
    };
    // The last piece listed in a case is the one that must be refused; those before it only set
    // the call up. A count of one is refused because such a call has no need of pieces, and a
    // count above the limit is refused at the first piece, before more text is collected.
    const std::vector<Refusal> refusals = {
        {"begun past the first piece", {{1, 2, "x"}}},
        {"a piece skipped", {{0, 3, "x"}, {2, 3, "x"}}},
        {"a piece twice", {{0, 3, "x"}, {0, 3, "x"}}},
        {"the count changed", {{0, 3, "x"}, {1, 4, "x"}}},
        {"one piece only", {{0, 1, "x"}}},
        {"too many pieces", {{0, kMaxCallPieces + 1, "x"}}},
        {"a piece too long", {{0, 2, std::string(3 * kCallPieceChars + 1, 'x')}}},
    };
    // A fresh number for each case keeps the pieces of one case from being taken as the
    // continuation of another.
    std::uint64_t call = 100;
    for (const auto& r : refusals) {
        ++call;
        CallPieces::PutResult last;
        for (const auto& [index, count, text] : r.pieces) last = put("console", call, index, count, text);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(last)) << r.name;
        EXPECT_FALSE(store.error().empty()) << r.name;
        // A refused call is forgotten: its next piece is refused too.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(put("console", call, 1, 2, "x"))) << r.name;
    }
    // The call left open by the output window is still there: refusals neither leave calls of
    // their own behind nor disturb another window's.
    EXPECT_EQ(store.open_calls(), 1u);
}

TEST(CallPieceStore, KeepsAnAnswerUntilItsLastPieceIsTaken) {
    CallPieces store;
    // The character takes the bytes at kCallPieceChars - 1 and kCallPieceChars, so the first cut
    // moves back by one. The pieces are then kCallPieceChars - 1, kCallPieceChars and 11 bytes
    // long, which gives the count of 3 below.
    std::string text(2 * kCallPieceChars + 10, 'a');
    text.replace(kCallPieceChars - 1, 2, "\xC3\xA9");  // a character across the first cut
    auto note = json::parse(store.keep("console", text));
    ASSERT_EQ(note["ok"], true);
    const auto id = note["pieces"]["id"].get<std::uint64_t>();
    const auto count = note["pieces"]["count"].get<std::size_t>();
    EXPECT_EQ(count, 3u);
    // Only the window that made the call can take it.
    EXPECT_EQ(store.take("output", {"t", id, 0}).front(), '!');
    // Indexes run from 0 to count - 1, so the count itself is the first one out of range. Asking
    // for it must not use up the answer, which the loop below still takes in full.
    EXPECT_EQ(store.take("console", {"t", id, count}), "!no such piece of the answer");
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        auto piece = store.take("console", {"t", id, i});
        ASSERT_EQ(piece.front(), '+');
        // The leading '+' is not part of the text and does not count towards the piece length.
        EXPECT_LE(piece.size() - 1, kCallPieceChars);
        joined += piece.substr(1);
    }
    EXPECT_EQ(joined, text);
    // Handing out the last piece frees the answer, so a page cannot ask for that piece a second
    // time.
    EXPECT_EQ(store.kept_answers(), 0u);
    EXPECT_EQ(store.take("console", {"t", id, 0}), "!the answer is no longer kept");
}

TEST(CallPieceStore, KeepsABoundedNumberPerWindowAndDropsAWindowsOwn) {
    CallPieces store;
    // One byte over the limit makes two pieces, so taking piece 0 further down does not finish an
    // answer and remove it.
    const std::string text(kCallPieceChars + 1, 'a');
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < kMaxKeptAnswers + 2; ++i) {
        ids.push_back(json::parse(store.keep("console", text))["pieces"]["id"].get<std::uint64_t>());
    }
    auto other = json::parse(store.keep("output", text))["pieces"]["id"].get<std::uint64_t>();
    // The limit holds for each window by itself: the console keeps its newest kMaxKeptAnswers, and
    // the one answer of the output window is counted on top without pushing any of them out.
    EXPECT_EQ(store.kept_answers(), kMaxKeptAnswers + 1);
    EXPECT_EQ(store.take("console", {"t", ids[0], 0}).front(), '!');  // the oldest went
    EXPECT_EQ(store.take("console", {"t", ids.back(), 0}).front(), '+');

    // Only first pieces are sent, so these calls stay open, and the last one goes over the limit
    // by one.
    for (std::uint64_t call = 1; call <= kMaxOpenCalls + 1; ++call) {
        (void)store.put("console", PiecePut{"t", call, 0, 2, "x"});
    }
    EXPECT_EQ(store.open_calls(), kMaxOpenCalls);
    // Call 1 was the oldest and made room for the newest. Its second piece now belongs to no open
    // call and is refused, although it would have completed the call.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(store.put("console", PiecePut{"t", 1, 1, 2, "x"})));

    store.drop_window("console");
    EXPECT_EQ(store.open_calls(), 0u);
    EXPECT_EQ(store.kept_answers(), 1u);
    EXPECT_EQ(store.take("output", {"t", other, 0}).front(), '+');
}

// --- Through the application core, as a page makes the call -----------------

struct Reply {
    std::string text;
    // Counts the answers, so a test can tell one not yet given from an empty one, and notices a
    // second answer to the same call.
    int count = 0;
};

// The returned function writes through a reference, so the Reply must outlive the call that it is
// given to.
std::function<void(std::string)> into(Reply& r) {
    return [&r](std::string t) {
        r.text = std::move(t);
        ++r.count;
    };
}

AppContext two_windows() {
    AppContext c;
    c.identifier = "com.kelvara.desktop";
    c.windows = {{"console", "index.html", "Console", 1280, 820, 900, 600},
                 {"output", "output.html", "Output", 1280, 720, 640, 360}};
    c.grant.windows = {"console", "output"};
    return c;
}

// Runs a test body inside the application's loop. Command handlers have to be set on the builder
// before run is called. An ASSERT that fails in the body leaves only the body, so the checks after
// run are still made.
struct Harness {
    FakeBackend backend;
    AppBuilder builder;
    App* app = nullptr;
    Result<int> run(std::function<void(FakeBackend&)> body) {
        builder.on_ready([this](App& a) { app = &a; });
        backend.on_loop = [body](FakeBackend& b) { body(b); };
        return builder.run(backend, two_windows());
    }
};

constexpr const char* kPage = "kelvara://localhost/index.html";

// Runs the loop until `done` or about ten seconds have passed.
void settle(FakeBackend& b, const std::function<bool()>& done) {
    // The condition is tested before each wait of 20 ms, so nothing is waited for when it already
    // holds. Running out of time is not reported here; the caller's next check has to show it.
    for (int i = 0; i < 500 && !done(); ++i) b.run_pending(std::chrono::milliseconds(20));
}

// Builds the message by hand, so the tests pin the format itself: token "tok", call 3, index 0,
// count 2 and text "ab" give "~tok put 3 0 2", a line break and "ab".
std::string piece(const std::string& token, std::uint64_t call, std::size_t index, std::size_t count,
                  std::string_view text) {
    std::string m = "~";
    m += token;
    for (auto part : {std::string(" put "), std::to_string(call), std::string(" "), std::to_string(index),
                      std::string(" "), std::to_string(count), std::string("\n")}) {
        m += part;
    }
    m += text;
    return m;
}

// Answer 9 and index 4 with token "tok" give "~tok take 9 4", with no line break at the end, since
// the parser refuses a take that has one followed by text.
std::string take(const std::string& token, std::uint64_t answer, std::size_t index) {
    std::string m = "~";
    m += token;
    m += " take ";
    m += std::to_string(answer);
    m += ' ';
    m += std::to_string(index);
    return m;
}

TEST(HostAppPieces, ACallInPiecesIsHandledWholeBeforeLaterCallsAndItsLargeAnswerIsTakenInPieces) {
    Harness h;
    std::vector<std::string> handled;
    const std::string lyric = "Grace, grace \xE2\x80\x94 God's grace";  // a dash of three bytes
    std::string big;
    while (big.size() < 3 * kCallPieceChars) big += lyric;
    h.builder.on_command([&](App&, CommandCall& call) {
        handled.push_back(call.name);
        const auto& args = std::get<json>(call.args);
        if (call.name == "save") {
            // The answer is true only if the argument arrived byte for byte, so a lost, doubled or
            // misplaced piece shows in the reply.
            call.respond(Answer::success(args.at("json").get<std::string>() == big));
        } else if (call.name == "load") {
            call.respond(Answer::success(big));
        } else {
            call.respond(Answer::success(args.at("n")));
        }
        return true;
    });
    ASSERT_TRUE(h.run([&](FakeBackend& b) {
                     const std::string token = b.window("console")->bridge.token;
                     const std::string call = json{{"token", token}, {"cmd", "save"}, {"args", {{"json", big}}}}.dump();
                     const auto cuts = piece_cuts(call);
                     const std::size_t count = cuts.size() + 1;
                     ASSERT_GE(count, 3u);
                     // Sized once and never grown, because the reply functions hold references to
                     // its elements.
                     std::vector<Reply> acks(count);
                     for (std::size_t i = 0; i < count; ++i) {
                         // A piece runs from the cut before it to its own cut, with the start and
                         // end of the text at the outer sides. Cuts 4 and 8 in ten bytes give 0-4,
                         // 4-8 and 8-10.
                         const std::size_t from = i == 0 ? 0 : cuts[i - 1];
                         const std::size_t to = i + 1 == count ? call.size() : cuts[i];
                         b.post("console", kPage, piece(token, 1, i, count, std::string_view(call).substr(from, to - from)),
                                into(acks[i]));
                         if (i + 1 < count) {
                             // The acknowledgement is checked straight after the post, without
                             // running the loop: a piece that does not complete the call is
                             // answered at once.
                             ASSERT_EQ(acks[i].text, R"({"ok":true,"value":null})") << "piece " << i;
                             EXPECT_TRUE(handled.empty());  // nothing is handled before the last piece
                         }
                     }
                     Reply small, load;
                     // Both calls are made before the loop runs again, so the order in which the
                     // commands are handled shows whether the joined call kept its place ahead of
                     // them.
                     b.invoke("console", "ping", {{"n", 7}}, into(small));
                     b.invoke("console", "load", json::object(), into(load));
                     settle(b, [&] { return acks.back().count + small.count + load.count == 3; });
                     EXPECT_EQ(acks.back().text, R"({"ok":true,"value":true})");
                     EXPECT_EQ(small.text, R"({"ok":true,"value":7})");

                     // The large answer: a note, then its pieces.
                     auto note = json::parse(load.text);
                     ASSERT_EQ(note["ok"], true) << load.text.substr(0, 200);
                     ASSERT_TRUE(note.contains("pieces")) << load.text.substr(0, 200);
                     const auto id = note["pieces"]["id"].get<std::uint64_t>();
                     const auto pieces = note["pieces"]["count"].get<std::size_t>();
                     std::string joined;
                     for (std::size_t i = 0; i < pieces; ++i) {
                         Reply part;
                         b.post("console", kPage, take(token, id, i), into(part));
                         ASSERT_EQ(part.count, 1);
                         ASSERT_EQ(part.text.front(), '+') << part.text;
                         joined += part.text.substr(1);
                     }
                     // The pieces together are the complete answer object, with "ok" and "value",
                     // and not just the value, so the page can parse it like a small answer.
                     EXPECT_EQ(json::parse(joined), (json{{"ok", true}, {"value", big}}));
                     Reply again;
                     b.post("console", kPage, take(token, id, 0), into(again));
                     EXPECT_EQ(again.text, "!the answer is no longer kept");
                 }).ok());
    EXPECT_THAT(handled, ::testing::ElementsAre("save", "ping", "load"));
}

TEST(HostAppPieces, PiecesNeedTheWindowsOwnSecretAndAPageReloadDropsWhatItLeft) {
    Harness h;
    int handled = 0;
    // Longer than one piece, so the answer to "load" is kept and the page is given a note with an
    // id.
    const std::string big(kCallPieceChars + 100, 'x');
    h.builder.on_command([&](App&, CommandCall& call) {
        ++handled;
        call.respond(Answer::success(big));
        return true;
    });
    ASSERT_TRUE(h.run([&](FakeBackend& b) {
                     const std::string token = b.window("console")->bridge.token;
                     const std::string other = b.window("output")->bridge.token;
                     Reply forged, foreign_page, taken;
                     // The other window's secret, and a page of another origin.
                     b.post("console", kPage, piece(other, 1, 0, 2, "{"), into(forged));
                     EXPECT_EQ(json::parse(forged.text)["ok"], false);
                     // The secret is the right one here; the origin of the page alone must be
                     // enough to refuse the piece.
                     b.post("console", "https://example.org/", piece(token, 1, 0, 2, "{"), into(foreign_page));
                     EXPECT_EQ(json::parse(foreign_page.text)["ok"], false);

                     Reply load;
                     b.invoke("console", "load", json::object(), into(load));
                     settle(b, [&] { return load.count == 1; });
                     const auto id = json::parse(load.text)["pieces"]["id"].get<std::uint64_t>();
                     b.post("console", kPage, take(other, id, 0), into(taken));
                     EXPECT_EQ(taken.text.front(), '!');

                     // A piece of a call begun, then the page reloads.
                     Reply begun, after;
                     b.post("console", kPage, piece(token, 2, 0, 2, "{\"token\":"), into(begun));
                     EXPECT_EQ(json::parse(begun.text)["ok"], true);
                     b.reload("console");
                     // The secret read before the reload is used again. The text of the refusal
                     // shows that the request got as far as the kept answers, and that the answer
                     // itself is gone.
                     b.post("console", kPage, take(token, id, 0), into(taken));
                     EXPECT_EQ(taken.text, "!the answer is no longer kept");
                     // Joined to the piece sent before the reload this would be {"token":"x"}, a
                     // complete text. It is refused because the reload dropped the call that it
                     // continues.
                     b.post("console", kPage, piece(token, 2, 1, 2, "\"x\"}"), into(after));
                     EXPECT_EQ(json::parse(after.text)["ok"], false);
                 }).ok());
    // Just the "load" call reached the handler; none of the refused pieces, nor the call cut short
    // by the reload, did.
    EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace kelvara::host
