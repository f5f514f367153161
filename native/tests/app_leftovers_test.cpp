// The start-up sweep of temporary files an earlier run left behind: only the
// names this program writes, only in its own folders, never through a link,
// and never while another run holds the data folder.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/app/leftovers.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara::app {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

TEST(Leftovers, NamesOfTheFormsThisProgramWrites) {
    struct Case {
        std::string_view folder;
        std::string_view name;
        bool leftover;
    };
    const std::vector<Case> cases{
        // Translations: the shared writer's names beside "{id}.json".
        {"translations", "kjv2.json.part", true},
        {"translations", "kjv2.json.0a1b2c3d.part", true},
        {"translations", "kjv2.json", false},
        {"translations", "kjv2.json.0a1b.part", false},
        {"translations", "notes.part", false},
        {"translations", ".json.part", false},
        // The media folder: its list files only.
        {"media", "index.json.part", true},
        {"media", "index.json.deadbeef.part", true},
        {"media", "songbook.json.part", true},
        {"media", "tervin.part", true},
        {"media", "tervin.0000ffff.part", true},
        {"media", "index.json", false},
        {"media", "other.json.part", false},
        {"media", "index.json.DEADBEEF.part", false},
        // The five media folders: "{id}.part", the id in lower-case hex.
        {"media/general-video", "18c2f3a4b5c00000.part", true},
        {"media/song-audio", "abc.part", true},
        {"media/general-video", "My Song.part", false},
        {"media/general-video", "clip.f137.mp4.part", false},
        {"media/general-video", "ABC.part", false},
        {"media/general-video", ".part", false},
        {"media/elsewhere", "abc.part", false},
        // Backgrounds: a background name followed by ".part".
        {"backgrounds", "user.json.part", true},
        {"backgrounds", "user.json.01234567.part", true},
        {"backgrounds", "user-18c2f3a4b5c0001.jpg.part", true},
        {"backgrounds", "sunrise-1.part", true},
        {"backgrounds", "a.b.0a1b2c3d.part", true},
        {"backgrounds", "user-1.jpg", false},
        {"backgrounds", ".hidden.part", false},
        {"backgrounds", "with space.part", false},
        // Nowhere else.
        {"sessions", "x.part", false},
        {"", "index.json.part", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_leftover_name(c.folder, c.name), c.leftover) << c.folder << " / " << c.name;
    }
}

class LeftoverSweepTest : public ::testing::Test {
protected:
    fs::path data() const { return tmp.path() / "data"; }
    void plant(const fs::path& rel, std::size_t size = 10) {
        fs::create_directories((data() / rel).parent_path());
        write_bytes(data() / rel, std::string(size, 'x'));
    }
    bool there(const fs::path& rel) const {
        struct stat st {};
        return ::lstat((data() / rel).c_str(), &st) == 0;
    }
    testing::TempDir tmp;
};

// After an interrupted run: its temporary files go, everything else stays.
TEST_F(LeftoverSweepTest, RemovesOnlyTheLeftoversInOurFolders) {
    const std::vector<fs::path> leftovers{
        "translations/kjv2.json.part", "translations/kjv2.json.0a1b2c3d.part", "media/index.json.1234abcd.part",
        "media/general-video/18c2f3a4b5c.part", "backgrounds/user.json.part", "backgrounds/user-1f.png.part"};
    const std::vector<fs::path> kept{"translations/kjv2.json", "media/index.json", "media/general-video/18c2f3a4b5c.mp4",
                                     "media/general-video/My Song.part", "backgrounds/user-1f.png",
                                     "logs/kelvara.log.part", "index.json.part", "sessions/s1/transcript.txt.part"};
    for (const auto& p : leftovers) plant(p, 1000);
    for (const auto& p : kept) plant(p);
    // Not regular files, or not ours: a link, a folder, a file behind a linked folder.
    fs::create_directories(tmp.path() / "outside");
    write_bytes(tmp.path() / "outside" / "abc.part", "theirs");
    fs::create_directory_symlink(tmp.path() / "outside", data() / "media" / "song-audio");
    fs::create_symlink(tmp.path() / "outside" / "abc.part", data() / "backgrounds" / "linked.part");
    fs::create_directories(data() / "backgrounds" / "folder.part");

    fileops::UniqueFd claim;
    const LeftoverSweep swept = sweep_leftovers(data(), claim);
    EXPECT_TRUE(swept.swept);
    EXPECT_TRUE(claim);
    EXPECT_EQ(swept.files, leftovers.size());
    EXPECT_EQ(swept.bytes, 1000u * leftovers.size());
    for (const auto& p : leftovers) EXPECT_FALSE(there(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(there(p)) << p;
    EXPECT_EQ(read_bytes(tmp.path() / "outside" / "abc.part"), "theirs");
    EXPECT_TRUE(there("backgrounds/linked.part"));
    EXPECT_TRUE(there("backgrounds/folder.part"));
}

// A second copy of the program started while one runs leaves the running
// one's temporary files alone (they may be in the middle of their writes).
TEST_F(LeftoverSweepTest, AnotherRunHoldingTheFolderIsLeftAlone) {
    plant("media/index.json.part");
    fileops::UniqueFd first;
    EXPECT_TRUE(sweep_leftovers(data(), first).swept);
    plant("media/index.json.part");  // the first run's save under way

    fileops::UniqueFd second;
    const LeftoverSweep swept = sweep_leftovers(data(), second);
    EXPECT_FALSE(swept.swept);
    EXPECT_TRUE(there("media/index.json.part"));

    first = fileops::UniqueFd();
    second = fileops::UniqueFd();
    fileops::UniqueFd third;
    EXPECT_TRUE(sweep_leftovers(data(), third).swept);
    EXPECT_FALSE(there("media/index.json.part"));
}

}  // namespace
}  // namespace kelvara::app
