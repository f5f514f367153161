// The projector window and slide delivery: the slide commands through the
// command table, and the window commands and events on the in-memory host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/bridge.hpp"
#include "host/fake/fake_backend.hpp"
#include "lib/dispatcher.hpp"
#include "lib/projector/projector.hpp"
#include "lib/task_runtime.hpp"
#include "shell_test_host.hpp"

namespace kelvara::projector {
namespace {

using host::fake::FakeBackend;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Slides

struct SlideBench {
    // Keeps the emitted events and owns the states handed to the command context; the logging host
    // below passes its calls on to it.
    testing::TestHost host;
    TaskRuntime runtime{TaskRuntime::Options{2, 8, std::chrono::milliseconds(100)}};
    CommandTable table;
    // One shared list for both kinds of entry, because two separate lists could not show whether
    // the emit came before the record.
    std::vector<std::string> order;  // "emit …" and "record …", as they happen
    std::vector<Slide> recorded;

    // Records into the shared order through a host that logs its emits.
    struct LoggingHost : HostServices {
        // Points back to the enclosing bench and is set in its constructor. The recording callback
        // holds the bench's address as well, so a bench has to stay where it was built.
        SlideBench* bench;
        void post_to_main(std::function<void()> fn) override { bench->host.post_to_main(std::move(fn)); }
        void emit(std::string_view event, ordered_json payload) override {
            // The payload is written to the log before it is moved into the real host; the other
            // way round the log would show a moved-from value.
            bench->order.push_back("emit " + std::string(event) + " " + payload.dump());
            bench->host.emit(event, std::move(payload));
        }
    } logging;

    // Registers the projector commands with a recorder that notes the kind in the shared order and
    // keeps the whole slide for comparison.
    SlideBench() {
        logging.bench = this;
        register_projector_commands(table, [this](const Slide& s) {
            order.push_back("record " + s.kind);
            recorded.push_back(s);
        });
    }

    // Invokes a command straight from the table, without bridge or dispatcher, as if the console
    // window had called it. The name must be registered, since the row is used right after the
    // check. EXPECT is used because the fatal macros do not compile in a function that returns a
    // value.
    Answer call(const std::string& name, const json& args) {
        CommandContext ctx(logging, runtime, host.states, "console");
        const CommandRow* row = table.find(name);
        EXPECT_NE(row, nullptr) << name;
        return row->invoke(CallArgs{args}, ctx);
    }
};

TEST(ProjectorSlides, BuildBroadcastRecordThenAnswerTheSameSlide) {
    const json ref = {{"book", 43}, {"chapter", 3}, {"verse", 16}, {"end_verse", nullptr}};
    struct Case {
        const char* what;
        const char* command;
        json args;
        Slide want;
    };
    // For a verse the label becomes the title, the text the body and the translation the sub line.
    // The reference does not reach the slide, so null, absent and filled references give the same
    // kind of result. Texts are passed on as they are, with leading space, markup and line break.
    const std::vector<Case> cases{
        {"logo with empty texts", "show_slide", {{"kind", "logo"}, {"title", ""}, {"body", ""}, {"sub", ""}},
         {"logo", "", "", ""}},
        {"unknown kind passes unchanged", "show_slide",
         {{"kind", "image"}, {"title", " T <b>"}, {"body", "a\nb"}, {"sub", "s"}}, {"image", " T <b>", "a\nb", "s"}},
        {"verse object", "show_verse",
         {{"hit", {{"label", "John 3:16"}, {"text", "For God"}, {"reference", ref}, {"translation", "KJV"}}}},
         {"verse", "John 3:16", "For God", "KJV"}},
        {"verse with null reference and extra keys", "show_verse",
         {{"hit", {{"label", "L"}, {"text", "T"}, {"reference", nullptr}, {"translation", "X"}, {"id", 7}}}},
         {"verse", "L", "T", "X"}},
        {"verse without reference", "show_verse", {{"hit", {{"label", "L"}, {"text", "T"}, {"translation", "X"}}}},
         {"verse", "L", "T", "X"}},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps the order list and the recorded slides from carrying
        // over.
        SlideBench b;
        Answer a = b.call(c.command, c.args);
        ASSERT_TRUE(a.ok) << c.what << ": " << a.error;
        const std::string want_json = ordered_json(c.want).dump();
        // Byte-exact: the fixed key order in both the event and the answer.
        EXPECT_EQ(a.value.dump(), want_json) << c.what;
        // The list must match in full: one emit followed by one record, with nothing before,
        // between or after.
        EXPECT_THAT(b.order, ElementsAre("emit slide " + want_json, "record " + c.want.kind)) << c.what;
        ASSERT_EQ(b.recorded.size(), 1u);
        EXPECT_EQ(b.recorded[0], c.want) << c.what;
    }
}

TEST(ProjectorSlides, AMalformedCallSendsAndRecordsNothing) {
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // A missing argument is reported with the command and key, a wrong type with at least the
    // argument's name. The reference is checked although the slide does not use it: chapter -1,
    // 1.5 and even 1.0 are refused, because a whole number written as a float is not accepted as
    // an integer.
    const std::vector<Case> cases{
        {"show_slide", {{"kind", "text"}, {"title", "a"}, {"body", "b"}},
         "invalid args `sub` for command `show_slide`: command show_slide missing required key sub"},
        {"show_slide", {{"kind", "text"}, {"title", nullptr}, {"body", "b"}, {"sub", ""}},
         "invalid args `title` for command `show_slide`"},
        {"show_verse", json::object(), "invalid args `hit` for command `show_verse`: command show_verse missing required key hit"},
        {"show_verse", {{"hit", {{"label", "L"}, {"text", "T"}}}},
         "invalid args `hit` for command `show_verse`: missing field `translation`"},
        {"show_verse", {{"hit", json::array({"L", "T", "X"})}}, "invalid args `hit` for command `show_verse`"},
        {"show_verse", {{"hit", {{"label", 5}, {"text", "T"}, {"translation", "X"}}}},
         "invalid args `hit` for command `show_verse`"},
        {"show_verse",
         {{"hit", {{"label", "L"}, {"text", "T"}, {"translation", "X"}, {"reference", {{"book", 1}, {"chapter", -1}}}}}},
         "invalid args `hit` for command `show_verse`"},
        {"show_verse",
         {{"hit", {{"label", "L"}, {"text", "T"}, {"translation", "X"}, {"reference", {{"book", 1}, {"chapter", 1.5}}}}}},
         "invalid args `hit` for command `show_verse`"},
        {"show_verse",
         {{"hit", {{"label", "L"}, {"text", "T"}, {"translation", "X"}, {"reference", {{"book", 1}, {"chapter", 1.0}}}}}},
         "invalid args `hit` for command `show_verse`"},
    };
    for (const auto& c : cases) {
        SlideBench b;
        Answer a = b.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.args.dump();
        // Compares by substring, so rows that stop after the command name accept whatever detail
        // follows.
        EXPECT_THAT(a.error, HasSubstr(c.error)) << c.args.dump();
        // Emits and records share this list, so an empty list rules out both at once.
        EXPECT_TRUE(b.order.empty()) << c.args.dump();
    }
}

// Declared ahead because the next test uses it; the definition stands with the window tests
// further down.
host::AppContext two_windows();

// As a page sends it: the message text through the bridge, the dispatcher and
// the command table, with the console listening for "slide".
TEST(ProjectorSlides, HitFormsAndRepeatedKeysThroughThePage) {
    struct Case {
        const char* what;
        // Kept as text because a parsed JSON object holds a key once, which would hide the
        // repeated keys before the command saw them.
        const char* hit;     // the JSON text of `hit`, as written in the message
        const char* answer;  // the reply envelope
    };
    const char* slide = R"({"kind":"verse","title":"John 3:16","body":"For God","sub":"KJV"})";
    // The successful rows point into this string through c_str, so it has to outlive the table and
    // stay unchanged.
    const std::string ok = std::string(R"({"ok":true,"value":)") + slide + "}";
    // A hit may be an object or an array in the order label, text, reference, translation, and the
    // reference may be an array too. A repeated key is an error when the command reads it, as with
    // label or chapter, but a repeated id is ignored. An array of three is refused by its length,
    // before any element could be taken for another.
    const std::vector<Case> cases{
        {"object", R"({"label":"John 3:16","text":"For God","reference":{"book":43,"chapter":3},"translation":"KJV"})",
         ok.c_str()},
        {"array", R"(["John 3:16","For God",[43,3,16,null],"KJV"])", ok.c_str()},
        {"repeated key nobody reads", R"({"label":"John 3:16","text":"For God","translation":"KJV","id":1,"id":2})",
         ok.c_str()},
        {"repeated label",
         R"({"label":"John 3:16","label":"John 3:17","text":"For God","translation":"KJV"})",
         R"({"ok":false,"error":"invalid args `hit` for command `show_verse`: duplicate field `label`"})"},
        {"repeated chapter inside the reference",
         R"({"label":"L","text":"T","reference":{"book":1,"chapter":2,"chapter":3},"translation":"X"})",
         R"({"ok":false,"error":"invalid args `hit` for command `show_verse`: duplicate field `chapter`"})"},
        {"three elements", R"(["L","T",null])",
         R"({"ok":false,"error":"invalid args `hit` for command `show_verse`: invalid length 3, expected struct VerseHit with 4 elements"})"},
        {"whole chapter written as 1.0", R"(["L","T",[1,1.0,null,null],"X"])",
         R"({"ok":false,"error":"invalid args `hit` for command `show_verse`: field `reference.chapter`: invalid type: floating point `1.0`, expected u32"})"},
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        host::AppBuilder builder;
        CommandTable table;
        std::vector<Slide> recorded;
        register_projector_commands(table, [&](const Slide& s) { recorded.push_back(s); });
        TaskRuntime runtime{TaskRuntime::Options{1, 8, std::chrono::milliseconds(100)}};
        Dispatcher dispatcher(table, runtime);
        // Connects the page's call to the dispatcher, which finds the command in the table. The
        // table, runtime and dispatcher are captured or held by reference and are declared in this
        // scope so that they last through the run.
        builder.on_command([&](host::App& app, CommandCall& call) {
            return dispatcher.dispatch_command({app, app.states(), &app}, call);
        });
        std::vector<std::string> replies;
        backend.on_loop = [&](FakeBackend& b) {
            // The listener must be in place before the call is posted, or the slide event would
            // have nobody to reach and the count below would be zero.
            b.invoke("console", std::string(host::kEventListen),
                     {{"event", "slide"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}, [](std::string) {});
            // The message carries the token of the console's bridge, which can be read once the
            // window exists, so the text is built inside the loop. It is joined as a string to
            // keep the hit exactly as the case spells it.
            const std::string text = R"({"token":")" + b.window("console")->bridge.token +
                                     R"(","cmd":"show_verse","args":{"hit":)" + c.hit + "}}";
            b.post("console", "kelvara://localhost/index.html", text,
                   [&](std::string r) { replies.push_back(std::move(r)); });
            // Serves the work still queued before the loop ends, since the replies and scripts are
            // counted after the run.
            b.run_pending();
        };
        ASSERT_TRUE(builder.run(backend, two_windows()).ok()) << c.what;
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0], c.answer) << c.what;
        // Events reach a page as scripts run in its window. Those that do not carry the slide
        // event are skipped, and the payload of those that do must have the same bytes as the
        // answer's value.
        int delivered = 0;
        for (const auto& script : backend.window("console")->scripts) {
            if (script.find(R"("event":"slide")") == std::string::npos) continue;
            ++delivered;
            EXPECT_NE(script.find(std::string(R"("payload":)") + slide), std::string::npos) << c.what << script;
        }
        // The expected counts follow from the reply: a successful envelope means one delivery and
        // one record, an error means none of either.
        const bool good = std::string_view(c.answer).starts_with(R"({"ok":true)");
        // Nothing is sent or recorded for a call that fails.
        EXPECT_EQ(delivered, good ? 1 : 0) << c.what;
        EXPECT_EQ(recorded.size(), good ? 1u : 0u) << c.what;
    }
}

// An identical slide is not filtered out: two equal calls give two records and two events.
TEST(ProjectorSlides, TheSameSlideTwiceIsRecordedTwice) {
    SlideBench b;
    const json args = {{"kind", "blank"}, {"title", ""}, {"body", ""}, {"sub", ""}};
    ASSERT_TRUE(b.call("show_slide", args).ok);
    ASSERT_TRUE(b.call("show_slide", args).ok);
    EXPECT_EQ(b.recorded.size(), 2u);
    EXPECT_EQ(b.host.events().size(), 2u);
}

// ---------------------------------------------------------------------------
// The projector window on the in-memory host

host::AppContext two_windows() {
    host::AppContext c;
    c.identifier = "com.kelvara.desktop";
    c.windows = {{"console", "index.html", "Kelvara \xc2\xb7 Console", 1280, 820, 900, 600}, projector_window_def()};
    // Both windows may use the bridge, but the command list names just listen and unlisten. The
    // slide command is not in it and is answered by the handler given to the builder in the page
    // test.
    c.grant.windows = {"console", "output"};
    c.grant.commands = {std::string(host::kEventListen), std::string(host::kEventUnlisten)};
    return c;
}

// How many times "projector-closed" reached the console's listener.
int closed_events(const FakeBackend& b) {
    // Both texts must be in the same script: the callback call and the event name. A script that
    // merely mentions the event is not a delivery and is not counted. The console window must
    // exist.
    int n = 0;
    for (const auto& s : b.window("console")->scripts) {
        if (s.find("runCallback(") != std::string::npos && s.find("projector-closed") != std::string::npos) ++n;
    }
    return n;
}

class ProjectorWindow : public ::testing::Test {
protected:
    // The filled flag is shared by the whole process, so it is cleared before and after a test and
    // no result depends on the order of the tests.
    void SetUp() override { projector_filled().store(false); }
    void TearDown() override { projector_filled().store(false); }

    FakeBackend backend;
    host::AppBuilder builder;
    host::App* app = nullptr;

    // Starts the two windows with the projector's event handler installed, subscribes the console
    // to the closing event and then runs the body. Subscribing first matters because closed_events
    // counts deliveries to that listener.
    void run(std::function<void(FakeBackend&, host::App&)> body, host::AppContext context = two_windows()) {
        builder.on_window_event(window_event_handler);
        builder.on_ready([this](host::App& a) { app = &a; });
        backend.on_loop = [this, body](FakeBackend& b) {
            // The console listens for every event, as its page does.
            int replies = 0;
            b.invoke("console", std::string(host::kEventListen),
                     {{"event", "projector-closed"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                     [&](std::string) { ++replies; });
            // Checked without serving the loop in between: the listen call has been answered by
            // the time invoke returns, so the body can rely on the subscription.
            EXPECT_EQ(replies, 1);
            body(b, *app);
            // Lets work the body left in the queue run while the application still exists.
            b.run_pending();
        };
        auto r = builder.run(backend, std::move(context));
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

TEST_F(ProjectorWindow, ClosingLeavesFullScreenOnceAndReportsOnce) {
    struct Case {
        const char* what;
        bool filled;
        std::function<void(FakeBackend&, host::App&)> close;
        std::vector<std::string> ops;
    };
    // A command logs its own close, whereas the close button is the user's act and logs none, so
    // there just the handler's step out of full screen appears. The windowed button case therefore
    // expects an empty log.
    const std::vector<Case> cases{
        {"command on a filled projector", true, [](FakeBackend&, host::App& a) { projector_close(a); },
         {"fullscreen output off", "close output"}},
        {"command on a windowed projector", false, [](FakeBackend&, host::App& a) { projector_close(a); },
         {"close output"}},
        {"close button on a filled projector", true, [](FakeBackend& b, host::App&) { b.user_close("output"); },
         {"fullscreen output off"}},
        {"close button on a windowed projector", false, [](FakeBackend& b, host::App&) { b.user_close("output"); },
         {}},
    };
    for (const auto& c : cases) {
        // Each case needs an application of its own, because closing the projector ends what can
        // be tested on it. The fixture's backend and builder stay unused; its reset of the flag
        // still applies.
        FakeBackend fresh;
        host::AppBuilder local;
        local.on_window_event(window_event_handler);
        host::App* a = nullptr;
        local.on_ready([&](host::App& x) { a = &x; });
        fresh.on_loop = [&](FakeBackend& b) {
            b.invoke("console", std::string(host::kEventListen),
                     {{"event", "projector-closed"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                     [](std::string) {});
            // Sets the flag without filling the window. The flag alone decides whether closing
            // first leaves full screen, which is why the windowed rows have no such step.
            projector_filled().store(c.filled);
            c.close(b, *a);
            // Serves the queue before the checks, so that the window's end and the event to the
            // console have been handled.
            b.run_pending();
            EXPECT_FALSE(b.window("output")) << c.what;
            EXPECT_EQ(b.ops(), c.ops) << c.what;
            EXPECT_FALSE(projector_filled().load()) << c.what;
            EXPECT_EQ(closed_events(b), 1) << c.what;
        };
        ASSERT_TRUE(local.run(fresh, two_windows()).ok());
    }
}

TEST_F(ProjectorWindow, OtherWindowsNeverTouchTheFlagOrReport) {
    run([](FakeBackend& b, host::App& a) {
        // The label begins with "identify-", which is how this window differs from the projector
        // for both the closing command and the event handler.
        ASSERT_TRUE(a.create_window({"identify-1-0", "output.html?identify=1&name=A", "", 300, 200}).ok());
        // Set to true so that a handler reacting to the wrong window would show up as a cleared
        // flag.
        projector_filled().store(true);
        identify_close(a);
        b.run_pending();
        EXPECT_FALSE(b.window("identify-1-0"));
        EXPECT_TRUE(projector_filled().load());
        EXPECT_EQ(closed_events(b), 0);
        EXPECT_TRUE(b.window("output"));
        EXPECT_TRUE(b.ops() == std::vector<std::string>{"close identify-1-0"});
    });
}

TEST_F(ProjectorWindow, CloseWithoutProjectorDoesNothing) {
    run([](FakeBackend& b, host::App& a) {
        projector_close(a);
        b.run_pending();
        // The first close must have been reported before the second is tried; otherwise the equal
        // count at the end would prove nothing.
        ASSERT_EQ(closed_events(b), 1);
        projector_close(a);
        b.run_pending();
        EXPECT_EQ(closed_events(b), 1);
        // One logged close for two calls: the second finds no projector and does not reach the
        // backend.
        EXPECT_THAT(b.ops(), ElementsAre("close output"));
    });
}

TEST_F(ProjectorWindow, PlayNeedsTheProjectorAndRaisesTheEvent) {
    run([](FakeBackend& b, host::App& a) {
        ASSERT_TRUE(projector_play(a).ok());
        // Play works by running a fixed script in the projector's page, so the last script of that
        // window is the one to compare.
        EXPECT_EQ(b.window("output")->scripts.back(), kPlayScript);
        projector_close(a);
        // The loop is not served after the close, so play must see at once that the projector is
        // gone and answer with an error.
        auto st = projector_play(a);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "no projector");
    });
}

TEST_F(ProjectorWindow, ShowAndReopenRecreateOrReloadFromAWorkerThread) {
    run([](FakeBackend& b, host::App& a) {
        // From a task, as the dispatcher runs them, while this loop serves them.
        auto from_task = [&](Status (*fn)(host::App&)) {
            // Written by the task's thread and read here after the join, so it needs no lock of
            // its own.
            Status result = ok_status();
            std::atomic<bool> done{false};  // set on the task's thread, read by this loop
            std::thread t([&] {
                result = fn(a);
                done = true;
            });
            while (!done) b.run_pending(std::chrono::milliseconds(20));
            // Joining comes after the serving loop. Joining first would block this thread while
            // the task may be waiting for work that this loop has to do.
            t.join();
            return result;
        };
        // Open: reopen reloads once and brings it to the front; show only brings it.
        ASSERT_TRUE(from_task(projector_reopen).ok());
        auto reloads = [&] {
            int n = 0;
            // Counts by comparing whole scripts, so other scripts run in the projector do not
            // matter.
            for (const auto& s : b.window("output")->scripts) n += s == kReloadScript ? 1 : 0;
            return n;
        };
        EXPECT_EQ(reloads(), 1);
        ASSERT_TRUE(from_task(projector_show).ok());
        EXPECT_EQ(reloads(), 1);
        // Two entries for two calls: both bring the window forward, and the reload is not a logged
        // operation.
        EXPECT_THAT(b.ops(), ElementsAre("present output", "present output"));

        // Closed: both create the fixed window and bring it forward, no reload.
        for (auto fn : {projector_show, projector_reopen}) {
            // Closes the window left by the previous step; on the second pass that is the one
            // projector_show has just created.
            projector_close(a);
            b.run_pending();
            ASSERT_FALSE(b.window("output"));
            ASSERT_TRUE(from_task(fn).ok());
            // Looked up again because this is a new window, not the one that was open before.
            const auto* w = b.window("output");
            ASSERT_TRUE(w);
            EXPECT_EQ(w->def.title, "Kelvara \xc2\xb7 Output");
            EXPECT_EQ(w->def.url, "output.html");
            EXPECT_EQ(std::tie(w->def.width, w->def.height, w->def.min_width, w->def.min_height),
                      std::make_tuple(1280, 720, 640, 360));
            EXPECT_TRUE(w->presented);
            // The script list belongs to the window, so the reload counted earlier went with the
            // old one. A new window loads its page anyway and needs no reload.
            EXPECT_EQ(reloads(), 0);
        }
    });
}

TEST_F(ProjectorWindow, ACreationFailureIsTheCommandsError) {
    run([](FakeBackend& b, host::App& a) {
        projector_close(a);
        b.run_pending();
        // Makes the backend refuse the window with this label. It is set after the close has been
        // served, so the show below has to create the window and meets the failure.
        b.fail_window = "output";
        auto st = projector_show(a);
        ASSERT_FALSE(st.ok());
        EXPECT_FALSE(st.error().empty());
        // After the failure no half-made projector may remain under the label.
        EXPECT_FALSE(b.window("output"));
    });
}

}  // namespace
}  // namespace kelvara::projector
