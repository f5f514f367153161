// The GIO launcher against a recording desktop handler: the real lookup of the
// default handler, with a stand-in application that writes its arguments to
// a file. Each launch runs in a fresh child process (GIO caches what it reads
// of the desktop's configuration), with the handler as the only one it knows.
#include "lib/launcher.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <sstream>
#include <thread>

#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

class GioLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child is a new run of this program: it finds the parent's folder here.
        if (const char* inherited = std::getenv("KVR_GIO_TEST_ROOT")) {
            root_ = inherited;
            fs::remove_all(tmp_.path());  // the child ends without cleaning up
        } else {
            root_ = tmp_.path();
            ::setenv("KVR_GIO_TEST_ROOT", root_.c_str(), 1);
        }
        const fs::path root = root_;
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        record_ = root / "argv.txt";
        const fs::path script = root / "record-args";
        {
            // One argument per line, then a marker, so the test sees a complete record.
            std::ofstream s(script);
            s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_.string()
              << ".tmp'\nmv '" << record_.string() << ".tmp' '" << record_.string() << "'\n";
        }
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(root / "data" / "applications" / "kvr-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
        std::ofstream(root / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=kvr-recorder.desktop\n"
               "x-scheme-handler/https=kvr-recorder.desktop\ninode/directory=kvr-recorder.desktop\n";
    }

    // Environment for the child (restored when the returned scope ends):
    // only our folders, no session bus, no display.
    void TearDown() override { ::unsetenv("KVR_GIO_TEST_ROOT"); }

    std::vector<std::unique_ptr<testing::ScopedEnv>> child_env(bool with_handler) {
        const fs::path root = root_;
        std::vector<std::unique_ptr<testing::ScopedEnv>> env;
        auto set = [&](const char* name, std::optional<std::string> value) {
            env.push_back(std::make_unique<testing::ScopedEnv>(name, std::move(value)));
        };
        set("XDG_DATA_HOME", (root / (with_handler ? "data" : "nothing")).string());
        set("XDG_DATA_DIRS", (root / "nothing").string());
        set("XDG_CONFIG_HOME", (root / (with_handler ? "config" : "nothing")).string());
        set("XDG_CONFIG_DIRS", (root / "nothing").string());
        set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        set("DISPLAY", std::nullopt);
        set("WAYLAND_DISPLAY", std::nullopt);
        return env;
    }

    std::string wait_for_record() {
        for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    testing::TempDir tmp_;
    fs::path root_;
    fs::path record_;
};

TEST_F(GioLauncherTest, AWebAddressArrivesAsOneUnchangedArgument) {
    const std::string url = "https://example.org/a b?q=\"x\"&y='z';$(touch pwned)`id`";
    {
        auto env = child_env(true);
        EXPECT_EXIT(std::exit(make_gio_launcher()->open_uri(url).ok() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(wait_for_record(), url + "\n");
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(GioLauncherTest, AFolderGoesToTheDirectoryHandler) {
    const fs::path logs = root_ / "with space" / "logs";
    fs::create_directories(logs);
    {
        auto env = child_env(true);
        EXPECT_EXIT(std::exit(make_gio_launcher()->open_folder(logs).ok() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
    // The handler gets the folder's path as its one argument.
    EXPECT_EQ(wait_for_record(), (logs.string() + "\n"));
}

TEST_F(GioLauncherTest, WithoutAHandlerTheErrorIsTheSystemsText) {
    auto env = child_env(false);
    EXPECT_EXIT(
        {
            auto s = make_gio_launcher()->open_folder(root_);
            std::fprintf(stderr, "error: %s\n", s.ok() ? "none" : s.error().c_str());
            std::exit(s.ok() ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "error: .+");
}

}  // namespace
}  // namespace kelvara
