// The page bridge protocol and the main queue, without any window.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "host/bridge.hpp"
#include "host/main_queue.hpp"

namespace kelvara::host {
namespace {

using nlohmann::ordered_json;

// The JSON record inside "…runCallback(<handler>,<record>)".
ordered_json record_of(const std::string& script, std::uint64_t* handler = nullptr) {
    const std::string head = "window.__KVR_IPC__&&window.__KVR_IPC__.runCallback(";
    // EXPECT and not ASSERT, because ASSERT leaves the function without a value and this helper
    // must return one. After a mismatch the parsing below still runs.
    EXPECT_TRUE(script.starts_with(head));
    EXPECT_TRUE(script.ends_with(")"));
    // The search starts behind the head, where only the handler's digits come before the next
    // comma, so commas inside the record cannot be taken for the separator.
    auto comma = script.find(',', head.size());
    if (handler) *handler = std::stoull(script.substr(head.size(), comma - head.size()));
    // The record runs from behind the comma to just before the closing parenthesis: size - (comma
    // + 1) - 1 characters, hence the 2.
    return ordered_json::parse(script.substr(comma + 1, script.size() - comma - 2));
}

TEST(HostBridge, EnvelopeCarriesValueOrBareErrorText) {
    // "b" goes in before "a" and must come out first. A type that sorts its keys would give
    // {"a":2,"b":1}.
    EXPECT_EQ(envelope(Answer::success(ordered_json{{"b", 1}, {"a", 2}})), R"({"ok":true,"value":{"b":1,"a":2}})");
    // A null result keeps its "value" member instead of leaving it out.
    EXPECT_EQ(envelope(Answer::success(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(envelope(Answer::failure("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
    // Invalid UTF-8 from a file name or a device must not throw.
    auto text = envelope(Answer::failure(std::string("bad \xff byte")));
    // Declared outside the macro, which runs its statement in a block of its own, so that the
    // result can still be read below.
    ordered_json parsed;
    EXPECT_NO_THROW(parsed = ordered_json::parse(text));
    // The stray byte becomes U+FFFD, in UTF-8 the bytes EF BF BD, and the text around it stays.
    // The space behind the escape is needed: without it the "b" of "byte" would count as another
    // hex digit.
    EXPECT_EQ(parsed["error"], "bad \xef\xbf\xbd byte");
}

TEST(HostBridge, ParsesPageCalls) {
    struct Case {
        std::string text;
        bool ok;
        std::string cmd;
        ordered_json args;
    };
    // Absent and null arguments both become an empty object. Token and command must be there as
    // strings, and the call itself must be an object. The refused rows leave cmd and args blank,
    // as they are not compared.
    const std::vector<Case> cases{
        {R"({"token":"t","cmd":"ping","args":{"a":1}})", true, "ping", {{"a", 1}}},
        {R"({"token":"t","cmd":"ping"})", true, "ping", ordered_json::object()},
        {R"({"token":"t","cmd":"ping","args":null})", true, "ping", ordered_json::object()},
        {R"({"cmd":"ping","args":{}})", false, "", {}},
        {R"({"token":1,"cmd":"ping"})", false, "", {}},
        {R"({"token":"t","cmd":7})", false, "", {}},
        {R"(["ping"])", false, "", {}},
        {R"({"token":"t","cmd":"ping")", false, "", {}},
        {"", false, "", {}},
    };
    for (const auto& c : cases) {
        auto r = parse_page_call(c.text);
        // ASSERT, since the lines below read either the error or the value and must know which one
        // is there. A mismatch therefore ends the test, and later rows do not run.
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        if (!c.ok) {
            // Each kind of refusal gives the same text, whether the JSON is broken or a field is
            // missing or of the wrong type.
            EXPECT_EQ(r.error(), "invalid call");
            continue;
        }
        EXPECT_EQ(r.value().cmd, c.cmd);
        EXPECT_EQ(r.value().args, c.args) << c.text;
    }
}

TEST(HostBridge, ArgumentsKeepThePagesOrderUntilTheyReachACommand) {
    auto call = parse_page_call(
        R"({"token":"t","cmd":"c","args":{"z":[1,-2,3.5,true,null,{"b":"\u00e9","a":18446744073709551615}],"a":"s"}})");
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().args.dump(),
              R"({"z":[1,-2,3.5,true,null,{"b":"é","a":18446744073709551615}],"a":"s"})");
    // The move gives the arguments away, so the check of the page's order has to come before it.
    auto sorted = to_sorted_json(std::move(call.value().args));
    // Keys are sorted at each level, also in the object inside the array, while the array's
    // elements keep their places.
    EXPECT_EQ(sorted.dump(), R"({"a":"s","z":[1,-2,3.5,true,null,{"a":18446744073709551615,"b":"é"}]})");
    EXPECT_TRUE(sorted["z"][0].is_number_unsigned());
    // This also holds for unsigned numbers, so it shows only that -2 has not become a
    // floating-point value.
    EXPECT_TRUE(sorted["z"][1].is_number_integer());
}

// A repeated key inside an argument is marked for a command's decoder to
// refuse; a framework operation passes values on, so there the last one wins
// as in the page's own parser.
TEST(HostBridge, RepeatedKeysAreMarkedForCommandsOnly) {
    auto command = parse_page_call(R"({"token":"t","cmd":"show_verse","args":{"hit":{"label":"a","label":"b"}}})");
    ASSERT_TRUE(command.ok());
    // The marker stands in the place of the value, so neither "a" nor "b" reaches the decoder as
    // if it had been the only one.
    EXPECT_TRUE(is_repeated_key_marker(command.value().args["hit"]["label"]));
    auto emit = parse_page_call(
        R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"x","payload":{"a":1,"a":2,"b":{"c":1,"c":3}}}})");
    ASSERT_TRUE(emit.ok());
    // The rule reaches nested objects: "a" goes from 1 to 2 and, one level down, "c" from 1 to 3.
    EXPECT_EQ(emit.value().args.dump(), R"({"event":"x","payload":{"a":2,"b":{"c":3}}})");
}

// The same rules for objects large enough to look their keys up in a hash.
TEST(HostBridge, RepeatedKeysInLargeObjects) {
    std::string keys;
    // The text ends with a comma, so each use below has to append at least one more member to stay
    // valid JSON.
    for (int k = 0; k < 100; ++k) keys += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
    auto command = parse_page_call(R"({"token":"t","cmd":"show_verse","args":{"hit":{)" + keys +
                                   R"("k3":"again","end":1}}})");
    ASSERT_TRUE(command.ok());
    const auto& hit = command.value().args["hit"];
    // The text holds 102 members: k0 to k99, "k3" again and "end". The repeated key adds none,
    // which leaves 101.
    EXPECT_EQ(hit.size(), 101u);
    EXPECT_TRUE(is_repeated_key_marker(hit["k3"]));
    // A neighbour of the repeated key stays an ordinary value; the mark is not spread over the
    // object.
    EXPECT_FALSE(is_repeated_key_marker(hit["k4"]));
    EXPECT_EQ(hit.begin().key(), "k0");
    EXPECT_EQ(std::next(hit.begin(), 3).key(), "k3");  // the first place is kept
    EXPECT_EQ(std::prev(hit.end()).key(), "end");

    // In the arguments object itself the later value wins, in the first place.
    auto args = parse_page_call(R"({"token":"t","cmd":"c","args":{)" + keys + R"("k3":"again"}})");
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(args.value().args.size(), 100u);
    EXPECT_EQ(args.value().args["k3"], "again");
    EXPECT_EQ(std::next(args.value().args.begin(), 3).key(), "k3");

    auto emit = parse_page_call(R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"x","payload":{)" + keys +
                                R"("k3":"again"}}})");
    ASSERT_TRUE(emit.ok());
    EXPECT_EQ(emit.value().args["payload"]["k3"], "again");
    // The payload lies inside the arguments, yet it is treated like them here: "k3" is replaced
    // and not added, so 100 keys stay 100.
    EXPECT_EQ(emit.value().args["payload"].size(), 100u);
}

TEST(HostBridge, RecognisesOnlyOurOwnPages) {
    // Comparing only the start of the address would let several of these through: "localhost" may
    // go on as a longer host name, be the user part before an "@", or have a port behind it. The
    // scheme, the exact host and a path are all needed.
    const std::vector<std::pair<std::string, bool>> cases{
        {"kelvara://localhost/index.html", true},
        {"kelvara://localhost/output.html?identify=1&name=x", true},
        {"kelvara://localhost", false},
        {"kelvara://localhost.evil.example/index.html", false},
        {"kelvara://localhost@evil.example/index.html", false},
        {"kelvara://localhost:8080/index.html", false},
        {"kelvara://other/index.html", false},
        {"https://localhost/index.html", false},
        {"file:///tmp/dropped.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_page(uri), ok) << uri;
}

TEST(HostBridge, EventNames) {
    for (const char* good : {"slide", "transcript-partial", "kvr:test/a_b", "A9"}) EXPECT_TRUE(valid_event_name(good));
    // Event names end up in script text, so quotes, parentheses, blanks and line breaks are
    // refused, and so are the empty name and a letter outside ASCII.
    for (const char* bad : {"", "a b", "x'y", "x\"y", "a);alert(1", "é", "a\nb"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

TEST(HostBridge, DeliveryScriptCarriesHostileTextAsData) {
    // The text tries to end the string, the call and the script element, and holds U+2028, which
    // older JavaScript engines take for a line break. The "bad" value is the first byte of a
    // two-byte UTF-8 sequence without its second.
    const ordered_json payload{{"text", "\"); alert(1); (\"</script>\u2028'"},
                               {"bad", std::string("\xc3")},
                               {"n", 3}};
    std::uint64_t handler = 0;
    auto record = record_of(delivery_script(42, "transcript", 7, payload), &handler);
    EXPECT_EQ(handler, 42u);
    EXPECT_EQ(record["event"], "transcript");
    EXPECT_EQ(record["id"], 7);
    // The text comes back unchanged from parsing the record, so none of its quotes or brackets
    // ended the string early.
    EXPECT_EQ(record["payload"]["text"], payload["text"]);
    EXPECT_EQ(record["payload"]["n"], 3);
    // Key order of the record is fixed.
    std::vector<std::string> keys;
    // The record was parsed into an ordered type, so this walk sees the keys as the script wrote
    // them, not sorted.
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "id", "payload"}));
}

TEST(HostBridge, BridgeScriptQuotesLabelAndToken) {
    // The quote inside the label must come out escaped, or it would end the string literal in the
    // script.
    auto s = bridge_script("identify-1-\"0", "0123abcd");
    EXPECT_NE(s.find(R"(var label = "identify-1-\"0";)"), std::string::npos);
    EXPECT_NE(s.find(R"(var token = "0123abcd";)"), std::string::npos);
    // Only our own pages get the bridge.
    EXPECT_NE(s.find(R"(location.protocol + "//" + location.host !== "kelvara://localhost")"), std::string::npos);
    EXPECT_NE(s.find(R"(var assetBase = "";)"), std::string::npos);
    // No name in capitals between two @ signs may be left in the finished script.
    EXPECT_FALSE(std::regex_search(s, std::regex("@[A-Z]+@"))) << s;
}

TEST(HostBridge, TokensAreRandom) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto t = random_token();
        EXPECT_EQ(t.size(), 32u);
        seen.insert(t);
    }
    // A set drops duplicates, so one repeated token would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(HostBridge, RegistryKeepsListenersPerWindowInOrder) {
    EventRegistry r;
    auto a = r.listen("console", "slide", 5);
    auto b = r.listen("console", "slide", 9);
    // Same event and same handler number as the first listener, but another window: the handler
    // number alone does not identify a listener.
    auto c = r.listen("output", "slide", 5);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    auto t = r.targets("console", "slide");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].handler, 5u);
    EXPECT_EQ(t[1].handler, 9u);
    // Removing takes the window, the event and the id together. The two refused calls must leave
    // the listener in place, or the matching call after them would fail.
    EXPECT_FALSE(r.unlisten("output", "slide", a));  // another window's listener
    EXPECT_FALSE(r.unlisten("console", "level", a));  // another event
    EXPECT_TRUE(r.unlisten("console", "slide", a));
    EXPECT_FALSE(r.unlisten("console", "slide", a));
    r.drop_window("output");
    EXPECT_TRUE(r.targets("output", "slide").empty());
    // Of three listeners one was removed and one went with its window, so the second console
    // listener is left.
    EXPECT_EQ(r.size(), 1u);
}

TEST(HostMainQueue, KeepsEachThreadsOrderAndWakesOncePerBatch) {
    std::atomic<int> wakes{0};
    // Pushes come from several threads and may call this on any of them, so the counter is atomic.
    // The vector below needs no lock, as its tasks run only in the drain after the threads have
    // joined.
    MainQueue q([&] { ++wakes; });
    std::vector<std::pair<int, int>> ran;  // (thread, sequence)
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The thread number and the index are captured by value, because both variables are
            // gone when the task runs.
            for (int i = 0; i < kEach; ++i) q.push([&ran, t, i] { ran.emplace_back(t, i); });
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wakes.load(), 1);  // nobody drained in between
    q.drain();
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kEach));
    // Starts at -1 so that 0 is the first index expected of each thread. How the threads
    // interleave is left open; a gap or a swap within one thread fails.
    std::vector<int> last(kThreads, -1);
    for (auto [t, i] : ran) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
    // The drain has ended the batch, so the next push has to wake the main thread again.
    q.push([] {});
    EXPECT_EQ(wakes.load(), 2);
}

TEST(HostMainQueue, WorkPushedWhileDrainingRunsInTheNextDrain) {
    MainQueue q([] {});
    std::vector<int> ran;
    q.push([&] {
        ran.push_back(1);
        // Pushed from inside the running drain, behind a task that is already waiting. A drain
        // that went on until the queue was empty could be held for ever by tasks that keep
        // pushing.
        q.push([&] { ran.push_back(3); });
    });
    q.push([&] { ran.push_back(2); });
    q.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    q.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(HostMainQueue, ClosedQueueRefusesWork) {
    MainQueue q([] {});
    int ran = 0;
    q.push([&] { ++ran; });
    // Closing also discards what is already queued: the first task was accepted, yet the later
    // drain does not run it.
    q.close();
    EXPECT_FALSE(q.push([&] { ++ran; }));
    q.drain();
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace kelvara::host
