/*
 * Checks the log from the text of a single entry up to what a dying process leaves behind. The
 * formatting tests call pure functions with fixed times, while the file tests point the log at a
 * temporary folder and read back what was written. Log path and clock are shared by the whole
 * process, so a test that sets them has to reset them. The fatal-error tests run the crash in a
 * child process that writes to the parent's log file, which the parent then reads.
 */
#include "lib/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/build_info.hpp"
#include "lib/panic.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Reads in binary so that "\r" and "\n" arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

constexpr std::int64_t kFixedTime = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr const char* kStamp = "2023-11-14 22:13:20";

// Points the log at a fresh folder with a fixed clock; restores "no log" after.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = tmp_.path() / "logs";
        // The tests set the path directly and skip init_logging(), so the folder has to be made
        // here.
        fs::create_directories(logs_);
        log_testing::set_log_path(logs_ / "kelvara.log");
        log_testing::set_clock([] { return kFixedTime; });
    }
    void TearDown() override {
        log_testing::set_log_path(std::nullopt);
        log_testing::set_clock({});
    }
    fs::path log() const { return logs_ / "kelvara.log"; }
    fs::path old_log() const { return logs_ / "kelvara.old.log"; }

    testing::TempDir tmp_;
    fs::path logs_;
};

// The level is padded to five characters, so messages line up. Each "\n" in a message is followed
// by four spaces, which keeps continuation lines apart from entry starts; "\r" passes through
// untouched. A message that ends in "\n" therefore gives a last line of four spaces.
TEST(LogFormat, EntryTable) {
    struct Case {
        LogLevel level;
        std::string message;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {LogLevel::Info, "hello", "2023-11-14 22:13:20 INFO  hello\n"},
        {LogLevel::Warn, "w", "2023-11-14 22:13:20 WARN  w\n"},
        {LogLevel::Error, "e", "2023-11-14 22:13:20 ERROR e\n"},
        {LogLevel::Panic, "p", "2023-11-14 22:13:20 PANIC p\n"},
        {LogLevel::Info, "a\nb", "2023-11-14 22:13:20 INFO  a\n    b\n"},
        {LogLevel::Info, "a\r\nb", "2023-11-14 22:13:20 INFO  a\r\n    b\n"},
        {LogLevel::Info, "a\rb", "2023-11-14 22:13:20 INFO  a\rb\n"},
        {LogLevel::Info, "a\n", "2023-11-14 22:13:20 INFO  a\n    \n"},
        {LogLevel::Info, "\nx", "2023-11-14 22:13:20 INFO  \n    x\n"},
        {LogLevel::Info, "", "2023-11-14 22:13:20 INFO  \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_log_entry(kFixedTime, c.level, c.message), c.expected) << c.message;
    }
}

TEST(LogFormat, TimestampsAreUtcAndClampAtTheEpoch) {
    struct Case {
        std::int64_t t;
        std::string stamp;
    };
    const std::vector<Case> cases = {
        {0, "1970-01-01 00:00:00"},
        {-5, "1970-01-01 00:00:00"},
        {951782400, "2000-02-29 00:00:00"},  // leap day
        {951868799, "2000-02-29 23:59:59"},
        {4102444800, "2100-01-01 00:00:00"},
        {1700000000, kStamp},
    };
    for (const Case& c : cases) {
        // Exactly the 19 characters of a stamp, with no room for a terminator, which is why the
        // string below is built with an explicit length.
        char buf[19];
        log_detail::format_timestamp(c.t, buf);
        EXPECT_EQ(std::string(buf, 19), c.stamp) << c.t;
    }
}

TEST(LogFormat, StartLineNamesTheSystemTheMachineAndTheEngine) {
    // Built from the same functions the program uses, so the test holds on each architecture and
    // with or without the engine.
    const std::string expected = std::string("Kelvara ") + kVersion + " started on linux " + arch_name() +
                                 " (Nemotron " + (has_streaming_engine() ? "included" : "not included") +
                                 ")";
    EXPECT_EQ(start_line(), expected);
}

TEST_F(LogTest, WritesEntriesInOrder) {
    write_log(LogLevel::Info, "first");
    write_log(LogLevel::Error, "second\nline");
    EXPECT_EQ(read_file(log()), std::string(kStamp) + " INFO  first\n" + kStamp + " ERROR second\n    line\n");
}

TEST_F(LogTest, EntriesBeforeLoggingStartsAreDropped) {
    // Undoes the path from SetUp(), which is the state before logging has started.
    log_testing::set_log_path(std::nullopt);
    write_log(LogLevel::Info, "lost");
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_FALSE(current_log_path().has_value());
}

TEST_F(LogTest, RotatesOnlyAboveTwoMebibytes) {
    // Exactly 2,097,152 bytes: appended to.
    { std::ofstream(log()) << ""; }
    // Grows the file to the limit without writing two mebibytes of text.
    fs::resize_file(log(), kLogRotateBytes);
    write_log(LogLevel::Info, "kept");
    EXPECT_FALSE(fs::exists(old_log()));
    const std::string entry = std::string(kStamp) + " INFO  kept\n";
    EXPECT_EQ(fs::file_size(log()), kLogRotateBytes + entry.size());

    // One byte more: moved aside first.
    fs::resize_file(log(), kLogRotateBytes + 1);
    write_log(LogLevel::Info, "fresh");
    EXPECT_EQ(fs::file_size(old_log()), kLogRotateBytes + 1);
    EXPECT_EQ(read_file(log()), std::string(kStamp) + " INFO  fresh\n");

    // A second rotation replaces the old generation.
    fs::resize_file(log(), kLogRotateBytes + 10);
    write_log(LogLevel::Info, "third");
    EXPECT_EQ(fs::file_size(old_log()), kLogRotateBytes + 10);
    EXPECT_EQ(read_file(log()), std::string(kStamp) + " INFO  third\n");
}

TEST_F(LogTest, FailedRotationAppendsToTheBigFile) {
    // A folder with something in it cannot be replaced by renaming a file onto it, so the rotation
    // fails. The entry must then still be written, even though the log grows past its limit.
    fs::create_directories(old_log() / "in-the-way");
    { std::ofstream(log()) << ""; }
    fs::resize_file(log(), kLogRotateBytes + 1);
    write_log(LogLevel::Warn, "still written");
    const std::string entry = std::string(kStamp) + " WARN  still written\n";
    EXPECT_EQ(fs::file_size(log()), kLogRotateBytes + 1 + entry.size());
    EXPECT_TRUE(fs::is_directory(old_log()));
}

TEST_F(LogTest, UnopenableLogDropsEntriesSilently) {
    // With a plain file in place of the folder, the log cannot be opened. write_log() has to
    // return normally and leave that file alone.
    fs::remove_all(logs_);
    { std::ofstream(logs_) << "a file where the folder should be"; }
    write_log(LogLevel::Info, "dropped");
    EXPECT_EQ(read_file(logs_), "a file where the folder should be");
}

// Half of the 16,000 entries have three lines, so a write split between threads would show up as a
// continuation line in the wrong place. Entries are at most 40 and 74 bytes long, about 912,000
// bytes in all, which stays below the rotation limit, so one file holds everything.
TEST_F(LogTest, EightThreadsNeverInterleaveEntries) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                if (i % 2 == 0) {
                    write_log(LogLevel::Info, "single " + id);
                } else {
                    write_log(LogLevel::Warn, "multi " + id + "\nsecond " + id + "\nthird " + id);
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream in(read_file(log()));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    std::size_t entries = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // rfind() with position 0 looks at the start of the line alone, so this is a prefix test.
        ASSERT_EQ(l.rfind(kStamp, 0), 0u) << "line " << i << " is not an entry start: " << l;
        ++entries;
        // Skips the 19 characters of the stamp and the space after it.
        const std::string body = l.substr(20);
        if (body.rfind("WARN  multi ", 0) == 0) {
            // 12 is the length of "WARN  multi ", which leaves the id, such as "3-17".
            const std::string id = body.substr(12);
            ASSERT_LT(i + 2, lines.size());
            EXPECT_EQ(lines[i + 1], "    second " + id);
            EXPECT_EQ(lines[i + 2], "    third " + id);
            // Steps over the two continuation lines just checked; the loop's own increment then
            // reaches the next entry.
            i += 2;
        } else {
            EXPECT_EQ(body.rfind("INFO  single ", 0), 0u) << body;
        }
    }
    // The order between threads is free, but no entry may be lost.
    EXPECT_EQ(entries, static_cast<std::size_t>(kThreads * kEntries));
}

TEST(LogStart, InitLoggingCreatesTheFolderAndWritesTheStartLine) {
    testing::TempDir tmp;
    testing::ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    init_logging();
    const fs::path log = tmp.path() / "com.kelvara.desktop" / "logs" / "kelvara.log";
    ASSERT_EQ(current_log_path(), log);
    // This test has no fixture to reset the path, and its folder is deleted at the end.
    log_testing::set_log_path(std::nullopt);
    const std::string text = read_file(log);
    ASSERT_GT(text.size(), 20u);
    // init_logging() runs on the real clock here, so just the shape of the stamp can be checked.
    EXPECT_THAT(text.substr(0, 20), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "));
    EXPECT_EQ(text.substr(20), "INFO  " + start_line() + "\n");
}

// With neither variable set there is no place to derive the data folder from, and logging stays
// off without failing.
TEST(LogStart, NoDataFolderMeansNoLog) {
    testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv home("HOME", std::nullopt);
    log_testing::set_log_path(std::nullopt);
    init_logging();
    EXPECT_FALSE(current_log_path().has_value());
}

// Fatal errors: each runs in a child process (a new run of this program,
// which finds the parent's log path in the environment) that logs and dies.
class PanicTest : public LogTest {
protected:
    // The "threadsafe" style starts the program again for each death test, so the child runs this
    // function too and would log to a temporary folder of its own. The environment variable tells
    // the two apart: the parent finds it unset and publishes its path, and the child inherits that
    // path. The base SetUp() also gives the child the fixed clock.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        LogTest::SetUp();
        if (const char* inherited = std::getenv("KVR_PANIC_TEST_LOG")) {
            log_path_ = inherited;
            fs::remove_all(tmp_.path());  // the child dies without cleaning up
        } else {
            log_path_ = LogTest::log();
            ::setenv("KVR_PANIC_TEST_LOG", log_path_.c_str(), 1);
        }
        // Replaces the path the base SetUp() has just set, which in the child points into the
        // deleted folder.
        log_testing::set_log_path(log_path_);
    }
    // If the variable stayed set, the next test in this process would take itself for a child.
    void TearDown() override {
        ::unsetenv("KVR_PANIC_TEST_LOG");
        LogTest::TearDown();
    }
    // Hides the base version, which is not virtual, so the tests below read the file that parent
    // and child share.
    fs::path log() const { return log_path_; }

    fs::path log_path_;
};

TEST_F(PanicTest, PanicLogsLocationAndIndentedMessageThenReports) {
    // The pattern is matched against the child's error output, where the message is not indented;
    // the log entry checked afterwards has the four spaces.
    EXPECT_DEATH(
        {
            install_panic_hooks();
            panic("a\nb");
        },
        "panicked at .*log_test.cpp:[0-9]+:[0-9]+:\na\nb");
    const std::string text = read_file(log());
    EXPECT_THAT(text, MatchesRegex(std::string(kStamp) +
                                   " PANIC panicked at .*log_test\\.cpp:[0-9]+:[0-9]+:\n    a\n    b\n"));
}

// Terminates from inside the handler, while the exception is still the current one, so its type
// and text can be reported.
[[noreturn]] void terminate_with_an_exception() {
    try {
        throw std::runtime_error("boom\nsecond line");
    } catch (...) {
        std::terminate();  // as when an exception leaves a noexcept function or a thread
    }
}

// The text expected on the error output comes from the standard library's own handler, which shows
// that the hook passes control on after logging. No source position is known at that point, hence
// "<unknown>:0:0".
TEST_F(PanicTest, TerminateHandlerLogsBeforeTheDefaultHandler) {
    EXPECT_DEATH(
        {
            install_panic_hooks();
            terminate_with_an_exception();
        },
        "terminate called after throwing");
    const std::string text = read_file(log());
    EXPECT_EQ(text, std::string(kStamp) +
                        " PANIC panicked at <unknown>:0:0:\n    uncaught exception of type "
                        "std::runtime_error: boom\n    second line\n");
}

// Removes the fixed clock before raising the signal, so the stamp is matched by shape alone. The
// empty pattern asks nothing of the error output; the log line is what counts.
TEST_F(PanicTest, FatalSignalWritesABestEffortLine) {
    EXPECT_DEATH(
        {
            install_panic_hooks();
            log_testing::set_clock({});
            ::raise(SIGSEGV);
        },
        "");
    EXPECT_THAT(read_file(log()), MatchesRegex("[0-9-]+ [0-9:]+ PANIC fatal signal 11 \\(SIGSEGV\\)\n"));
}

TEST_F(PanicTest, LogPanicUsesThePanicForm) {
    log_panic("x", std::source_location::current());
    EXPECT_THAT(read_file(log()), MatchesRegex(std::string(kStamp) + " PANIC panicked at .*log_test\\.cpp:[0-9]+:[0-9]+:\n    x\n"));
    // With no message, the text ends after the column, without a colon or a newline.
    EXPECT_EQ(panic_text("f.cpp", 3, 7, ""), "panicked at f.cpp:3:7");
}

}  // namespace
}  // namespace kelvara
