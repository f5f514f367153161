/*
 * Runs the library and service commands through the command table and the dispatcher, with real
 * files in a temporary data folder. Dispatching only hands a call over; its answer reaches the
 * test's thread when the host's queue is run. Tests either wait for one answer at a time or send
 * many calls together and then check the order of the answers. The ordered mode of the rows is
 * what makes such a run of saves end with the last document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "lib/service/service_commands.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace kelvara {
namespace {

using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempDir;

class ServiceCommands : public ::testing::Test {
protected:
    ServiceCommands()
        : xdg_("XDG_DATA_HOME", (tmp_.path() / "xdg").string()),
          runtime_(TaskRuntime::Options{1, 4, std::chrono::milliseconds(200)}),
          dispatcher_(table_, runtime_) {
        service::register_service_commands(table_);
    }

    // Hands the call to the dispatcher as the host does; the answer comes
    // later, through the main thread's queue (the test's thread).
    void send(const std::string& name, json args, std::vector<Answer>& answers) {
        // The callback keeps a reference to answers, so the vector must live until each call sent
        // with it is answered.
        CommandCall c{name, std::move(args), "console", [&answers](Answer a) { answers.push_back(std::move(a)); }};
        EXPECT_TRUE(dispatcher_.dispatch_command(AppHandle{host_, host_.states, nullptr}, c));
    }

    Answer call(const std::string& name, json args) {
        std::vector<Answer> answers;
        send(name, std::move(args), answers);
        // File work leaves the main thread at once: nothing is answered yet.
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(host_.run_until([&] { return !answers.empty(); }));
        // Runs whatever is still queued, so that a second answer to the same call would show up in
        // the count below.
        host_.run_pending();
        EXPECT_EQ(answers.size(), 1u);
        // The expectations above do not stop the test, so an answer that never came becomes a
        // failure here instead of a read from an empty vector.
        return answers.empty() ? Answer::failure("no answer") : answers.front();
    }

    fs::path data() const { return tmp_.path() / "xdg" / "com.kelvara.desktop"; }

    TempDir tmp_;
    ScopedEnv xdg_;
    testing::TestHost host_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

// Pins each row's mode, answer type and parameters, in order. The table size is compared first, so
// a command added without an entry here fails the test.
TEST_F(ServiceCommands, RowsMatchTheCommandTable) {
    struct Want {
        std::string name;
        std::string answer;
        std::vector<std::pair<ArgKind, std::string>> params;
    };
    const std::vector<Want> want = {
        {"load_library", "string", {{ArgKind::App, ""}}},
        {"save_library", "null", {{ArgKind::App, ""}, {ArgKind::Text, "json"}}},
        {"export_service",
         "null",
         {{ArgKind::App, ""},
          {ArgKind::Text, "path"},
          {ArgKind::Text, "manifest"},
          {ArgKind::TextList, "media"},
          {ArgKind::Flag, "bundle"}}},
        {"import_service", "string", {{ArgKind::App, ""}, {ArgKind::Text, "path"}}},
    };
    ASSERT_EQ(table_.size(), want.size());
    for (const auto& w : want) {
        // Adds the command's name to a failure inside the loop, where the line alone would not
        // tell which row it was.
        SCOPED_TRACE(w.name);
        const CommandRow* row = table_.find(w.name);
        ASSERT_NE(row, nullptr);
        // The ordered worker: off the main thread, and no save runs out of order.
        EXPECT_EQ(row->mode, RunMode::Ordered);
        EXPECT_TRUE(row->may_fail);
        EXPECT_EQ(row->answer, w.answer);
        ASSERT_EQ(row->params.size(), w.params.size());
        for (std::size_t i = 0; i < w.params.size(); ++i) {
            EXPECT_EQ(row->params[i].kind, w.params[i].first);
            EXPECT_EQ(row->params[i].key, w.params[i].second);
        }
    }
}

TEST_F(ServiceCommands, AStreamOfSavesEndsWithTheLastDocument) {
    // With no library saved yet, loading succeeds instead of failing.
    Answer first = call("load_library", json::object());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value, "");
    // Fifty saves and a load called back to back, as a page typing fast
    // does: each applies after the one called before it, and every call is
    // answered once, in call order.
    std::vector<Answer> answers;
    for (int i = 0; i < 50; ++i) send("save_library", {{"json", "{\"version\":1,\"n\":" + std::to_string(i) + "}"}}, answers);
    send("load_library", json::object(), answers);
    // Fifty saves and one load make 51 answers. The queue is then run once more, so a call
    // answered twice would push the count past 51.
    ASSERT_TRUE(host_.run_until([&] { return answers.size() >= 51; }));
    host_.run_pending();
    ASSERT_EQ(answers.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(answers[i].ok) << answers[i].error;
        EXPECT_TRUE(answers[i].value.is_null());
    }
    const Answer& last = answers.back();
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.value, "{\"version\":1,\"n\":49}");
    // The backup is one save behind: the library holds n 49, and the document it replaced had n
    // 48.
    EXPECT_EQ(read_bytes(data() / "library.bak.json"), "{\"version\":1,\"n\":48}");
}

TEST_F(ServiceCommands, ErrorsAreAnsweredAsText) {
    const Answer bad = call("save_library", {{"json", "{"}});
    ASSERT_FALSE(bad.ok);
    // Only the start of the message is compared, leaving the detail after it free to change.
    EXPECT_EQ(bad.error.rfind("not JSON: ", 0), 0u) << bad.error;

    // The number 3 in a list of texts spoils the whole call. The arguments are refused before the
    // export starts, so no target file appears.
    const Answer args = call("export_service", {{"path", (tmp_.path() / "s.kvrbundle").string()},
                                                {"manifest", "{}"},
                                                {"media", json::array({"backgrounds/a.jpg", 3})},
                                                {"bundle", true}});
    ASSERT_FALSE(args.ok);
    EXPECT_EQ(args.error.rfind("invalid args `media` for command `export_service`: ", 0), 0u) << args.error;
    EXPECT_FALSE(fs::exists(tmp_.path() / "s.kvrbundle"));
}

TEST_F(ServiceCommands, ExportThenImportThroughTheTable) {
    const std::string target = (tmp_.path() / "s.kvrbundle").string();
    const Answer ex =
        call("export_service", {{"path", target}, {"manifest", "{\"format\":\"kelvara-service\"}"},
                                {"media", json::array()}, {"bundle", true}});
    ASSERT_TRUE(ex.ok) << ex.error;
    EXPECT_TRUE(ex.value.is_null());
    const Answer im = call("import_service", {{"path", target}});
    ASSERT_TRUE(im.ok) << im.error;
    // The manifest must come back as exactly the text that was exported, as a string and not as a
    // parsed object.
    EXPECT_EQ(im.value, "{\"format\":\"kelvara-service\"}");
}

}  // namespace
}  // namespace kelvara
