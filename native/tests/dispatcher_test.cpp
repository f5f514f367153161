/*
 * Drives command dispatch end to end against a table of small recording bodies, checking argument
 * decoding, the shape of answers, and which thread runs a body and delivers its answer. A call
 * passes from the fixture's dispatch() through the dispatcher to a table row; main rows answer
 * before dispatch returns, while task and ordered rows run in the runtime and answer when the test
 * pumps the host's main queue. Bodies share a mutex-guarded call log and a one-shot gate that
 * holds chosen jobs until the test releases it. After finish_all_jobs() the runtime is gone, so a
 * test may still read results but must not dispatch again.
 */
#include "lib/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "lib/log.hpp"
#include "lib/media/media_folders.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using namespace args;

// State handed to the lookup_live body by reference. The row finds it under the name "LiveLookup",
// so the constructor has to register it under exactly that name.
struct LiveStub {
    int uses = 0;
};
// Empty because start_listening only needs its state parameter to resolve; the body never reads
// it.
struct ListenStub {};

// Rows shaped as in the command table, with bodies that record what they got.
class DispatcherTest : public ::testing::Test {
protected:
    // Rows are added in the body, after dispatcher_ has been built from a table that is still
    // empty. A row added here needs a body that touches only members declared before runtime_,
    // because jobs may still be running while the fixture is torn down.
    DispatcherTest()
        : runtime_(std::in_place, TaskRuntime::Options{2, 64, std::chrono::milliseconds(200)}),
          dispatcher_(table_, *runtime_) {
        table_.add({"lookup", RunMode::Main, "VerseHit[]"}, params(text("input"), opt_text("translation")),
                   [this](std::string input, std::optional<std::string> translation) {
                       // The quotes keep an empty string apart from an absent value: "" is
                       // recorded as translation="" while a missing key or null is recorded as
                       // translation=none.
                       record("lookup input=" + input + " translation=" + (translation ? "\"" + *translation + "\"" : "none"));
                       return ordered_json::array();
                   });
        table_.add({"verse_at", RunMode::Main, "VerseHit | null"},
                   params(count("book"), count("chapter"), count("verse"), opt_text("translation")),
                   [this](std::uint64_t b, std::uint64_t c, std::uint64_t v, std::optional<std::string>) {
                       // Recording the three numbers shows that they arrive in parameter order.
                       // The empty optional returned next is what the answer test expects to see
                       // as JSON null.
                       record("verse_at " + std::to_string(b) + ":" + std::to_string(c) + ":" + std::to_string(v));
                       return std::optional<ordered_json>();
                   });
        table_.add({"verse_range", RunMode::Main, "VerseHit[]"},
                   params(count("book"), count("chapter"), count("from"), count("to"), opt_text("translation")),
                   [this](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::optional<std::string>) {
                       record("verse_range");
                       return ordered_json::array();
                   });
        table_.add({"lookup_live", RunMode::Main, "VerseHit[]"},
                   params(state<LiveStub>("LiveLookup"), text("input"), opt_text("translation"), flag("commit")),
                   [this](LiveStub& live, std::string input, std::optional<std::string>, bool commit) {
                       ++live.uses;
                       record("lookup_live " + input + (commit ? " commit" : ""));
                       return ordered_json::array();
                   });
        // The window name is recorded so that a test can see the calling window reach the body
        // through the context. The keys are camel case, and a call that says session_name leaves
        // the session absent.
        table_.add({"start_listening", RunMode::Main, "string", kMayFail},
                   params(app(), state<ListenStub>("ListenState"), opt_text("device"), text("model"),
                          opt_text("sessionName"), opt_text("continueSession")),
                   [this](CommandContext& ctx, ListenStub&, std::optional<std::string>, std::string model,
                          std::optional<std::string> session, std::optional<std::string>) -> Result<std::string> {
                       record("start_listening window=" + ctx.window() + " model=" + model +
                              " session=" + session.value_or("none"));
                       return std::string("session-1");
                   });
        table_.add({"set_llm_settings", RunMode::Main, "null", kMayFail},
                   params(app(), flag("enabled"), text("protocol"), text("baseUrl"), text("model"), opt_text("apiKey")),
                   [this](CommandContext&, bool, std::string protocol, std::string, std::string,
                          std::optional<std::string> key) -> Status {
                       record("set_llm_settings key=" + (key ? "\"" + *key + "\"" : std::string("none")));
                       // This failure comes from the body, after decoding has succeeded, so the
                       // call is recorded even though the answer is an error. Decoding failures
                       // leave no record.
                       if (protocol != "openai") return Err{"Choose OpenAI-compatible or Anthropic-compatible."};
                       return ok_status();
                   });
        table_.add({"export_service", RunMode::Main, "null", kMayFail},
                   params(app(), text("path"), text("manifest"), text_list("media"), flag("bundle")),
                   [this](CommandContext&, std::string, std::string, std::vector<std::string> media, bool) {
                       // The body returns nothing, and the call is still answered, with success
                       // and null.
                       record("export_service media=" + std::to_string(media.size()));
                   });
        table_.add({"show_verse", RunMode::Main, "Slide"}, params(app(), verse_hit("hit")),
                   [](CommandContext&, tolvi::VerseHit hit) {
                       return ordered_json{{"kind", "verse"}, {"title", hit.label}, {"body", hit.text}, {"sub", hit.translation}};
                   });
        // A user text of "wait" holds this job at the gate, and any other text answers at once.
        // The answer echoes the limit the body received, with 4000 when the key is absent or null,
        // so tests can read the decoded number back.
        table_.add({"llm_complete", RunMode::TaskBlocking, "string", kMayFail},
                   params(app(), text("system"), text("user"), opt_count32("maxTokens"), opt_flag("json")),
                   [this](CommandContext&, std::string, std::string user, std::optional<std::uint32_t> max,
                          std::optional<bool>) -> Result<std::string> {
                       if (user == "wait") gate_.wait();
                       return "max=" + std::to_string(max.value_or(4000));
                   });
        table_.add({"projector_show", RunMode::Task, "null", kMayFail}, params(app()),
                   [](CommandContext&) { return ok_status(); });
        table_.add({"youtube_search", RunMode::TaskBlocking, "YoutubeResult[]", kMayFail}, params(app(), text("query")),
                   [this](CommandContext&, std::string) {
                       // Counted before waiting, so while the gate is closed the number equals the
                       // searches that hold a thread at that moment.
                       searches_started_.fetch_add(1);
                       gate_.wait();
                       return ordered_json::array();
                   });
        // The document text picks the behaviour: "wait" blocks at the gate and is recorded after
        // release, "throw" leaves before anything is recorded, and other texts are recorded
        // directly.
        table_.add({"save_library", RunMode::Ordered, "null", kMayFail}, params(app(), text("json")),
                   [this](CommandContext&, std::string doc) -> Status {
                       if (doc == "wait") gate_.wait();
                       if (doc == "throw") throw std::runtime_error("disk on fire");
                       {
                           // The inner scope must end before record() is called, since record()
                           // locks the same mutex and std::mutex is not recursive. Without the
                           // braces the job would deadlock on itself.
                           std::lock_guard lock(mutex_);
                           ordered_threads_.insert(std::this_thread::get_id());
                       }
                       record("save " + doc);
                       return ok_status();
                   });
        // This row and boom_main throw instead of returning an error, one from a task and one on
        // the main thread, to show that an exception still becomes an answer.
        table_.add({"boom_task", RunMode::Task, "null"}, params(),
                   []() -> Status { throw std::runtime_error("kaboom"); });
        table_.add({"boom_main", RunMode::Main, "null"}, params(),
                   []() -> Status { throw std::logic_error("bad state"); });
        // The real media folder rows join the same table, so media_folders is tested with its
        // production body.
        media::register_media_folder_commands(table_);
        // States are looked up by name when a call is decoded, so lookup_live and start_listening
        // would answer with an error without these two lines. EXPECT is used because the ASSERT
        // macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(host_.states.manage(std::make_shared<LiveStub>(), "LiveLookup").ok());
        EXPECT_TRUE(host_.states.manage(std::make_shared<ListenStub>(), "ListenState").ok());
    }

    // Runs before the members are destroyed. If a failed assertion ends a test early with jobs
    // still held, the gate opens here, and the runtime can then finish them instead of waiting
    // forever.
    ~DispatcherTest() override { release_gate(); }

    // Called from the test thread and from job threads alike, hence the lock. The caller must not
    // already hold mutex_.
    void record(std::string s) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can walk the list while jobs go on
    // recording.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Returns whether the dispatcher took the call, not whether the command succeeded: a known
    // command with bad arguments gives true and puts its error in answers_.
    bool dispatch(const std::string& name, CallArgs args, const std::string& window = "console") {
        CommandCall call{name, std::move(args), window, answers_.responder(name)};
        return dispatcher_.dispatch_command(AppHandle{host_, host_.states}, call);
    }
    bool dispatch(const std::string& name, const char* json_text) { return dispatch(name, CallArgs(json::parse(json_text))); }

    // Dispatches a main row and returns its one answer.
    Answer call_main(const std::string& name, const char* json_text) {
        // Main rows answer inside dispatch, so the count must grow by exactly one without the host
        // queue being pumped. That also makes the last entry in the log the answer to this call,
        // which is why this helper does not suit task or ordered rows.
        const std::size_t before = answers_.count();
        EXPECT_TRUE(dispatch(name, json_text));
        EXPECT_EQ(answers_.count(), before + 1) << name << " must answer before returning";
        return answers_.snapshot().back().answer;
    }

    // Ends the runtime, which lets every queued and running job finish and
    // joins its threads, then delivers what they posted: the answers counted
    // after this are all there will ever be. Nothing is dispatched after it.
    void finish_all_jobs() {
        // The gate has to open first: resetting the runtime waits for its jobs, and one still
        // blocked on the gate would hang the test. The queue is pumped last because the final jobs
        // post their answers while the runtime is ending.
        release_gate();
        runtime_.reset();
        host_.run_pending();
    }

    // May be called repeatedly, as tests release the gate themselves and the destructor does so
    // again. The flag matters because a second set_value() on a promise throws.
    void release_gate() {
        if (!released_) {
            released_ = true;
            gate_promise_.set_value();
        }
    }

    // Declared so that the runtime (and its threads) ends first.
    testing::TestHost host_;
    CommandTable table_;
    testing::AnswerLog answers_;
    // Guards calls_ and ordered_threads_, which job threads write and the test reads.
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::promise<void> gate_promise_;
    // Shared so that many jobs can wait on one release. It is initialised from gate_promise_ and
    // must stay declared after it. Once opened it stays open, so later waits return at once.
    std::shared_future<void> gate_ = gate_promise_.get_future().share();
    bool released_ = false;
    // Atomic because job threads increment it while the test thread polls it.
    std::atomic<int> searches_started_{0};
    std::set<std::thread::id> ordered_threads_;
    // Declared after everything the bodies use, so it is destroyed, and its threads joined, while
    // those members still exist. It is optional so that finish_all_jobs() can end it in the middle
    // of a test.
    std::optional<TaskRuntime> runtime_;
    Dispatcher dispatcher_;
};

// Names match exactly: different case, a trailing space or an empty string is not a known command.
// A refused call must keep its name and responder, because the host still has to answer it.
TEST_F(DispatcherTest, UnknownNamesAreLeftForTheHostUntouched) {
    for (const char* name : {"Lookup", "LOOKUP", "lookup ", "plugin:dialog|open", "", "x"}) {
        CommandCall call{name, json::object(), "console", answers_.responder(name)};
        EXPECT_FALSE(dispatcher_.dispatch_command(AppHandle{host_, host_.states}, call)) << name;
        EXPECT_EQ(call.name, name);
        EXPECT_TRUE(static_cast<bool>(call.respond));
    }
    EXPECT_EQ(answers_.count(), 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(command_not_found_text("Lookup"), "Command Lookup not found");
}

// Pairs each set of arguments with the exact error text and with what the body recorded. Unknown
// keys are ignored, null counts as absent for optional keys, and numbers are not converted: 3.0 is
// refused as u64 although it is whole, and 1 is refused as a boolean. Parameters are decoded in
// declared order, so a verse_range call lacking both from and to reports from.
TEST_F(DispatcherTest, CasesOfTheCommandTable) {
    struct Case {
        const char* name;
        const char* args;
        const char* error;   // nullptr: must succeed
        const char* called;  // what the body recorded; nullptr: the body must not run
    };
    const std::vector<Case> cases = {
        {"lookup", R"({})", "invalid args `input` for command `lookup`: command lookup missing required key input", nullptr},
        {"lookup", R"({"input":"John 3:16"})", nullptr, "lookup input=John 3:16 translation=none"},
        {"lookup", R"({"input":"John 3:16","translation":null})", nullptr, "lookup input=John 3:16 translation=none"},
        {"lookup", R"({"input":"John 3:16","translation":""})", nullptr, "lookup input=John 3:16 translation=\"\""},
        {"lookup", R"({"input":"x","unknown":[1,2,3]})", nullptr, "lookup input=x translation=none"},
        {"start_listening", R"({"model":"base","session_name":"Sunday"})", nullptr,
         "start_listening window=console model=base session=none"},
        {"start_listening", R"({"model":"base","sessionName":"Sunday"})", nullptr,
         "start_listening window=console model=base session=Sunday"},
        {"set_llm_settings", R"({"enabled":true,"protocol":"openai","baseUrl":"https://x","model":"m"})", nullptr,
         "set_llm_settings key=none"},
        {"set_llm_settings", R"({"enabled":true,"protocol":"openai","baseUrl":"https://x","model":"m","apiKey":null})",
         nullptr, "set_llm_settings key=none"},
        {"set_llm_settings", R"({"enabled":true,"protocol":"gopher","baseUrl":"https://x","model":"m"})",
         "Choose OpenAI-compatible or Anthropic-compatible.", "set_llm_settings key=none"},
        {"verse_at", R"({"book":0,"chapter":1,"verse":1})", nullptr, "verse_at 0:1:1"},
        {"verse_at", R"({"book":-1,"chapter":1,"verse":1})", "invalid args `book` for command `verse_at`: invalid value: integer `-1`, expected u64", nullptr},
        {"verse_at", R"({"book":1.5,"chapter":1,"verse":1})", "invalid args `book` for command `verse_at`: invalid type: floating point `1.5`, expected u64", nullptr},
        {"verse_at", R"({"book":"1","chapter":1,"verse":1})", "invalid args `book` for command `verse_at`: invalid type: string \"1\", expected u64", nullptr},
        {"verse_at", R"({"book":null,"chapter":1,"verse":1})", "invalid args `book` for command `verse_at`: invalid type: null, expected u64", nullptr},
        {"verse_at", R"({"book":1,"chapter":2,"verse":3.0})", "invalid args `verse` for command `verse_at`: invalid type: floating point `3.0`, expected u64", nullptr},
        {"verse_range", R"({"book":1,"chapter":2})", "invalid args `from` for command `verse_range`: command verse_range missing required key from", nullptr},
        {"lookup_live", R"({"input":"x"})", "invalid args `commit` for command `lookup_live`: command lookup_live missing required key commit", nullptr},
        {"lookup_live", R"({"input":"x","commit":1})", "invalid args `commit` for command `lookup_live`: invalid type: integer `1`, expected a boolean", nullptr},
        {"lookup_live", R"({"input":"x","commit":true})", nullptr, "lookup_live x commit"},
        {"export_service", R"({"path":"/p","manifest":"{}","media":[],"bundle":false})", nullptr, "export_service media=0"},
        {"export_service", R"({"path":"/p","manifest":"{}","media":["a",1],"bundle":false})",
         "invalid args `media` for command `export_service`: invalid type: integer `1`, expected a string", nullptr},
        {"show_verse", R"({"hit":{"text":"t","translation":"KJV"}})",
         "invalid args `hit` for command `show_verse`: missing field `label`", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        // Leaves just the current case's record in the log, so the comparison below also catches a
        // body that ran twice.
        calls_.clear();
        const Answer a = call_main(c.name, c.args);
        if (c.error) {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.error, c.error);
        } else {
            EXPECT_TRUE(a.ok) << a.error;
        }
        // An error does not by itself mean the body stayed out: the gopher case expects both an
        // error and a recorded call.
        if (c.called) {
            EXPECT_EQ(calls(), std::vector<std::string>{c.called});
        } else {
            EXPECT_TRUE(calls().empty());
        }
    }
}

// With no keyed parameter nothing reads the payload, so an array or bytes that are not valid JSON
// do no harm. The same bytes would fail a command that has a key.
TEST_F(DispatcherTest, CommandsWithoutKeysIgnoreWhateverTheyAreGiven) {
    for (CallArgs args : {CallArgs(json::object()), CallArgs(json::parse(R"({"x":1})")), CallArgs(json::parse("[1]")),
                          CallArgs(RawBody{0xff, 0x00})}) {
        ASSERT_TRUE(dispatch("media_folders", args));
    }
    ASSERT_EQ(answers_.count(), 4u);
    for (auto& e : answers_.snapshot()) EXPECT_TRUE(e.answer.ok);
}

// The two bytes spell an empty JSON object, yet a raw body is never parsed as JSON. The error
// therefore speaks of a bytes payload, not of a missing key.
TEST_F(DispatcherTest, RawBodyFailsTheFirstKeyedParameter) {
    ASSERT_TRUE(dispatch("lookup", CallArgs(RawBody{'{', '}'})));
    EXPECT_EQ(answers_.snapshot().back().answer.error,
              "invalid args `input` for command `lookup`: command lookup expected a value for key input but the IPC "
              "call used a bytes payload");
}

TEST_F(DispatcherTest, MediaFoldersAnswersTheFiveFoldersInOrder) {
    const Answer a = call_main("media_folders", "{}");
    ASSERT_TRUE(a.ok);
    // Comparing the dumped text checks the order of the fields as well as the order of the
    // folders.
    EXPECT_EQ(a.value.dump(),
              R"x([{"id":"general-video","name":"General video","kind":"video"},)x"
              R"x({"id":"song-video","name":"Song video (no lyrics)","kind":"video"},)x"
              R"x({"id":"song-audio","name":"Song audio","kind":"audio"},)x"
              R"x({"id":"instrumental-audio","name":"Instrumental audio","kind":"audio"},)x"
              R"x({"id":"instrumental-lyrics","name":"Instrumental with lyrics","kind":"video"}])x");
    EXPECT_EQ(call_main("media_folders", "{}").value, a.value);
    EXPECT_TRUE(media::is_media_folder_id("song-audio"));
    EXPECT_FALSE(media::is_media_folder_id("Song-audio"));
}

// Covers the ways a body can return: an ordered object keeps its field order, an empty optional
// becomes null, a string is passed through, and a body returning nothing gives a successful null.
TEST_F(DispatcherTest, AnswersKeepFieldOrderAndEncodeAbsentAsNull) {
    const Answer slide = call_main("show_verse", R"({"hit":{"label":"John 3:16","text":"For God","translation":"KJV"}})");
    ASSERT_TRUE(slide.ok) << slide.error;
    EXPECT_EQ(slide.value.dump(), R"({"kind":"verse","title":"John 3:16","body":"For God","sub":"KJV"})");
    const Answer none = call_main("verse_at", R"({"book":0,"chapter":1,"verse":1})");
    EXPECT_TRUE(none.value.is_null());
    const Answer text = call_main("start_listening", R"({"model":"m"})");
    EXPECT_EQ(text.value, "session-1");
    const Answer unit = call_main("export_service", R"({"path":"/p","manifest":"{}","media":[],"bundle":true})");
    EXPECT_TRUE(unit.ok);
    EXPECT_TRUE(unit.value.is_null());
}

TEST_F(DispatcherTest, UnregisteredStateFailsTheCallWithoutRunningTheBody) {
    // The same dispatcher is used with another host, since states come from the handle passed with
    // the call and not from the fixture. The arguments are complete, so the missing state is the
    // only thing that can fail.
    testing::TestHost bare;  // registers nothing
    CommandCall call{"lookup_live", json::parse(R"({"input":"x","commit":true})"), "console",
                     answers_.responder("lookup_live")};
    ASSERT_TRUE(dispatcher_.dispatch_command(AppHandle{bare, bare.states}, call));
    const Answer a = answers_.snapshot().back().answer;
    EXPECT_FALSE(a.ok);
    EXPECT_THAT(a.error, HasSubstr("LiveLookup"));
    EXPECT_THAT(a.error, HasSubstr("lookup_live"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(DispatcherTest, TaskAnswersArriveOnTheMainThreadWithDecodingInsideTheTask) {
    // 4294967295 is the largest value that fits 32 bits and reaches the body; one more is refused.
    // Dispatch still returns true for the refused one, because its decoding happens later, inside
    // the task.
    ASSERT_TRUE(dispatch("llm_complete", R"({"system":"s","user":"u","maxTokens":4294967295})"));
    ASSERT_TRUE(dispatch("llm_complete", R"({"system":"s","user":"u","maxTokens":4294967296})"));
    ASSERT_TRUE(dispatch("llm_complete", R"({"system":"s","user":"u","maxTokens":null})"));
    ASSERT_TRUE(dispatch("llm_complete", R"({"system":"s","user":"u"})"));
    EXPECT_TRUE(host_.run_until([&] { return answers_.count() == 4; }));
    // Tasks may finish in any order, so the answers are compared as a multiset. It also keeps both
    // "max=4000" entries, from the null and from the missing key, which a plain set would merge.
    std::multiset<std::string> got;
    for (auto& e : answers_.snapshot()) got.insert(e.answer.ok ? e.answer.value.get<std::string>() : e.answer.error);
    EXPECT_EQ(got, (std::multiset<std::string>{
                       "max=4294967295", "max=4000", "max=4000",
                       "invalid args `maxTokens` for command `llm_complete`: invalid value: integer `4294967296`, expected u32"}));
}

TEST_F(DispatcherTest, TaskAnswersAreDeliveredOnlyThroughTheMainQueue) {
    std::promise<std::thread::id> answered_on;
    // A custom responder notes the thread it is called on. A second answer would make set_value()
    // throw, as a promise can be fulfilled once.
    CommandCall call{"projector_show", json::object(), "output",
                     [&](Answer) { answered_on.set_value(std::this_thread::get_id()); }};
    ASSERT_TRUE(dispatcher_.dispatch_command(AppHandle{host_, host_.states}, call));
    auto fut = answered_on.get_future();
    // The zero wait only polls. Blocking on the future here would hang, because the answer is
    // delivered by this same thread while it pumps the host.
    EXPECT_TRUE(host_.run_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(fut.get(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, AThrowingTaskAnswersExactlyOnceAndLogsAPanic) {
    testing::TempDir tmp;
    log_testing::set_log_path(tmp.path() / "kelvara.log");
    ASSERT_TRUE(dispatch("boom_task", "{}"));
    EXPECT_TRUE(host_.run_until([&] { return answers_.count() >= 1; }));
    finish_all_jobs();  // a stray second answer would be delivered by now
    // Switched back once the jobs have ended and while tmp still exists, so the boom_task log
    // entry goes to the temporary file and later tests do not log there.
    log_testing::set_log_path(std::nullopt);
    ASSERT_EQ(answers_.count(), 1u);
    const Answer a = answers_.snapshot()[0].answer;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "command boom_task failed: kaboom");
    std::ifstream in(tmp.path() / "kelvara.log");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_THAT(ss.str(), ::testing::MatchesRegex(".* PANIC panicked at .*:[0-9]+:[0-9]+:\n    command boom_task failed: kaboom\n"));
}

TEST_F(DispatcherTest, AThrowingMainBodyAnswersOnceWithItsDescription) {
    const Answer a = call_main("boom_main", "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "command boom_main failed: bad state");
}

// The held job is dispatched first and the lookup second, yet the lookup must be answered first.
// Pumping the queue before the release shows that the missing answer is due to the job still
// waiting, not to an undelivered message.
TEST_F(DispatcherTest, ABlockedBlockingJobDoesNotDelayAMainCommand) {
    ASSERT_TRUE(dispatch("llm_complete", R"({"system":"s","user":"wait"})"));
    const Answer quick = call_main("lookup", R"({"input":"John 3:16"})");  // answers before returning
    EXPECT_TRUE(quick.ok);
    host_.run_pending();
    EXPECT_EQ(answers_.count_of("llm_complete"), 0u);
    release_gate();
    EXPECT_TRUE(host_.run_until([&] { return answers_.count_of("llm_complete") == 1; }));
    const auto order = answers_.snapshot();
    EXPECT_EQ(order.front().name, "lookup");
    EXPECT_EQ(order.back().name, "llm_complete");
}

TEST_F(DispatcherTest, OrderedRowsRunOffTheMainThreadOneAtATimeInCallOrder) {
    // The first save is held: the ones behind it wait for it, the main
    // thread does not, and a failing body in the middle stops nothing.
    ASSERT_TRUE(dispatch("save_library", R"({"json":"wait"})"));
    ASSERT_TRUE(dispatch("save_library", R"({"json":"1"})"));
    ASSERT_TRUE(dispatch("save_library", R"({"json":"throw"})"));
    // A number where text is required fails in decoding, so the body never runs. Its error must
    // still come fourth, in its place among the saves.
    ASSERT_TRUE(dispatch("save_library", R"({"json":2})"));
    ASSERT_TRUE(dispatch("save_library", R"({"json":"3"})"));
    const Answer quick = call_main("lookup", R"({"input":"John 3:16"})");
    EXPECT_TRUE(quick.ok);
    host_.run_pending();
    EXPECT_EQ(answers_.count_of("save_library"), 0u);
    release_gate();
    EXPECT_TRUE(host_.run_until([&] { return answers_.count_of("save_library") == 5; }));
    finish_all_jobs();  // a stray sixth answer would be delivered by now

    std::vector<std::string> got;
    for (const auto& e : answers_.snapshot()) {
        if (e.name == "save_library") got.push_back(e.answer.ok ? "ok" : e.answer.error);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok", "command save_library failed: disk on fire",
                                             "invalid args `json` for command `save_library`: invalid type: integer `2`, expected a string",
                                             "ok"}));
    std::vector<std::string> saves;
    // Only three of the five calls are recorded: "throw" leaves the body before recording and the
    // number never reaches it. The lookup's own record is filtered out by the prefix.
    for (const auto& c : calls()) {
        if (c.rfind("save ", 0) == 0) saves.push_back(c);
    }
    EXPECT_EQ(saves, (std::vector<std::string>{"save wait", "save 1", "save 3"}));
    // Taken after the last use of calls(), which locks the same mutex. One thread id across the
    // three recorded saves, different from this thread's, shows they ran on a single background
    // thread.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(ordered_threads_.size(), 1u);
    EXPECT_NE(*ordered_threads_.begin(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, LongBlockingJobsStarveNeitherTasksNorOtherBlockingJobs) {
    // More held searches than worker threads.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(dispatch("youtube_search", R"({"query":"q"})"));
    ASSERT_TRUE(dispatch("projector_show", "{}"));
    ASSERT_TRUE(dispatch("llm_complete", R"({"system":"s","user":"u"})"));
    // All six searches hold a thread at once, and the other two still answer.
    EXPECT_TRUE(host_.run_until([&] {
        // Waiting for the start count matters: with the gate closed, a count of six means six
        // threads are held at once, not that searches ran one after another.
        return answers_.count_of("projector_show") == 1 && answers_.count_of("llm_complete") == 1 &&
               searches_started_.load() == 6;
    }));
    EXPECT_EQ(answers_.count_of("youtube_search"), 0u);
    release_gate();
    EXPECT_TRUE(host_.run_until([&] { return answers_.count_of("youtube_search") == 6; }));
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// Registering the media folder rows twice repeats a command name, which ends the process rather
// than replacing the first row. It needs no fixture, because the table is built inside the process
// that dies.
TEST(CommandTableDeathTest, ANameRegisteredTwiceStopsTheProgram) {
    // In this style the child process starts the test binary afresh instead of carrying on from a
    // fork, which avoids inheriting locks held by other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CommandTable table;
            media::register_media_folder_commands(table);
            media::register_media_folder_commands(table);
        },
        "command media_folders registered twice");
}

}  // namespace
}  // namespace kelvara
