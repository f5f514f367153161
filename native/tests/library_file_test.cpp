#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/service/library_file.hpp"
#include "lib/strict_json.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace fs = std::filesystem;
using kelvara::service::load_library;
using kelvara::service::save_library;
using kelvara::Status;
using kelvara::service::library_testing::SaveStep;
using kelvara::testing::read_bytes;
using kelvara::testing::ScopedEnv;
using kelvara::testing::TempDir;
using kelvara::testing::write_bytes;

namespace {

class LibraryFile : public ::testing::Test {
protected:
    void TearDown() override { kelvara::service::library_testing::set_save_fault({}); }

    fs::path data() const { return tmp_.path() / "data" / "com.kelvara.desktop"; }
    fs::path lib() const { return data() / "library.json"; }
    fs::path bak() const { return data() / "library.bak.json"; }
    fs::path temp() const { return data() / "library.tmp"; }
    bool exists(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

    // The documents on disk that a user could open again.
    static bool readable_json(const fs::path& p) {
        return fs::exists(p) && kelvara::parse_strict_json(read_bytes(p)).ok();
    }

    TempDir tmp_;
};

TEST_F(LibraryFile, LoadBeforeAnySaveIsEmptyAndCreatesTheFolder) {
    ScopedEnv xdg("XDG_DATA_HOME", (tmp_.path() / "data").string());
    auto r = load_library();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "");
    EXPECT_TRUE(fs::is_directory(data()));
}

TEST_F(LibraryFile, LoadFailures) {
    fs::create_directories(data());
    write_bytes(lib(), "{\"a\":\"\xff\"}");
    auto bad = load_library(data());
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos);

    fs::remove(lib());
    fs::create_directory(lib());  // a read that fails for another reason than absence
    auto dir = load_library(data());
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "Is a directory");
}

TEST_F(LibraryFile, LoadReturnsTheStoredTextExactly) {
    const std::string doc = "{\"version\":1,\"songs\":[{\"title\":\"\xc3\x89glise\"}],\n \"agendas\":[]}  \n";
    ASSERT_TRUE(save_library(data(), doc).ok());
    auto r = load_library(data());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), doc);
}

TEST_F(LibraryFile, SaveAcceptsAnyJsonValueAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"[]", true},
        {"42", true},
        {" {\"a\": [1, 2]} \n\t", true},
        {std::string(128, '[') + std::string(128, ']'), true},
        {"{", false},
        {"", false},
        {"[] x", false},
        {"\xef\xbb\xbf[]", false},  // a byte-order mark is not JSON
        {"{\"a\":1,\"a\":2}", false},
        {std::string(129, '[') + std::string(129, ']'), false},
    };
    ASSERT_TRUE(save_library(data(), "\"before\"").ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        const Status st = save_library(data(), c.text);
        EXPECT_EQ(st.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(read_bytes(lib()), c.text);
            ASSERT_TRUE(save_library(data(), "\"before\"").ok());
        } else {
            EXPECT_EQ(st.error().rfind("not JSON: ", 0), 0u) << st.error();
            EXPECT_EQ(read_bytes(lib()), "\"before\"");  // nothing written
            EXPECT_FALSE(exists(temp()));
        }
    }
}

TEST_F(LibraryFile, NotJsonNamesLineAndColumn) {
    const Status st = save_library(data(), "{\n  \"a\": tru }");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("line 2"), std::string::npos) << st.error();
    EXPECT_NE(st.error().find("column"), std::string::npos) << st.error();
    EXPECT_FALSE(exists(data()));  // the check comes before the folder
}

TEST_F(LibraryFile, FirstSaveMakesNoBackupSecondKeepsTheFirst) {
    ASSERT_TRUE(save_library(data(), "[1]").ok());
    EXPECT_EQ(read_bytes(lib()), "[1]");
    EXPECT_FALSE(exists(bak()));
    ASSERT_TRUE(save_library(data(), "[2]").ok());
    EXPECT_EQ(read_bytes(lib()), "[2]");
    EXPECT_EQ(read_bytes(bak()), "[1]");
    ASSERT_TRUE(save_library(data(), "[3]").ok());
    EXPECT_EQ(read_bytes(bak()), "[2]");
    EXPECT_FALSE(exists(temp()));
    EXPECT_FALSE(exists(data() / "library.bak.tmp"));
}

TEST_F(LibraryFile, SavesLandInCallOrder) {
    // The pages save 400 ms after each change: a steady stream of whole
    // documents, of which the last call must win.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(save_library(data(), "[" + std::to_string(i) + "]").ok());
    EXPECT_EQ(read_bytes(lib()), "[199]");
    EXPECT_EQ(read_bytes(bak()), "[198]");
}

TEST_F(LibraryFile, SavesFromSeveralThreadsNeverCollide) {
    // Off the main thread too, saves are applied one at a time: none fails on
    // another's temporary file and the result is always a whole document.
    ASSERT_TRUE(save_library(data(), "[0]").ok());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Appended rather than concatenated: GCC 12 misreads "[" + string at -O3 (-Wrestrict).
                std::string doc = "[";
                doc += std::to_string(t * 100 + i);
                doc += "]";
                if (!save_library(data(), doc).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(readable_json(lib()));
    EXPECT_TRUE(readable_json(bak()));
    EXPECT_FALSE(exists(temp()));
}

TEST_F(LibraryFile, SaveFailsWhenTheFolderCannotBeMade) {
    fs::create_directories(tmp_.path() / "data");
    write_bytes(data(), "a file where the folder belongs");
    const Status st = save_library(data(), "[]");
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(st.error().empty());
}

// The step's name ends the name of its case, as in
// "EachStep/LibrarySaveCrash.DyingMidStepLeavesWholeDocuments/SyncTemp".
std::string step_name(SaveStep step) {
    switch (step) {
        case SaveStep::CreateTemp: return "CreateTemp";
        case SaveStep::WriteTemp: return "WriteTemp";
        case SaveStep::SyncTemp: return "SyncTemp";
        case SaveStep::CopyBackup: return "CopyBackup";
        case SaveStep::Rename: return "Rename";
    }
    return "Step" + std::to_string(static_cast<int>(step));
}

struct FaultCase {
    SaveStep step;
    bool save_fails;        // a backup copy that fails is not the save's failure
    std::string lib_after;  // "library.json" after the failed save
    std::string bak_after;  // "library.bak.json" after it
    bool temp_left;         // "library.tmp" holds the new text
};

// Test listings name each case by its step, not by a dump of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << step_name(c.step); }

class LibrarySaveFault : public LibraryFile, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LibrarySaveFault, AFailedStepLeavesAReadableLibraryAndBackup) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(save_library(data(), "[\"A\"]").ok());
    ASSERT_TRUE(save_library(data(), "[\"B\"]").ok());

    kelvara::service::library_testing::set_save_fault([&](SaveStep s) -> Status {
        if (s == c.step) return kelvara::Err{"Input/output error"};
        return kelvara::ok_status();
    });
    const Status st = save_library(data(), "[\"C\"]");
    kelvara::service::library_testing::set_save_fault({});

    EXPECT_EQ(!st.ok(), c.save_fails);
    if (!st.ok()) {
        EXPECT_EQ(st.error(), "Input/output error");
    }
    EXPECT_EQ(read_bytes(lib()), c.lib_after);
    EXPECT_EQ(read_bytes(bak()), c.bak_after);
    EXPECT_EQ(exists(temp()), c.temp_left);
    if (c.temp_left) {
        EXPECT_EQ(read_bytes(temp()), "[\"C\"]");
    }
    EXPECT_FALSE(exists(data() / "library.bak.tmp"));

    // The next save goes through, whatever the failed one left behind.
    ASSERT_TRUE(save_library(data(), "[\"D\"]").ok());
    EXPECT_EQ(read_bytes(lib()), "[\"D\"]");
    EXPECT_EQ(read_bytes(bak()), c.lib_after);
    EXPECT_FALSE(exists(temp()));
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, LibrarySaveFault,
    ::testing::Values(FaultCase{SaveStep::CreateTemp, true, "[\"B\"]", "[\"A\"]", false},
                      FaultCase{SaveStep::WriteTemp, true, "[\"B\"]", "[\"A\"]", false},
                      FaultCase{SaveStep::SyncTemp, true, "[\"B\"]", "[\"A\"]", false},
                      FaultCase{SaveStep::CopyBackup, false, "[\"C\"]", "[\"A\"]", false},
                      FaultCase{SaveStep::Rename, true, "[\"B\"]", "[\"B\"]", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return step_name(info.param.step); });

// The process dies in the middle of a step (power cut, crash): whatever the
// step left half done, the library and its backup are whole documents, and the
// next run saves normally over the leftovers.
class LibrarySaveCrash : public LibraryFile, public ::testing::WithParamInterface<SaveStep> {};

TEST_P(LibrarySaveCrash, DyingMidStepLeavesWholeDocuments) {
    const std::string big_b = "[\"B\"," + std::string(1000, ' ') + "1]";
    ASSERT_TRUE(save_library(data(), "[\"A\"]").ok());
    ASSERT_TRUE(save_library(data(), big_b).ok());

    const SaveStep step = GetParam();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        kelvara::service::library_testing::set_save_fault([step](SaveStep s) -> Status {
            if (s == step) ::_exit(0);
            return kelvara::ok_status();
        });
        (void)save_library(data(), "[\"C\"," + std::string(1000, ' ') + "2]");
        ::_exit(1);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_bytes(lib()), big_b);
    EXPECT_TRUE(readable_json(bak()));
    auto loaded = load_library(data());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value(), big_b);

    ASSERT_TRUE(save_library(data(), "[\"D\"]").ok());
    EXPECT_EQ(read_bytes(lib()), "[\"D\"]");
    EXPECT_EQ(read_bytes(bak()), big_b);
}

INSTANTIATE_TEST_SUITE_P(EachStep, LibrarySaveCrash,
                         ::testing::Values(SaveStep::CreateTemp, SaveStep::WriteTemp, SaveStep::SyncTemp,
                                           SaveStep::CopyBackup, SaveStep::Rename),
                         [](const ::testing::TestParamInfo<SaveStep>& info) { return step_name(info.param); });

}  // namespace

namespace kelvara::service::library_testing {
// Found by argument-dependent lookup: listings show "Rename", not "4-byte object <04-00 00-00>".
void PrintTo(SaveStep step, std::ostream* os) { *os << step_name(step); }
}  // namespace kelvara::service::library_testing
