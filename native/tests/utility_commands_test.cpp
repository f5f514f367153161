/*
 * Runs the utility commands through the real command table and dispatcher, with a launcher that
 * only writes down what it was asked to open. A test calls a command by name with JSON arguments,
 * then compares the answer with the launcher's lists or with the log file. The data folder is
 * redirected to a temporary one through the environment, so the paths that commands work out land
 * there. Log path and clock are global settings, so the test that changes them sets them back.
 */
#include "lib/utility_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/dispatcher.hpp"
#include "lib/log.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Records what would have been launched; never starts anything.
class RecordingLauncher : public DesktopLauncher {
public:
    // Records the address before looking at fail, so a failed launch still counts as an attempt.
    Status open_uri(const std::string& uri) override {
        uris.push_back(uri);
        if (fail) return Err{"no handler for this address"};
        return ok_status();
    }
    Status open_folder(const fs::path& dir) override {
        folders.push_back(dir);
        // Has to be looked up during the call: afterwards nobody could tell whether the folder was
        // made before the launch or after it.
        folder_existed_at_launch = fs::is_directory(dir);
        if (fail) return Err{"Failed to execute child process “nautilus” (No such file or directory)"};
        return ok_status();
    }
    std::vector<std::string> uris;
    std::vector<fs::path> folders;
    bool folder_existed_at_launch = false;
    bool fail = false;
};

// Gives each test its own launcher, table, runtime and dispatcher, with the commands already
// registered.
class UtilityCommandsTest : public ::testing::Test {
protected:
    UtilityCommandsTest()
        : launcher_(std::make_shared<RecordingLauncher>()),
          xdg_("XDG_DATA_HOME", tmp_.path().string()),
          runtime_(TaskRuntime::Options{1, 4, std::chrono::milliseconds(100)}),
          dispatcher_(table_, runtime_) {
        register_utility_commands(table_, launcher_);
    }

    Answer call(const std::string& name, const json& args) {
        return dispatcher_.run_inline(AppHandle{host_, host_.states}, name, CallArgs(args));
    }

    // Gives an empty string when the log file does not exist.
    std::string log_text() {
        std::ifstream in(tmp_.path() / "log" / "kelvara.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Members are built in this order, whatever the initializer list says: xdg_ needs the path of
    // tmp_, and dispatcher_ needs table_ and runtime_. They are destroyed in reverse, the
    // dispatcher first.
    testing::TempDir tmp_;
    std::shared_ptr<RecordingLauncher> launcher_;
    testing::ScopedEnv xdg_;
    testing::TestHost host_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

TEST_F(UtilityCommandsTest, OpenUrlPassesOnlyWebAddressesAndThemUnchanged) {
    struct Case {
        std::string url;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://example.org/a b?q=\"x\"&y='z';$(rm -rf ~)", true},
        {"http://example.org/", true},
        {"http://", true},
        {"HTTP://example.org/", false},
        {"Https://example.org/", false},
        {"ftp://example.org/", false},
        {"mailto:a@example.org", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {" https://example.org/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        launcher_->uris.clear();
        const Answer a = call("open_url", {{"url", c.url}});
        // A refused address is answered just like an opened one, with success and null, so the
        // page cannot tell them apart.
        EXPECT_TRUE(a.ok) << c.url;
        EXPECT_TRUE(a.value.is_null()) << c.url;
        if (c.opened) {
            EXPECT_EQ(launcher_->uris, std::vector<std::string>{c.url});
        } else {
            EXPECT_TRUE(launcher_->uris.empty()) << c.url;
        }
    }
}

TEST_F(UtilityCommandsTest, OpenUrlAnswersNullEvenWhenTheBrowserFails) {
    launcher_->fail = true;
    const Answer a = call("open_url", {{"url", "https://example.org/"}});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    // Shows that the null answer came after a real attempt and not from a refused address.
    EXPECT_EQ(launcher_->uris.size(), 1u);
}

TEST_F(UtilityCommandsTest, OpenLogFolderCreatesTheFolderFirst) {
    const fs::path logs = tmp_.path() / "com.kelvara.desktop" / "logs";
    // The folder must be missing at first, or the check at the end would prove nothing.
    ASSERT_FALSE(fs::exists(logs));
    const Answer a = call("open_log_folder", json::object());
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(launcher_->folders, std::vector<fs::path>{logs});
    EXPECT_TRUE(launcher_->folder_existed_at_launch);
}

TEST_F(UtilityCommandsTest, OpenLogFolderReportsItsTwoFailures) {
    launcher_->fail = true;
    const Answer a = call("open_log_folder", json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Failed to execute child process “nautilus” (No such file or directory)");

    // Without either variable there is no base for the data folder, so the command stops with its
    // own error before it reaches the launcher. That is why the list is cleared first and must
    // stay empty.
    testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    launcher_->folders.clear();
    const Answer b = call("open_log_folder", json::object());
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, "unknown path");
    EXPECT_TRUE(launcher_->folders.empty());
}

TEST_F(UtilityCommandsTest, LogEventMapsLevelsAndCutsAtCodePoints) {
    log_testing::set_log_path(tmp_.path() / "log" / "kelvara.log");
    fs::create_directories(tmp_.path() / "log");
    // A clock fixed at zero gives each entry the same 1970 stamp, so the whole file can be
    // compared.
    log_testing::set_clock([] { return std::int64_t{0}; });
    struct Case {
        std::string level;
        std::string message;
        std::string logged;  // the entry after the time stamp and its space
    };
    // The limit is 4000 code points, not bytes: 4000 euro signs are 12000 bytes and stay whole,
    // while 4001 emoji of 4 bytes each lose exactly the last one and keep 16000 bytes.
    std::string four_thousand_euros;
    for (int i = 0; i < 4000; ++i) four_thousand_euros += "€";
    std::string a4001(4001, 'a');
    std::string emoji;
    for (int i = 0; i < 4001; ++i) emoji += "😀";
    // Only the exact words "error" and "warn" have levels of their own; "warning", "Error" and an
    // empty level fall back to INFO. A second line of a message is indented by four spaces, so it
    // cannot pass for a new entry.
    const std::vector<Case> cases = {
        {"error", "broke", "ERROR [ui] broke\n"},
        {"warn", "careful", "WARN  [ui] careful\n"},
        {"warning", "w", "INFO  [ui] w\n"},
        {"Error", "e", "INFO  [ui] e\n"},
        {"info", "i", "INFO  [ui] i\n"},
        {"", "empty level", "INFO  [ui] empty level\n"},
        {"error", "line one\nline two", "ERROR [ui] line one\n    line two\n"},
        {"info", a4001, "INFO  [ui] " + std::string(4000, 'a') + "\n"},
        {"info", four_thousand_euros, "INFO  [ui] " + four_thousand_euros + "\n"},
        {"info", emoji, "INFO  [ui] " + emoji.substr(0, 4000 * 4) + "\n"},
    };
    for (const Case& c : cases) {
        // Entries are appended, so the file is removed to leave just this case's entry in it.
        fs::remove(tmp_.path() / "log" / "kelvara.log");
        const Answer a = call("log_event", {{"level", c.level}, {"message", c.message}});
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        EXPECT_EQ(log_text(), "1970-01-01 00:00:00 " + c.logged) << c.level << " / " << c.message.substr(0, 40);
    }
    log_testing::set_log_path(std::nullopt);
    log_testing::set_clock({});
    // Confirms the three bytes per euro sign that the case above depends on.
    EXPECT_EQ(four_thousand_euros.size(), 12000u);
}

// A cut never lands inside a character: two code points of "héllo" are three bytes. A count past
// the end returns the whole text.
TEST(FirstCodePoints, CutsOnlyOnBoundaries) {
    EXPECT_EQ(first_code_points("héllo", 2), "hé");
    EXPECT_EQ(first_code_points("😀😀", 1), "😀");
    EXPECT_EQ(first_code_points("ab", 5), "ab");
    EXPECT_EQ(first_code_points("", 0), "");
    EXPECT_EQ(first_code_points("a", 0), "");
}

}  // namespace
}  // namespace kelvara
