/*
 * Checks where the application keeps its data and how a folder left under the former identifier is
 * taken over. The tests steer the code through XDG_DATA_HOME and HOME, which ScopedEnv sets for
 * one scope, and point XDG_DATA_HOME at a TempDir where a folder has to be made or moved. Path
 * lookup comes first, then the move alone, then the move followed by logging. The move happens
 * just when the current folder is missing, so it has to run before code that may create that
 * folder.
 */
#include "lib/data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/build_info.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// XDG_DATA_HOME wins when it is an absolute path; unset, empty and relative values fall back to
// HOME with .local/share added. HOME has to be absolute as well: "relative" gives an error, not a
// path that would depend on the working folder.
TEST(AppDataDir, FollowsXdgThenHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;  // empty: "unknown path"
    };
    const std::vector<Case> cases = {
        {"/x/data", "/home/u", "/x/data/com.kelvara.desktop"},
        {std::nullopt, "/home/u", "/home/u/.local/share/com.kelvara.desktop"},
        {"", "/home/u", "/home/u/.local/share/com.kelvara.desktop"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.kelvara.desktop"},
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "", ""},
        {std::nullopt, "relative", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto dir = app_data_dir();
        if (c.expected.empty()) {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(dir.error(), "unknown path");
        } else {
            ASSERT_TRUE(dir.ok()) << dir.error();
            EXPECT_EQ(dir.value(), fs::path(c.expected));
        }
    }
}

TEST(AppDataDir, CreatesNothingButTranslationsDirCreatesItsFolder) {
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    ASSERT_TRUE(app_data_dir().ok());
    // Asked while the temporary folder is still empty: after translations_dir() the parent folder
    // exists, and this check could no longer tell anything about app_data_dir().
    EXPECT_FALSE(fs::exists(tmp.path() / "com.kelvara.desktop"));
    auto t = translations_dir();
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t.value(), tmp.path() / "com.kelvara.desktop" / "translations");
    EXPECT_TRUE(fs::is_directory(t.value()));
    EXPECT_EQ(legacy_data_dir().value(), tmp.path() / "com.velmortolvi.desktop");
}

TEST(Migration, MovesTheFormerFolderOnlyWhenTheDataFolderIsMissing) {
    enum class Former { Missing, Folder, File };
    struct Case {
        const char* name;
        Former former;
        bool current_exists;
        bool expect_moved;
    };
    // Of the five combinations one moves: a former path that is a folder, with no current one.
    // With both folders present the current one wins, so newer data is not replaced by older.
    const std::vector<Case> cases = {
        {"only the former folder", Former::Folder, false, true},
        {"both folders", Former::Folder, true, false},
        {"neither", Former::Missing, false, false},
        {"the former is a file", Former::File, false, false},
        {"current only", Former::Missing, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
        const fs::path former = tmp.path() / "com.velmortolvi.desktop";
        const fs::path current = tmp.path() / "com.kelvara.desktop";
        if (c.former == Former::Folder) {
            fs::create_directories(former / "logs");
            std::ofstream(former / "library.json") << "{\"old\":true}";
        } else if (c.former == Former::File) {
            std::ofstream(former) << "not a folder";
        }
        if (c.current_exists) {
            fs::create_directories(current);
            std::ofstream(current / "library.json") << "{\"new\":true}";
        }

        migrate_legacy_data();

        if (c.expect_moved) {
            EXPECT_FALSE(fs::exists(former));
            EXPECT_TRUE(fs::is_directory(current / "logs"));
            std::ifstream in(current / "library.json");
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "{\"old\":true}");
        } else {
            // When nothing moves, both sides must look as they were set up. A former path that is
            // a plain file has to survive too, hence the comparison with Missing and not with
            // Folder.
            EXPECT_EQ(fs::exists(former), c.former != Former::Missing);
            EXPECT_EQ(fs::exists(current), c.current_exists);
            if (c.former == Former::Folder) {
                EXPECT_TRUE(fs::exists(former / "library.json"));
            }
        }
    }
}

// Without a usable base folder (unset or relative values) nothing moves, not
// even a former folder where the relative values would point from the
// working folder.
TEST(Migration, NothingHappensWithoutADataFolder) {
    TempDir tmp;
    const std::vector<fs::path> former = {tmp.path() / kLegacyAppIdentifier,
                                          tmp.path() / "rel-xdg" / kLegacyAppIdentifier,
                                          tmp.path() / "rel-home" / ".local" / "share" / kLegacyAppIdentifier};
    for (const fs::path& f : former) fs::create_directories(f);
    const fs::path cwd = fs::current_path();
    // A relative value taken by mistake would be resolved against the working folder. Standing in
    // the temporary folder makes such a path hit one of the prepared former folders, so a wrong
    // move would show.
    fs::current_path(tmp.path());
    for (const auto& [xdg, home] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {std::nullopt, std::nullopt}, {"rel-xdg", "rel-home"}, {"", ""}}) {
        ScopedEnv x("XDG_DATA_HOME", xdg);
        ScopedEnv h("HOME", home);
        migrate_legacy_data();
    }
    fs::current_path(cwd);
    for (const fs::path& f : former) EXPECT_TRUE(fs::is_directory(f)) << f;
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
        EXPECT_NE(e.path().filename(), kAppIdentifier) << e.path();
        ++entries;
    }
    // 1 for the folder directly in tmp, 2 for rel-xdg and its child, 4 for rel-home, .local, share
    // and the child. An eighth entry would be something the migration had made.
    EXPECT_EQ(entries, 7u);  // the three former folders and the folders above them
}

}  // namespace
}  // namespace kelvara

#include "lib/log.hpp"

namespace kelvara {
namespace {

TEST(Migration, TheMovedLogContinuesWithThisRunsStartLine) {
    testing::TempDir tmp;
    testing::ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    const fs::path former = tmp.path() / "com.velmortolvi.desktop";
    fs::create_directories(former / "logs");
    std::ofstream(former / "logs" / "kelvara.log") << "2020-01-01 00:00:00 INFO  earlier run\n";

    // The move goes first: had logging already made the current folder, the former one would stay
    // where it is and its log would not be continued.
    migrate_legacy_data();
    init_logging();
    log_testing::set_log_path(std::nullopt);

    std::ifstream in(tmp.path() / "com.kelvara.desktop" / "logs" / "kelvara.log");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "2020-01-01 00:00:00 INFO  earlier run");
    EXPECT_NE(second.find("INFO  " + start_line()), std::string::npos) << second;
}

}  // namespace
}  // namespace kelvara
