// The application core on the in-memory backend: windows from definitions,
// the setup order, page calls and their single answer, permissions, events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "host/bridge.hpp"
#include "host/fake/fake_backend.hpp"
#include "host/host.hpp"

namespace kelvara::host {
namespace {

using fake::FakeBackend;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Drives the application core through an in-memory backend. Tests register hooks on the builder
// first, then Harness::run starts the app and calls a body that plays the user and the pages with
// invoke, post, user_close and run_pending. Answers land in Reply objects through into(), and
// events are read back from the scripts recorded for a window. Work done on other threads becomes
// visible only after a run_pending turn. The context built here grants framework commands to two
// windows, and the refusal tests depend on what it leaves out.
AppContext test_context() {
    AppContext c;
    c.identifier = "com.kelvara.desktop";
    c.windows = {{"console", "index.html", "Kelvara · Console", 1280, 820, 900, 600},
                 {"output", "output.html", "Kelvara · Output", 1280, 720, 640, 360}};
    // A window created later under another label, such as "identify-1-0", stays outside this list,
    // so framework commands are refused there.
    c.grant.windows = {"console", "output"};
    // No "plugin:window|" command is listed, which is why those are refused even when the console
    // itself calls them.
    c.grant.commands = {std::string(kEventListen), std::string(kEventUnlisten), std::string(kEventEmit),
                        std::string(kEventEmitTo), std::string(kDialogOpen),    std::string(kDialogSave),
                        std::string(kDialogMessage), std::string(kDialogConfirm)};
    return c;
}

// What one call got back. The count tells a single answer from none or two, and the thread shows
// where the callback ran.
struct Reply {
    std::string text;
    int count = 0;
    std::thread::id thread;
    // Throws when the text is not JSON, and an empty text is not JSON, so a call that was never
    // answered fails loudly here.
    json parsed() const { return json::parse(text); }
};

// Builds the callback that stores an answer. It holds a reference, so the Reply must outlive the
// call and must not move in memory. A second answer would overwrite the text and raise the count
// to 2.
std::function<void(std::string)> into(Reply& r) {
    return [&r](std::string t) {
        r.text = std::move(t);
        ++r.count;
        r.thread = std::this_thread::get_id();
    };
}

// Runs an application on the fake backend; `body` plays the user and the pages.
struct Harness {
    FakeBackend backend;
    AppBuilder builder;
    App* app = nullptr;

    // Starts the app with the given context and returns the builder's result, so a failed start
    // shows up as an error in the caller.
    Result<int> run(std::function<void(FakeBackend&, App&)> body, AppContext context = test_context()) {
        // The loop hook below dereferences this pointer, so the ready hook has to fire before the
        // loop begins.
        builder.on_ready([this](App& a) { app = &a; });
        // The body is copied into the hook, but the harness is captured by pointer and has to stay
        // alive for the whole run.
        backend.on_loop = [this, body](FakeBackend& b) { body(b, *app); };
        return builder.run(backend, std::move(context));
    }
};

// The records delivered to a window's listeners, in order.
std::vector<ordered_json> deliveries(const FakeBackend& b, const std::string& label) {
    std::vector<ordered_json> out;
    const std::string head = "window.__KVR_IPC__&&window.__KVR_IPC__.runCallback(";
    // The window is dereferenced without a null check, so the label must belong to an open window.
    for (const auto& s : b.window(label)->scripts) {
        // Scripts run by other means, such as App::eval, share this list and are skipped.
        if (!s.starts_with(head)) continue;
        // The record starts after the first comma and ends before the closing parenthesis. For a
        // tail of "(11,{...})", the substring begins at the brace, and the length of size - comma
        // - 2 drops only the last character.
        auto comma = s.find(',', head.size());
        // Parsed as ordered_json so that a test can compare the key order of a dumped record.
        out.push_back(ordered_json::parse(s.substr(comma + 1, s.size() - comma - 2)));
    }
    return out;
}

// Registers a listener as a page would and returns its id. The same id appears as "id" in each
// record delivered to that listener, and unlistening takes it as "eventId".
std::uint64_t listen(FakeBackend& b, const std::string& label, const std::string& event, int handler) {
    Reply r;
    b.invoke(label, std::string(kEventListen), {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}},
             into(r));
    // A small call is answered within invoke itself, so no loop turn is needed before this check.
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.parsed()["ok"].get<bool>()) << r.text;
    return r.parsed()["value"].get<std::uint64_t>();
}

TEST(HostApp, CreatesConfiguredWindowsThenRunsSetupBeforeAnyCall) {
    Harness h;
    std::vector<std::string> order;
    h.builder.setup([&](App&) -> Status {
        // Counting windows inside setup proves that both already exist when setup runs.
        order.push_back("setup with " + std::to_string(h.backend.labels().size()) + " windows");
        return ok_status();
    });
    h.builder.on_command([&](App&, CommandCall& call) {
        order.push_back("command " + call.name);
        call.respond(Answer::success(nullptr));
        // Returning true claims the command; false would leave it to be answered as not found.
        return true;
    });
    auto r = h.run([&](FakeBackend& b, App&) {
        Reply reply;
        b.invoke("console", "ping", {}, into(reply));
    });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_THAT(order, ElementsAre("setup with 2 windows", "command ping"));
    const auto* console = h.backend.window("console");
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->def.title, "Kelvara · Console");
    EXPECT_EQ(console->def.min_width, 900);
    EXPECT_EQ(console->uri, "kelvara://localhost/index.html");
    // The window's script carries its token, which is how the page comes to know the value its
    // calls must present.
    EXPECT_NE(console->bridge.script.find(console->bridge.token), std::string::npos);
    // Tokens differ per window, so one page cannot make calls in another window's name.
    EXPECT_NE(console->bridge.token, h.backend.window("output")->bridge.token);
}

// Three stages of starting fail in turn, each on a fresh harness. Backend start has its own
// lead-in, while window creation and the setup hook share "Failed to setup app: ".
TEST(HostApp, StartFailuresCarryTheirLeadIn) {
    {
        Harness h;
        h.backend.fail_init = "cannot open display";
        auto r = h.run([](FakeBackend&, App&) {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "error occurred while running the application: cannot open display");
    }
    {
        Harness h;
        h.backend.fail_window = "output";
        // Windows are created before setup, so a window that fails must keep the hook from running
        // at all.
        bool setup_ran = false;
        h.builder.setup([&](App&) -> Status {
            setup_ran = true;
            return ok_status();
        });
        auto r = h.run([](FakeBackend&, App&) {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Failed to setup app: cannot create window output");
        EXPECT_FALSE(setup_ran);
    }
    {
        Harness h;
        h.builder.setup([](App&) -> Status { return Err{"no"}; });
        auto r = h.run([](FakeBackend&, App&) {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Failed to setup app: no");
    }
}

// Shared state is looked up by its C++ type, so a second object of the same type is refused and
// the first one stays in place.
TEST(HostApp, StateIsRegisteredOncePerType) {
    struct Counter {
        int n = 0;
    };
    Harness h;
    ASSERT_TRUE(h.builder.manage(std::make_shared<Counter>(Counter{4})).ok());
    // This second Counter holds 0. Reading 4 in setup later shows that the refused object did not
    // replace the first.
    auto again = h.builder.manage(std::make_shared<Counter>());
    ASSERT_FALSE(again.ok());
    // A pattern is used because Counter is local to the test, so its readable name also carries
    // the enclosing function.
    EXPECT_THAT(again.error(), ::testing::MatchesRegex("state for type '.*Counter' is already being managed"));
    // This is the demangled spelling from GNU libstdc++; another standard library would name the
    // type differently.
    EXPECT_EQ(AppBuilder::type_name(typeid(std::string)),
              "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >");
    int seen = 0;
    h.builder.setup([&](App& app) -> Status {
        seen = app.state<Counter>()->n;
        return ok_status();
    });
    ASSERT_TRUE(h.run([](FakeBackend&, App&) {}).ok());
    EXPECT_EQ(seen, 4);
}

// Names are compared exactly: "echo" reaches the handler's answer, while "Echo" makes it return
// false and the core answers that the command was not found.
TEST(HostApp, CommandRoundTripAndUnknownNames) {
    Harness h;
    h.builder.on_command([](App&, CommandCall& call) {
        if (call.name != "echo") return false;
        // std::get throws if the arguments hold another alternative of the variant, so this
        // handler relies on the call carrying JSON.
        auto args = std::get<json>(call.args);
        // ordered_json keeps "window" before "args", which the exact text comparison below needs.
        call.respond(Answer::success(ordered_json{{"window", call.window}, {"args", args}}));
        return true;
    });
    Reply ok, missing;
    ASSERT_TRUE(h.run([&](FakeBackend& b, App&) {
                     b.invoke("output", "echo", {{"x", 1}}, into(ok));
                     b.invoke("console", "Echo", {}, into(missing));
                 }).ok());
    EXPECT_EQ(ok.text, R"({"ok":true,"value":{"window":"output","args":{"x":1}}})");
    EXPECT_EQ(missing.text, R"({"ok":false,"error":"Command Echo not found"})");
}

TEST(HostApp, AnswersFromWorkerThreadsArriveOnTheMainThreadExactlyOnce) {
    Harness h;
    std::thread worker;
    // The worker answers once the call has returned and its loop turn is
    // over, as a slow command does; answering sooner would be delivered by
    // that turn already.
    std::promise<void> returned;
    h.builder.on_command([&](App&, CommandCall& call) {
        // The call is claimed but its responder is neither used nor kept, so the core has to
        // supply the error answer itself.
        if (call.name == "drop") return true;  // never answers
        // The responder is copied into the thread because the call object is only borrowed for the
        // length of the handler. A promise gives out its future once, so a second slow call in
        // this test would throw.
        worker = std::thread([respond = call.respond, go = returned.get_future()] {
            go.wait();
            respond(Answer::success(1));
            // The second answer must be ignored: the page gets the value 1 and the count stays at
            // 1.
            respond(Answer::success(2));
        });
        return true;
    });
    Reply late, dropped;
    auto main_id = std::this_thread::get_id();
    ASSERT_TRUE(h.run([&](FakeBackend& b, App&) {
                     b.invoke("console", "slow", {}, into(late));
                     // The order of these steps matters. The worker is released only after invoke
                     // has returned, and joined so that both answers are already given when the
                     // count is checked. They are still waiting for a loop turn, so the count is 0
                     // until run_pending.
                     returned.set_value();
                     worker.join();
                     EXPECT_EQ(late.count, 0);  // not answered off the main thread
                     b.run_pending();
                     b.invoke("console", "drop", {}, into(dropped));
                 }).ok());
    EXPECT_EQ(late.count, 1);
    // The answer was given on the worker, yet the callback must run on the thread that drives the
    // loop.
    EXPECT_EQ(late.thread, main_id);
    EXPECT_EQ(late.text, R"({"ok":true,"value":1})");
    EXPECT_EQ(dropped.count, 1);
    EXPECT_EQ(dropped.text, R"({"ok":false,"error":"the command ended without an answer"})");
}

// A call needs both the application's own origin and the token of the very window it comes from.
// Each of the four posts breaks one of these conditions.
TEST(HostApp, RefusesCallsThatAreNotFromOurOwnPages) {
    Harness h;
    int handled = 0;
    h.builder.on_command([&](App&, CommandCall& call) {
        ++handled;
        call.respond(Answer::success(nullptr));
        return true;
    });
    // Sized up front because the callbacks keep references to the elements; growing the vector
    // would leave them dangling.
    std::vector<Reply> replies(4);
    ASSERT_TRUE(h.run([&](FakeBackend& b, App&) {
                     const auto& token = b.window("console")->bridge.token;
                     // Correct for the console window, so posts that reuse it can fail only
                     // because of their origin or their window.
                     auto good = json{{"token", token}, {"cmd", "x"}, {"args", json::object()}}.dump();
                     // A page of another origin with a stolen secret.
                     b.post("console", "https://evil.example/", good, into(replies[0]));
                     // A file dropped onto the window.
                     b.post("console", "file:///tmp/x.html", good, into(replies[1]));
                     // Our own origin, but a frame that does not know the secret.
                     b.post("console", "kelvara://localhost/index.html",
                            json{{"token", "0000"}, {"cmd", "x"}}.dump(), into(replies[2]));
                     // Another window's secret.
                     b.post("output", "kelvara://localhost/output.html", good, into(replies[3]));
                 }).ok());
    // Refusal happens before dispatch, so the command handler never sees these calls.
    EXPECT_EQ(handled, 0);
    for (const auto& r : replies) {
        // The answer is the same for a wrong origin and a wrong token, so it does not reveal which
        // check failed.
        EXPECT_EQ(r.text, R"({"ok":false,"error":"calls are accepted only from the application's own pages"})");
    }
}

// Framework commands pass only if both the window and the command are granted. The table has a
// granted pair, an ungranted window and an ungranted command, and the end shows that application
// commands are not bound by this grant.
TEST(HostApp, FrameworkOperationsFollowTheGrant) {
    struct Case {
        std::string window;
        std::string cmd;
        json args;
        bool allowed;
    };
    const json listen_args{{"event", "slide"}, {"target", {{"kind", "Any"}}}, {"handler", 1}};
    const std::vector<Case> cases{
        {"console", std::string(kEventListen), listen_args, true},
        {"output", std::string(kEventEmit), {{"event", "output-ready"}}, true},
        {"console", std::string(kDialogConfirm), {{"message", "Delete?"}}, true},
        {"console", std::string(kDialogOpen), {{"options", {{"title", "Pick"}}}}, true},
        {"identify-1-0", std::string(kEventListen), listen_args, false},
        {"identify-1-0", std::string(kDialogMessage), {{"message", "hi"}}, false},
        {"console", "plugin:window|close", json::object(), false},
        {"output", "plugin:window|set_position", json::object(), false},
    };
    Harness h;
    auto dialogs = std::make_unique<fake::ScriptedDialogs>();
    // The answer is set before the dialogs are moved into the builder, because the local pointer
    // is empty afterwards.
    dialogs->confirm_answer = true;
    h.builder.dialogs(std::move(dialogs));
    bool app_command_from_identify = false;
    h.builder.on_command([&](App&, CommandCall& call) {
        // Overwritten on each handler call, so the final value describes the last application
        // command, which is identify_close.
        app_command_from_identify = call.window == "identify-1-0" && call.name == "identify_close";
        call.respond(Answer::success(nullptr));
        return true;
    });
    ASSERT_TRUE(h.run([&](FakeBackend& b, App& app) {
                     // The window is made at run time and is not in the grant. A failed ASSERT
                     // here leaves only the body, not the whole test, as it returns from the
                     // lambda.
                     ASSERT_TRUE(app.create_window({"identify-1-0", "output.html?identify=1&name=X", "", 300, 200}).ok());
                     for (const auto& c : cases) {
                         Reply r;
                         b.invoke(c.window, c.cmd, c.args, into(r));
                         ASSERT_EQ(r.count, 1) << c.window << " " << c.cmd;
                         EXPECT_EQ(r.parsed()["ok"].get<bool>(), c.allowed) << c.window << " " << c.cmd << r.text;
                         if (!c.allowed) {
                             // The refusal names both the command and the window, for example
                             // "plugin:window|close not allowed on window console".
                             EXPECT_EQ(r.parsed()["error"], c.cmd + " not allowed on window " + c.window);
                         }
                     }
                     Reply confirm;
                     b.invoke("console", std::string(kDialogConfirm), {{"message", "Sure?"}}, into(confirm));
                     // The scripted confirm answer comes back to the page as a plain JSON boolean.
                     EXPECT_EQ(confirm.text, R"({"ok":true,"value":true})");
                     Reply app_cmd;
                     b.invoke("identify-1-0", "identify_close", json::object(), into(app_cmd));
                     // The same window that was refused framework commands may still call the
                     // application's own.
                     EXPECT_EQ(app_cmd.text, R"({"ok":true,"value":null})");
                 }).ok());
    EXPECT_TRUE(app_command_from_identify);
}

TEST(HostApp, EventsReachEveryListeningWindowInOrderSenderIncluded) {
    Harness h;
    ASSERT_TRUE(h.run([&](FakeBackend& b, App& app) {
                     auto c1 = listen(b, "console", "slide", 11);
                     auto o1 = listen(b, "output", "slide", 21);
                     // A listener for another event in the same window. If "slide" woke it too,
                     // the output would hold more than two records.
                     listen(b, "output", "level", 22);
                     Reply emitted;
                     // Written as a page writes it: the payload keeps its key order.
                     b.post("console", "kelvara://localhost/index.html",
                            R"({"token":")" + b.window("console")->bridge.token +
                                R"(","cmd":"plugin:event|emit","args":{"event":"slide",)"
                                R"("payload":{"title":"John 3:16","body":"For God"}}})",
                            into(emitted));
                     // The emitting page gets a null answer, separate from the event it also
                     // receives as a listener.
                     EXPECT_EQ(emitted.text, R"({"ok":true,"value":null})");
                     // Sent from native code after the page's event, so it must be the second
                     // record in both windows.
                     app.emit("slide", ordered_json{{"kind", "logo"}});
                     b.run_pending();

                     auto console = deliveries(b, "console");
                     auto output = deliveries(b, "output");
                     ASSERT_EQ(console.size(), 2u);
                     ASSERT_EQ(output.size(), 2u);
                     // The whole text is compared to pin the key order. Plain json sorts its keys
                     // and would put "body" before "title".
                     EXPECT_EQ(console[0].dump(),
                               R"({"event":"slide","id":)" + std::to_string(c1) +
                                   R"(,"payload":{"title":"John 3:16","body":"For God"}})");
                     EXPECT_EQ(output[0]["id"], o1);
                     EXPECT_EQ(output[1]["payload"], ordered_json({{"kind", "logo"}}));

                     // Unlisten, and a page that reloads, stop deliveries.
                     Reply un;
                     b.invoke("console", std::string(kEventUnlisten), {{"event", "slide"}, {"eventId", c1}}, into(un));
                     EXPECT_EQ(un.text, R"({"ok":true,"value":null})");
                     // The output had two records and ends with none, so a reload must clear the
                     // recorded scripts as well as the listeners.
                     b.reload("output");
                     app.emit("slide", nullptr);
                     b.run_pending();
                     // Still the two earlier records: the event sent after unlisten added nothing.
                     EXPECT_EQ(deliveries(b, "console").size(), 2u);
                     EXPECT_TRUE(deliveries(b, "output").empty());
                 }).ok());
}

// A command that broadcasts and then answers: the calling page must see the
// event before the answer, whether the answer comes from the main thread or
// from a worker (the console sets the slide it is shown, then the one it got).
TEST(HostApp, EventsEmittedByACommandArriveBeforeItsAnswer) {
    Harness h;
    std::vector<std::thread> workers;
    h.builder.on_command([&](App& app, CommandCall& call) {
        app.emit("slide", ordered_json{{"kind", "logo"}});
        if (call.name == "from_main") {
            call.respond(Answer::success(nullptr));
        } else {
            // The worker takes a copy of the responder because the call does not outlive the
            // handler. It emits before it responds, and that order must survive the hop to the
            // main thread.
            workers.emplace_back([&app, respond = call.respond]() mutable {
                app.emit("slide", ordered_json{{"kind", "blank"}});
                respond(Answer::success(nullptr));
            });
        }
        return true;
    });
    ASSERT_TRUE(h.run([&](FakeBackend& b, App&) {
                     listen(b, "console", "slide", 11);
                     for (const std::string name : {"from_main", "from_worker"}) {
                         std::size_t seen_at_answer = 0;
                         int answers = 0;
                         // Records pile up across both rounds, so each round counts only what was
                         // added after this point.
                         const std::size_t before = deliveries(b, "console").size();
                         b.invoke("console", name, json::object(), [&](std::string) {
                             // Counted inside the callback to capture what the page had received
                             // at the very moment of the answer; counting later would hide a late
                             // event.
                             seen_at_answer = deliveries(b, "console").size() - before;
                             ++answers;
                         });
                         // The worker may need several turns. The limit of 100 turns makes a lost
                         // answer fail the test instead of hanging it.
                         for (int i = 0; i < 100 && answers == 0; ++i) b.run_pending(std::chrono::milliseconds(20));
                         ASSERT_EQ(answers, 1) << name;
                         // From the main thread only "logo" comes first, giving 1; the worker adds
                         // "blank" before it answers, giving 2.
                         EXPECT_EQ(seen_at_answer, name == "from_main" ? 1u : 2u) << name;
                     }
                 }).ok());
    for (auto& t : workers) t.join();
}

TEST(HostApp, EmitToReachesOneWindowAndBadEventNamesAreRefused) {
    Harness h;
    ASSERT_TRUE(h.run([&](FakeBackend& b, App&) {
                     listen(b, "console", "video-sync", 1);
                     listen(b, "output", "video-sync", 2);
                     Reply to, bad;
                     // The console listens for the same event and is also the sender, yet only the
                     // named target may receive it.
                     b.invoke("console", std::string(kEventEmitTo),
                              {{"target", {{"kind", "WebviewWindow"}, {"label", "output"}}},
                               {"event", "video-sync"},
                               {"payload", 1.5}},
                              into(to));
                     // The name contains a quote and parentheses, which have meaning inside a
                     // script. It is refused as invalid arguments, before any delivery.
                     b.invoke("console", std::string(kEventEmit), {{"event", "x');alert(1);('"}}, into(bad));
                     b.run_pending();
                     EXPECT_EQ(to.text, R"({"ok":true,"value":null})");
                     EXPECT_EQ(bad.text, R"({"ok":false,"error":"invalid args for command plugin:event|emit"})");
                     EXPECT_TRUE(deliveries(b, "console").empty());
                     EXPECT_EQ(deliveries(b, "output").size(), 1u);
                 }).ok());
}

// Events from one thread must arrive in the order they were emitted, while events of different
// threads may interleave freely.
TEST(HostApp, NativeEmitsFromManyThreadsKeepEachSourcesOrder) {
    Harness h;
    ASSERT_TRUE(h.run([&](FakeBackend& b, App& app) {
                     listen(b, "console", "tick", 1);
                     constexpr int kThreads = 3, kEach = 200;
                     std::vector<std::thread> threads;
                     for (int t = 0; t < kThreads; ++t) {
                         // The thread number is captured by value, since the loop variable changes
                         // while the threads run.
                         threads.emplace_back([&app, t] {
                             for (int i = 0; i < kEach; ++i) app.emit("tick", ordered_json{{"t", t}, {"i", i}});
                         });
                     }
                     // Joining first means that all 600 events, 3 threads times 200, have been
                     // emitted before the loop delivers them.
                     for (auto& th : threads) th.join();
                     b.run_pending();
                     auto got = deliveries(b, "console");
                     ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
                     // Starting at -1 makes 0 the first number expected from each thread.
                     std::vector<int> last(kThreads, -1);
                     for (const auto& d : got) {
                         int t = d["payload"]["t"], i = d["payload"]["i"];
                         // Needing exactly the next number catches a lost, repeated or swapped
                         // event within one thread's sequence.
                         EXPECT_EQ(i, last[t] + 1);
                         last[t] = i;
                     }
                 }).ok());
}

TEST(HostApp, WindowOperationsFromWorkersRunOnTheMainThread) {
    Harness h;
    ASSERT_TRUE(h.run([&](FakeBackend& b, App& app) {
                     // Starts as an error, so the later success can come only from the eval call
                     // having returned.
                     Status st = Err{"not run"};
                     std::vector<std::string> labels;
                     std::atomic<bool> done{false};
                     // The worker's calls need the main thread to do the work, so the main thread
                     // keeps turning the loop until the flag is set and joins only afterwards.
                     std::thread worker([&] {
                         st = app.eval("output", "window.dispatchEvent(new Event('kvr-play'))");
                         labels = app.window_labels();
                         done = true;
                     });
                     while (!done) b.run_pending(std::chrono::milliseconds(50));
                     worker.join();
                     // The status and the labels are plain variables; reading them is sound
                     // because the join has already ended the thread that wrote them.
                     EXPECT_TRUE(st.ok());
                     EXPECT_THAT(labels, ElementsAre("console", "output"));
                     EXPECT_THAT(b.window("output")->scripts, ElementsAre("window.dispatchEvent(new Event('kvr-play'))"));
                     // An unknown label gives an error result, here with the call made on the main
                     // thread.
                     EXPECT_FALSE(app.eval("nowhere", "1").ok());
                 }).ok());
}

// A multi-megabyte call and a multi-megabyte answer cost the main thread
// what a small one costs: their texts are read and written on another
// thread, and the calls still reach the handler in the order they were made.
TEST(HostApp, LargeCallsAreReadAndAnsweredOffTheMainThreadInOrder) {
    Harness h;
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::size_t, std::thread::id>> steps;  // step, bytes, thread
    // The observer is called from the main thread and from others, so the step list needs the
    // lock.
    h.builder.observe_call_text([&](std::string_view step, std::size_t bytes) {
        std::lock_guard lock(mutex);
        steps.emplace_back(std::string(step), bytes, std::this_thread::get_id());
    });
    // 3 << 20 is 3,145,728 bytes, the size used below to tell large texts from small ones.
    const std::string big(3 << 20, 'x');
    std::vector<std::string> handled;
    h.builder.on_command([&](App&, CommandCall& call) {
        handled.push_back(call.name);
        const auto& args = std::get<json>(call.args);
        if (call.name == "save") {
            EXPECT_EQ(args.at("json").get_ref<const std::string&>().size(), big.size());
            call.respond(Answer::success(nullptr));
        } else if (call.name == "load") {
            call.respond(Answer::success(big));
        } else {
            call.respond(Answer::success(args.at("n")));
        }
        return true;
    });
    Reply save, load, small;
    std::string load_value;
    const auto main_id = std::this_thread::get_id();
    ASSERT_TRUE(h.run([&](FakeBackend& b, App&) {
                     b.invoke("console", "save", {{"json", big}}, into(save));
                     // A small call sent right behind a large one. It must wait its turn, although
                     // its own text could be read at once.
                     b.invoke("console", "ping", {{"n", 7}}, into(small));
                     b.invoke("console", "load", json::object(), into(load));
                     // Gives up after 500 turns, so a missing answer fails the checks below
                     // instead of hanging.
                     for (int i = 0; i < 500 && (save.count + small.count + load.count) < 3; ++i) {
                         b.run_pending(std::chrono::milliseconds(20));
                     }
                     // The page takes the large answer in pieces.
                     auto note = json::parse(load.text);
                     // Instead of the value, the large answer delivers a short note with an id and
                     // a number of pieces.
                     ASSERT_TRUE(note.contains("pieces")) << load.text.substr(0, 200);
                     // A piece is asked for with "~token take id index", where the index runs from
                     // 0 to count - 1. This is plain text, not a JSON call.
                     const std::string take = "~" + b.window("console")->bridge.token + " take " +
                                              std::to_string(note["pieces"]["id"].get<std::uint64_t>()) + " ";
                     std::string joined;
                     for (std::size_t i = 0; i < note["pieces"]["count"].get<std::size_t>(); ++i) {
                         Reply part;
                         b.post("console", "kelvara://localhost/index.html", take + std::to_string(i), into(part));
                         // A leading plus marks a delivered piece; the rest is raw answer text and
                         // may break off in the middle of the JSON.
                         ASSERT_EQ(part.text.substr(0, 1), "+");
                         joined += part.text.substr(1);
                     }
                     // Only the joined text is valid JSON, and it has the usual shape with the
                     // value under "value".
                     load_value = json::parse(joined)["value"].get<std::string>();
                 }).ok());
    EXPECT_THAT(handled, ElementsAre("save", "ping", "load"));
    EXPECT_EQ(save.text, R"({"ok":true,"value":null})");
    EXPECT_EQ(small.text, R"({"ok":true,"value":7})");
    ASSERT_EQ(load.count, 1);
    EXPECT_EQ(load_value, big);
    EXPECT_EQ(load.thread, main_id);  // delivered on the main thread all the same
    std::lock_guard lock(mutex);
    int large_reads = 0, large_writes = 0;
    for (const auto& [step, bytes, thread] : steps) {
        // Small calls, small answers and the note may be handled on the main thread, so only texts
        // at least as long as the big string are checked.
        if (bytes < big.size()) continue;
        EXPECT_NE(thread, main_id) << step << " of " << bytes << " bytes on the main thread";
        (step == "read" ? large_reads : large_writes) += 1;
    }
    // One large read is the save call and one large write is the load answer. More would mean a
    // text was processed twice.
    EXPECT_EQ(large_reads, 1);
    EXPECT_EQ(large_writes, 1);
}

// Closing goes through a close request and then destruction, whether the user or the program
// starts it. The loop is asked to quit only once no window is left.
TEST(HostApp, LoopEndsWhenTheLastWindowCloses) {
    Harness h;
    std::vector<std::string> seen;
    h.builder.on_window_event([&](App& app, const WindowEvent& e) {
        seen.push_back(e.label + (e.kind == WindowEventKind::CloseRequested ? " close" : " destroyed"));
        // Emitting while a window is being destroyed must still reach the windows that remain.
        if (e.kind == WindowEventKind::Destroyed && e.label == "output") app.emit("projector-closed", nullptr);
    });
    ASSERT_TRUE(h.run([&](FakeBackend& b, App& app) {
                     listen(b, "console", "projector-closed", 3);
                     b.user_close("output");
                     b.run_pending();
                     // The console is still open, so closing the output alone must not end the
                     // loop.
                     EXPECT_FALSE(b.quit_requested());
                     EXPECT_EQ(deliveries(b, "console").size(), 1u);
                     EXPECT_THAT(app.window_labels(), ElementsAre("console"));
                     ASSERT_TRUE(app.close_window("console").ok());
                     EXPECT_TRUE(b.quit_requested());
                 }).ok());
    EXPECT_THAT(seen, ElementsAre("output close", "output destroyed", "console close", "console destroyed"));
}

}  // namespace
}  // namespace kelvara::host
