/*
 * Runs the session commands by name through a real command table and dispatcher, against real
 * folders below a temporary XDG_DATA_HOME, and checks both the Answer and what ends up on disk.
 * The fixture wires together the table, the dispatcher, a launcher that just records and a fake
 * audio host; `call` is the way in, while the newest-session table calls newest_session directly.
 * The fixture does not make the sessions folder, so a test that needs one creates it first. The
 * last test also starts a recording, whose writer thread must end before the locals its hook
 * refers to.
 */
#include "lib/session/session_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "lib/audio/audio_commands.hpp"
#include "lib/audio/fake_audio_host.hpp"
#include "lib/data_dir.hpp"
#include "lib/dispatcher.hpp"
#include "lib/session/recorder.hpp"
#include "lib/task_runtime.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"
#include "thread_state.hpp"

namespace kelvara::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Records what would be shown in the file browser; never starts one.
class RecordingLauncher : public DesktopLauncher {
public:
    Status open_uri(const std::string&) override { return Err{"not used here"}; }
    // Notes the folder, and whether it exists at the moment of the call, before returning any
    // failure. A check made after the command could not tell whether the folder was created before
    // it was shown or after.
    Status open_folder(const fs::path& dir) override {
        folders.push_back(dir);
        existed.push_back(fs::is_directory(dir));
        if (fail) return Err{"No such file or directory"};
        return ok_status();
    }
    std::vector<fs::path> folders;
    std::vector<bool> existed;
    bool fail = false;
};

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream closes at the end of the statement, so the full size is on disk on return.
// The bytes are filler without a WAV header: a length reported for such a file has to come from
// its size.
void make_file(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

void set_age(const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

class SessionCommandsTest : public ::testing::Test {
protected:
    SessionCommandsTest()
        : xdg_("XDG_DATA_HOME", tmp_.path().string()),
          launcher_(std::make_shared<RecordingLauncher>()),
          runtime_(TaskRuntime::Options{1, 4, std::chrono::milliseconds(100)}),
          dispatcher_(table_, runtime_) {
        register_session_commands(table_, launcher_);
        audio::register_audio_commands(table_, audio_);
    }

    // Goes through the dispatcher as a named command would, so registration, argument decoding and
    // the error text are tested along with the command. Failures come back in the Answer, with
    // `ok` false and the text in `error`.
    Answer call(const std::string& name, const json& args) {
        return dispatcher_.run_inline(AppHandle{host_, host_.states}, name, CallArgs(args));
    }

    // Declaration order matters: xdg_, data_ and sessions_ are initialised from tmp_, and
    // dispatcher_ from table_ and runtime_, so the members they use must stay above them.
    testing::TempDir tmp_;
    testing::ScopedEnv xdg_;
    fs::path data_ = tmp_.path() / "com.kelvara.desktop";
    fs::path sessions_ = data_ / "sessions";
    std::shared_ptr<RecordingLauncher> launcher_;
    audio::FakeAudioHost audio_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
    testing::TestHost host_;
};

TEST_F(SessionCommandsTest, LastSessionIsNullWithoutSessions) {
    EXPECT_EQ(call("last_session", json::object()).value, nullptr);
    EXPECT_FALSE(fs::exists(sessions_)) << "not created";
    // Neither a folder without audio nor a plain file directly in the sessions folder counts as a
    // session.
    fs::create_directories(sessions_ / "no-audio");
    make_file(sessions_ / "a-file", 10);
    EXPECT_EQ(call("last_session", json::object()).value, nullptr);
}

TEST_F(SessionCommandsTest, LastSessionPicksTheNewestAudioAndDescribesIt) {
    make_file(sessions_ / "older" / "audio.wav", 44 + 64000);
    set_age(sessions_ / "older" / "audio.wav", 3600s);
    make_file(sessions_ / "newest" / "audio.wav", 44 + 32001);
    set_age(sessions_ / "newest" / "audio.wav", 90s);
    make_file(sessions_ / "m4a" / "audio.m4a", 500);
    set_age(sessions_ / "m4a" / "audio.m4a", 1800s);

    const Answer a = call("last_session", json::object());
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value["dir"], (sessions_ / "newest").string());
    EXPECT_EQ(a.value["name"], "newest");
    const auto age = a.value["age_s"].get<std::uint64_t>();
    EXPECT_GE(age, 90u);
    EXPECT_LE(age, 100u);
    // 32001 bytes follow the 44 of the header, at 32000 bytes a second (16-bit mono, 16 kHz):
    // 32001 / 32000 = 1.00003125. The odd byte is counted as half a sample.
    EXPECT_EQ(a.value["audio_s"].get<double>(), 1.00003125);
    // Field order is part of the answer.
    std::vector<std::string> keys;
    // Collects the keys in iteration order. A JSON type that sorts its keys would give age_s,
    // audio_s, dir, name and fail the comparison.
    for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dir", "name", "age_s", "audio_s"}));
}

TEST_F(SessionCommandsTest, NewestSessionCases) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> setup;
        std::string name;
        double audio_s;
        std::uint64_t max_age;
    };
    const std::vector<Case> cases = {
        {"m4a only and no session.json",
         [](const fs::path& s) { make_file(s / "x" / "audio.m4a", 1000); }, "x", 0.0, 5},
        {"session.json number wins over the file size",
         [](const fs::path& s) {
             make_file(s / "x" / "audio.wav", 44 + 32000);
             std::ofstream(s / "x" / "session.json") << R"({"audio_s":7})";
         },
         "x", 7.0, 5},
        {"session.json string is ignored",
         [](const fs::path& s) {
             make_file(s / "x" / "audio.wav", 44 + 32000);
             std::ofstream(s / "x" / "session.json") << R"({"audio_s":"7"})";
         },
         "x", 1.0, 5},
        {"m4a entry still takes its length from audio.wav",
         [](const fs::path& s) {
             // There is no audio.wav to measure and session.json does not parse, so no source of a
             // length is left and the result is 0.0, not an error.
             make_file(s / "x" / "audio.m4a", 10);
             std::ofstream(s / "x" / "session.json") << "not json";
         },
         "x", 0.0, 5},
        {"wav decides when both exist",
         [](const fs::path& s) {
             // Folder a holds the newest file of all, its audio.m4a, but is dated by its 1000 s
             // old audio.wav. Folder b therefore wins at 500 s, with 16000 / 32000 = 0.5 s of
             // audio.
             make_file(s / "a" / "audio.wav", 44);
             set_age(s / "a" / "audio.wav", 1000s);
             make_file(s / "a" / "audio.m4a", 44);  // new, but not looked at
             make_file(s / "b" / "audio.wav", 44 + 16000);
             set_age(s / "b" / "audio.wav", 500s);
         },
         "b", 0.5, 510},
        {"a modification time in the future gives age 0",
         [](const fs::path& s) {
             // At 40 bytes the file is shorter than a header, so the length has to stop at 0.0
             // where a plain size - 44 would go below zero.
             make_file(s / "x" / "audio.wav", 40);
             fs::last_write_time(s / "x" / "audio.wav", fs::file_time_type::clock::now() + 3600s);
         },
         "x", 0.0, 0},
        {"a name that is not UTF-8 is shown with U+FFFD",
         [](const fs::path& s) { make_file(s / "caf\xE9" / "audio.wav", 44); }, "caf\xEF\xBF\xBD", 0.0, 5},
    };
    for (const auto& c : cases) {
        testing::TempDir tmp;
        c.setup(tmp.path());
        const auto got = newest_session(tmp.path());
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(got->name, c.name) << c.what;
        // The expected folder is put together as text because `dir` carries the U+FFFD replacement
        // too. For the name that is not UTF-8, this text differs from the bytes of the folder on
        // disk.
        EXPECT_EQ(got->dir, (tmp.path() / "").string() + c.name) << c.what;
        EXPECT_EQ(got->audio_s, c.audio_s) << c.what;
        EXPECT_LE(got->age_s, c.max_age) << c.what;
    }
}

TEST_F(SessionCommandsTest, SaveSessionFileChecksTheNameFirst) {
    fs::create_directories(sessions_ / "s");
    for (const char* bad : {"Summary.md", "notes.md", "../summary.md", "summary.md ", ""}) {
        // Each bad name is tried with a real session folder and with /etc. Getting the name error
        // for both shows that the name is judged before the folder.
        for (const std::string& dir : {(sessions_ / "s").string(), std::string("/etc")}) {
            const Answer a = call("save_session_file", json{{"dir", dir}, {"name", bad}, {"content", "x"}});
            EXPECT_FALSE(a.ok) << bad;
            EXPECT_EQ(a.error, "not a session file") << bad;
        }
    }
}

TEST_F(SessionCommandsTest, SaveSessionFileOnlyIntoADirectSessionFolder) {
    fs::create_directories(sessions_ / "s" / "deeper");
    make_file(sessions_ / "a-file", 1);
    testing::TempDir elsewhere;
    // The link itself lies outside the sessions folder but leads to a session in it. It is
    // accepted below, since what counts is the resolved path.
    fs::create_directory_symlink(sessions_ / "s", elsewhere.path() / "link");
    for (const fs::path& dir : {sessions_, sessions_ / "s" / "deeper", sessions_ / "a-file", elsewhere.path(),
                                sessions_ / "missing"}) {
        const Answer a = call("save_session_file", json{{"dir", dir.string()}, {"name", "verses.md"}, {"content", "x"}});
        EXPECT_FALSE(a.ok) << dir;
        EXPECT_EQ(a.error, "not a session folder") << dir;
    }
    for (const fs::path& dir : {sessions_ / "s", sessions_ / "s" / "deeper" / "..", elsewhere.path() / "link"}) {
        // The text contains the path used, so it differs in each round and a save that went
        // elsewhere cannot pass on what the previous round left behind.
        const std::string content = "# Verses\n" + dir.string();
        const Answer a = call("save_session_file", json{{"dir", dir.string()}, {"name", "verses.md"}, {"content", content}});
        EXPECT_TRUE(a.ok) << dir << ": " << a.error;
        EXPECT_EQ(a.value, nullptr);
        EXPECT_EQ(slurp(sessions_ / "s" / "verses.md"), content) << "written in the resolved folder, replaced whole";
    }
    EXPECT_FALSE(fs::exists(elsewhere.path() / "verses.md"));
}

TEST_F(SessionCommandsTest, SaveSessionFileNeverCreatesTheSessionsFolder) {
    // Name and content are acceptable here, so the missing folder is the sole reason to refuse.
    // Unlike open_session_folder, a save must not create the sessions folder on the way.
    const Answer a = call("save_session_file",
                          json{{"dir", (sessions_ / "s").string()}, {"name", "summary.md"}, {"content", "x"}});
    EXPECT_EQ(a.error, "not a session folder");
    EXPECT_FALSE(fs::exists(sessions_));
}

TEST_F(SessionCommandsTest, OpenSessionFolder) {
    // No sessions folder yet: created, then shown.
    Answer a = call("open_session_folder", json{{"dir", nullptr}});
    EXPECT_TRUE(a.ok) << a.error;
    ASSERT_EQ(launcher_->folders.size(), 1u);
    EXPECT_EQ(launcher_->folders[0], sessions_);
    EXPECT_TRUE(launcher_->existed[0]);
    EXPECT_TRUE(launcher_->folders[0].is_absolute());

    fs::create_directories(sessions_ / "-x");  // a name that looks like an option
    // The trailing "." has to be resolved away. The launcher then gets a canonical path, which
    // starts with "/" and so cannot be taken for an option despite the name "-x".
    a = call("open_session_folder", json{{"dir", (sessions_ / "-x" / "." ).string()}});
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(launcher_->folders.back(), fs::canonical(sessions_ / "-x"));

    a = call("open_session_folder", json{{"dir", "/tmp"}});
    EXPECT_EQ(a.error, "not a session folder");
    // Still two calls: the refused folder did not reach the launcher.
    EXPECT_EQ(launcher_->folders.size(), 2u);

    launcher_->fail = true;
    // Leaving out `dir` works like passing null, and the launcher's own error text comes back
    // unchanged.
    a = call("open_session_folder", json::object());
    EXPECT_EQ(a.error, "No such file or directory");
}

TEST_F(SessionCommandsTest, WithoutADataFolder) {
    // Both variables have to go, because the data folder can be found through either of them.
    // no_xdg overrides the value set by the fixture.
    testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(call("last_session", json::object()).value, nullptr);
    EXPECT_EQ(call("open_session_folder", json::object()).error, "no app data folder");
    // The file name is a valid one, so the call gets past the name check and fails on the data
    // folder.
    const Answer a = call("save_session_file", json{{"dir", "/x"}, {"name", "verses.md"}, {"content", ""}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, app_data_dir().error());
    EXPECT_TRUE(launcher_->folders.empty());
}

TEST_F(SessionCommandsTest, ListAudioInputsRowIgnoresArguments) {
    audio::FakeAudioHost::Device d;
    d.name = "USB Mic";
    audio_.device_list = {d};
    EXPECT_EQ(call("list_audio_inputs", json{{"anything", 1}}).value, json::array({"USB Mic"}));
    const Answer raw = dispatcher_.run_inline(AppHandle{host_, host_.states}, "list_audio_inputs",
                                              CallArgs(RawBody{1, 2, 3}));
    EXPECT_EQ(raw.value, json::array({"USB Mic"}));
}

// The console's save after a stop whose wait ran out is not overwritten by
// the writer that is still finishing the same folder: the save waits for it.
TEST_F(SessionCommandsTest, SaveAfterATimedOutStopWinsOverTheLateWriter) {
    fs::create_directories(sessions_);
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> answered{false};
    std::atomic<bool> resumed_after_answer{false};
    auto clock = std::make_shared<listen::ManualClock>();
    RecorderOptions opts;
    opts.clock = clock;
    // Holds the writer at the finish message, before it writes the summary. Items queued earlier
    // pass freely. On resuming, it notes whether the save had already answered.
    opts.hooks.before_item = [&](const SessionMsg& msg) {
        if (!std::holds_alternative<FinishMsg>(msg)) return;
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return open; });
        resumed_after_answer = answered.load();
    };
    auto folder = start_recording(sessions_, "late", 0, std::nullopt, opts);
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(finish_recording(std::string("from the stop")).has_value());  // 3 virtual seconds

    std::atomic<pid_t> save_thread{0};
    Answer a;
    std::thread save([&] {
        save_thread = testing::current_thread_id();
        a = call("save_session_file", json{{"dir", folder.value().string()}, {"name", "summary.md"}, {"content", "edited"}});
        // Set after `a` is complete. It also ends the wait below if the save returns without
        // blocking.
        answered = true;
    });
    // The writer goes on once the save is blocked waiting (for it), or has
    // answered without waiting: either way its late summary comes after the
    // save began, which is the race this is about.
    testing::wait_until_blocked_or_done(save_thread, answered);
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    save.join();
    EXPECT_TRUE(a.ok) << a.error;
    // The writer has to be done before the file is read, and before m, cv and open, which the hook
    // uses by reference, go out of scope.
    ASSERT_TRUE(wait_for_session_writers(10s));
    EXPECT_FALSE(resumed_after_answer) << "the save answered before the writer had finished";
    // The held writer first writes "from the stop"; the waiting save then replaces it. In the
    // opposite order the edit would be lost.
    EXPECT_EQ(slurp(folder.value() / "summary.md"), "edited");
}

}  // namespace
}  // namespace kelvara::session
