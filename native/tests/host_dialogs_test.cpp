// The native dialogs as the pages reach them: "plugin:dialog|…" through the
// bridge to the dialog provider, and its answer back to the page, exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/bridge.hpp"
#include "host/fake/fake_backend.hpp"
#include "host/host.hpp"

namespace kelvara::host {
namespace {

using fake::FakeBackend;
using nlohmann::json;
using nlohmann::ordered_json;

AppContext dialog_context() {
    AppContext c;
    c.identifier = "com.kelvara.desktop";
    c.windows = {{"console", "index.html", "Kelvara · Console", 1280, 820, 900, 600},
                 {"output", "output.html", "Kelvara · Output", 1280, 720, 640, 360}};
    // The grant names windows and commands separately. Both windows above are in it, so a window
    // created later under another label is refused even for a granted command.
    c.grant.windows = {"console", "output"};
    c.grant.commands = {std::string(kDialogOpen), std::string(kDialogSave), std::string(kDialogMessage),
                        std::string(kDialogConfirm)};
    return c;
}

// Keeps every request; the test answers them when and how it likes.
class HeldDialogs : public DialogProvider {
public:
    struct Request {
        std::string op;
        std::string window;
        std::string detail;  // the options' JSON or the text
        std::function<void(Answer)> done;
    };
    // The vector belongs to the test. The provider itself is handed over to the builder, so this
    // pointer is how the test still sees the requests, and the vector must live as long as calls
    // can arrive.
    std::vector<Request>* requests;

    explicit HeldDialogs(std::vector<Request>* into) : requests(into) {}
    void open(std::string_view w, const json& o, std::function<void(Answer)> d) override {
        // The window's name is copied, because a string_view may point to text that is gone once
        // the call returns. Nothing is answered here: the callback is moved into the request and
        // waits for the test.
        requests->push_back({"open", std::string(w), o.dump(), std::move(d)});
    }
    void save(std::string_view w, const json& o, std::function<void(Answer)> d) override {
        requests->push_back({"save", std::string(w), o.dump(), std::move(d)});
    }
    void message(std::string_view w, std::string_view t, std::function<void(Answer)> d) override {
        requests->push_back({"message", std::string(w), std::string(t), std::move(d)});
    }
    void confirm(std::string_view w, std::string_view t, std::function<void(Answer)> d) override {
        requests->push_back({"confirm", std::string(w), std::string(t), std::move(d)});
    }
};

// Collects what the page would receive, with the thread each reply came on. Both vectors grow
// together, so one index fits both.
struct Replies {
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
    std::function<void(std::string)> sink() {
        // The sink keeps a pointer to this object, which therefore must neither move nor go away
        // while a reply may still come.
        return [this](std::string t) {
            texts.push_back(std::move(t));
            threads.push_back(std::this_thread::get_id());
        };
    }
};

TEST(HostDialogs, AnswersReachThePageOnceAndOnTheMainThread) {
    // How the provider treats its callback: calls it once, calls it twice, calls it from another
    // thread, or destroys it uncalled.
    enum class How { Once, Twice, FromWorker, Dropped };
    struct Case {
        const char* what;
        std::string cmd;
        json args;
        std::string op;
        std::string detail;  // what the provider was given
        Answer answer;
        How how;
        std::string reply;  // the one envelope the page receives
    };
    // The library reads a braced list as an object only if each element is a pair that starts with
    // a string. So {"mp4", "mov"} stays an array, while the name and extensions pairs become an
    // object.
    const json filters = json::array({{{"name", "Video"}, {"extensions", {"mp4", "mov"}}}});
    // The options reach the provider as sorted JSON, so the expected detail has its keys in
    // alphabetical order: title, multiple, filters in the call become filters, multiple, title.
    // Missing options arrive as an empty object.
    const std::vector<Case> cases{
        {"open several", std::string(kDialogOpen),
         {{"options", {{"title", "Add media"}, {"multiple", true}, {"filters", filters}}}}, "open",
         R"({"filters":[{"extensions":["mp4","mov"],"name":"Video"}],"multiple":true,"title":"Add media"})",
         Answer::success(ordered_json::array({"/a.mp4", "/b b.mov"})), How::Once,
         R"({"ok":true,"value":["/a.mp4","/b b.mov"]})"},
        {"open cancelled", std::string(kDialogOpen), {{"options", {{"title", "Open"}}}}, "open", R"({"title":"Open"})",
         Answer::success(nullptr), How::Once, R"({"ok":true,"value":null})"},
        {"open without options", std::string(kDialogOpen), json::object(), "open", "{}",
         Answer::success("/x"), How::Once, R"({"ok":true,"value":"/x"})"},
        {"save", std::string(kDialogSave),
         {{"options", {{"title", "Export"}, {"defaultPath", "service.kvs"}, {"filters", filters}}}}, "save",
         R"({"defaultPath":"service.kvs","filters":[{"extensions":["mp4","mov"],"name":"Video"}],"title":"Export"})",
         Answer::success("/home/u/service.kvs"), How::Once, R"({"ok":true,"value":"/home/u/service.kvs"})"},
        {"confirm yes", std::string(kDialogConfirm), {{"message", "Delete this song?"}}, "confirm",
         "Delete this song?", Answer::success(true), How::Once, R"({"ok":true,"value":true})"},
        {"confirm no", std::string(kDialogConfirm), {{"message", "Delete?"}}, "confirm", "Delete?",
         Answer::success(false), How::Once, R"({"ok":true,"value":false})"},
        {"message", std::string(kDialogMessage), {{"message", "Saved."}}, "message", "Saved.",
         Answer::success(nullptr), How::Once, R"({"ok":true,"value":null})"},
        {"a second answer is dropped", std::string(kDialogConfirm), {{"message", "Sure?"}}, "confirm", "Sure?",
         Answer::success(true), How::Twice, R"({"ok":true,"value":true})"},
        {"answered from another thread", std::string(kDialogSave), {{"options", {{"title", "S"}}}}, "save",
         R"({"title":"S"})", Answer::success("/s"), How::FromWorker, R"({"ok":true,"value":"/s"})"},
        {"a provider that never answers", std::string(kDialogConfirm), {{"message", "Lost?"}}, "confirm", "Lost?",
         Answer::success(true), How::Dropped,
         R"({"ok":false,"error":"the command ended without an answer"})"},
    };
    // Backend, builder and lists are new for each case, so requests[0] and texts[0] belong to this
    // case alone.
    for (const auto& c : cases) {
        FakeBackend backend;
        AppBuilder builder;
        std::vector<HeldDialogs::Request> requests;
        builder.dialogs(std::make_unique<HeldDialogs>(&requests));
        Replies replies;
        std::thread::id main_thread;
        // Runs inside builder.run() below, so the locals captured by reference are still alive.
        backend.on_loop = [&](FakeBackend& b) {
            main_thread = std::this_thread::get_id();
            b.invoke("console", c.cmd, c.args, replies.sink());
            // Nothing is answered before the dialog is.
            EXPECT_TRUE(replies.texts.empty()) << c.what;
            // ASSERT leaves only this lambda, but it keeps the lines below from reading a request
            // that is not there. The checks after the run still take place.
            ASSERT_EQ(requests.size(), 1u) << c.what;
            EXPECT_EQ(requests[0].op, c.op) << c.what;
            EXPECT_EQ(requests[0].window, "console") << c.what;
            EXPECT_EQ(requests[0].detail, c.detail) << c.what;
            // Moved out and not copied, so that the request keeps no second callback and clearing
            // this one really destroys it.
            auto done = std::move(requests[0].done);
            switch (c.how) {
                case How::Once: done(c.answer); break;
                case How::Twice:
                    done(c.answer);
                    // Differs from the first answer on purpose: if the second one won, the reply
                    // would say false where true is expected.
                    done(Answer::success(false));
                    break;
                // Joined at once, so the answer has been given before the pending work runs, and
                // the references the thread uses stay valid.
                case How::FromWorker: std::thread([&] { done(c.answer); }).join(); break;
                // Destroying the callback without a call must still produce a reply, an error in
                // place of the case's unused answer; otherwise the page would wait for ever.
                case How::Dropped: done = nullptr; break;
            }
            // Runs what the answer has queued for the main thread, so that the reply is there when
            // the checks after the run look for it.
            b.run_pending();
        };
        ASSERT_TRUE(builder.run(backend, dialog_context()).ok()) << c.what;
        ASSERT_EQ(replies.texts.size(), 1u) << c.what;
        EXPECT_EQ(replies.texts[0], c.reply) << c.what;
        // For the worker case this shows that the answer was carried over to the main thread and
        // not delivered where it was given.
        EXPECT_EQ(replies.threads[0], main_thread) << c.what;
    }
}

TEST(HostDialogs, WindowsOutsideTheGrantNeverReachTheProvider) {
    FakeBackend backend;
    AppBuilder builder;
    std::vector<HeldDialogs::Request> requests;
    builder.dialogs(std::make_unique<HeldDialogs>(&requests));
    Replies replies;
    // The loop has nothing to do here, since the calls are made as soon as the app is ready.
    backend.on_loop = [&](FakeBackend&) {};
    ASSERT_TRUE(builder
                    .on_ready([&](App& app) {
                        // This label is not among the granted windows, although the window shows
                        // the same page as the granted "output".
                        ASSERT_TRUE(app.create_window({"identify-1-0", "output.html?identify=1&name=A", "Display",
                                                       420, 300})
                                        .ok());
                        // All four commands are in the grant, so only the window can be the reason
                        // for a refusal. They share one set of arguments, though opening and
                        // saving take options.
                        for (auto cmd : {kDialogOpen, kDialogSave, kDialogMessage, kDialogConfirm}) {
                            backend.invoke("identify-1-0", std::string(cmd), {{"message", "x"}}, replies.sink());
                        }
                    })
                    .run(backend, dialog_context())
                    .ok());
    EXPECT_TRUE(requests.empty());
    ASSERT_EQ(replies.texts.size(), 4u);
    // Replies come in the order of the calls, so the fourth belongs to confirm. The text names
    // both the command and the window.
    EXPECT_EQ(replies.texts[3],
              R"({"ok":false,"error":"plugin:dialog|confirm not allowed on window identify-1-0"})");
}

TEST(HostDialogs, WithoutAProviderTheCallFailsOnce) {
    FakeBackend backend;  // the in-memory backend has no dialogs of its own
    AppBuilder builder;
    Replies replies;
    backend.on_loop = [&](FakeBackend& b) {
        // Window and command are both granted, so the call passes that check and fails only for
        // want of a provider: the error is "not found" and not "not allowed".
        b.invoke("console", std::string(kDialogConfirm), {{"message", "?"}}, replies.sink());
    };
    ASSERT_TRUE(builder.run(backend, dialog_context()).ok());
    // Exactly one reply: a missing provider neither leaves the page waiting nor answers it twice.
    ASSERT_EQ(replies.texts.size(), 1u);
    EXPECT_EQ(replies.texts[0], R"({"ok":false,"error":"Command plugin:dialog|confirm not found"})");
}

}  // namespace
}  // namespace kelvara::host
