// Recordings that end badly: the process killed in the middle, and audio
// writes that fail. Each runs in a child process of this test binary (the
// child cases exist only there: see child_test.hpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "audio_test_support.hpp"
#include "child_test.hpp"
#include "lib/session/recorder.hpp"
#include "lib/session/session_files.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path child_dir() { return fs::path(std::getenv("KVR_SESSION_DIR")); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::uint32_t header_samples(const fs::path& wav) {
    const std::string h = slurp(wav);
    if (h.size() < 44) return 0;
    std::uint32_t v = 0;
    for (int i = 43; i >= 40; --i) v = (v << 8) | static_cast<unsigned char>(h[static_cast<std::size_t>(i)]);
    return v / 2;
}

std::vector<float> tone(std::size_t n, std::size_t offset) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * std::sin(static_cast<float>(i + offset) * 0.07f);
    return v;
}

constexpr std::size_t kBlock = 1600;  // 100 ms
constexpr std::size_t kBlocks = 130;

TEST(SessionCrash, KilledProcessLeavesAPlayableRecording) {
    testing::TempDir tmp;
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SessionChild.RecordThenWait";
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
    env_store.push_back("KVR_SESSION_CHILD=1");
    env_store.push_back("KVR_SESSION_DIR=" + tmp.path().string());
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = (tmp.path() / "child.log").string();
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);

    const fs::path ready = tmp.path() / "ready";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    bool exited = false;
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(exited) << "the child ended on its own: " << slurp(log);
    ASSERT_TRUE(fs::exists(ready));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const fs::path folder = tmp.path() / "sessions" / "killed";
    const fs::path wav = folder / "audio.wav";
    const std::uint32_t n = header_samples(wav);
    EXPECT_GT(n, 0u) << "the header was rewritten at least once";
    EXPECT_EQ(fs::file_size(wav), 44 + 2 * kBlock * kBlocks) << "every block reached the file";
    // Readable by an independent reader up to the last header rewrite.
    const auto info = testing::python_wave_info(wav);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->rate, 16000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->width, 2);
    EXPECT_EQ(static_cast<std::uint32_t>(info->frames), n);
    const auto converted = testing::run_tool({"sox", wav.string(), "-n", "stat"});
    EXPECT_EQ(converted.rc, 0) << converted.out;
    // What the header does not count yet is still there, in order.
    const auto rec = testing::read_wav(wav);
    const std::string bytes = slurp(wav);
    const std::size_t last = kBlock * kBlocks - 1;
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * last]) |
                                             (static_cast<unsigned char>(bytes[45 + 2 * last]) << 8));
    EXPECT_EQ(v, to_pcm16(tone(kBlock, (kBlocks - 1) * kBlock)[kBlock - 1]));
    EXPECT_FALSE(fs::exists(folder / "session.json"));
}

KVR_CHILD_TEST(SessionChild, RecordThenWait, "KVR_SESSION_CHILD") {
    const fs::path sessions = child_dir() / "sessions";
    fs::create_directories(sessions);
    auto clock = std::make_shared<listen::ManualClock>();
    RecorderOptions opts;
    opts.clock = clock;
    opts.idle_wait = 10ms;
    auto folder = start_recording(sessions, "killed", 0, std::nullopt, opts);
    ASSERT_TRUE(folder.ok()) << folder.error();
    for (std::size_t b = 0; b < kBlocks; ++b) {
        clock->advance(100ms);
        record_audio(tone(kBlock, b * kBlock));
    }
    const fs::path wav = folder.value() / "audio.wav";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((fs::file_size(wav) != 44 + 2 * kBlock * kBlocks || header_samples(wav) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::ofstream(child_dir() / "ready") << "ok";
    std::this_thread::sleep_for(120s);  // killed long before
}

TEST(SessionCrash, FailedAudioWritesKeepTheHeaderAndTheFileConsistent) {
    testing::TempDir tmp;
    const auto r = testing::run_self("SessionChild.WriteUnderSizeLimit",
                                     {"KVR_SESSION_CHILD=1", "KVR_SESSION_DIR=" + tmp.path().string()});
    ASSERT_EQ(r.rc, 0) << r.out;
    ASSERT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;

    const fs::path folder = tmp.path() / "sessions" / "limited";
    const fs::path wav = folder / "audio.wav";
    // Two blocks fit; the third was cut off part-way and the fourth refused:
    // both are gone, and the header counts exactly the two that were written.
    // After the limit was lifted, the next block followed straight on the second.
    EXPECT_EQ(fs::file_size(wav), 44u + 5000u);
    EXPECT_EQ(header_samples(wav), 2500u);
    const auto info = testing::python_wave_info(wav);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frames, 2500);
    EXPECT_EQ(slurp(folder / "session.json"), R"({"audio_s":0.15625})");
    const auto rec = testing::read_wav(wav);
    ASSERT_EQ(rec.raw16.size(), 2500u);
    EXPECT_EQ(rec.raw16[1999], 8191);
    EXPECT_EQ(rec.raw16[2000], 16383);
}

KVR_CHILD_TEST(SessionChild, WriteUnderSizeLimit, "KVR_SESSION_CHILD") {
    const fs::path sessions = child_dir() / "sessions";
    fs::create_directories(sessions);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    auto folder = start_recording(sessions, "limited", 0, std::nullopt);
    ASSERT_TRUE(folder.ok()) << folder.error();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 44 + 4000 + 777;  // room for two blocks of 1,000 and a part of the third
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    for (int b = 0; b < 4; ++b) record_audio(std::vector<float>(1000, b < 2 ? 0.25f : -0.25f));
    // The writer takes items in order: once this line is in its file, the
    // four blocks have been tried under the limit.
    record_transcript(0, "after the blocks");
    const fs::path lines = folder.value() / "transcript.jsonl";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    while ((fs::file_size(lines, ec) == 0 || ec) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(fs::file_size(lines), 0u);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    record_audio(std::vector<float>(500, 0.5f));
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());
}

}  // namespace
}  // namespace kelvara::session
