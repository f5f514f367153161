/*
 * Tests recording from the single helpers (names, rounding, samples, header, transcript text) up
 * to whole runs that leave real files. start_recording installs one recording for the whole
 * process, the record_ calls queue items for it without a handle, a writer thread puts them into
 * the folder, and finish_recording queues the end and waits a limited time. Because that recording
 * is shared, the fixture ends it and waits for its writer after each test. Timing is controlled by
 * virtual clocks, and hooks with a Gate hold the writer at a chosen item. Results are read back by
 * an independent WAV reader where possible.
 */
#include "lib/session/recorder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio_test_support.hpp"
#include "lib/session/session_files.hpp"
#include "lib/session/writer.hpp"
#include "shell_temp_dir.hpp"
#include "thread_state.hpp"

namespace kelvara::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads just the header, which matters for the test whose file is about 4 GB long and for polling
// a file that is being written. If the file is shorter, the bytes it lacks stay zero.
std::string slurp_head(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string h(44, '\0');
    in.read(h.data(), 44);
    return h;
}

// Builds the value from the highest byte down, so 00 7D 00 00 gives 0x7D00 = 32000. The cast to
// unsigned char keeps bytes of 0x80 and above from being sign-extended. There is no range check:
// four bytes must exist from `at` on.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

void make_file(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, '\x11');
}

// A gate that blocks the writer thread until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Goes to true once and is not reset, so after release() later items pass straight through. A
    // test that queues thousands of items behind the gate relies on that.
    bool open = false;
    // Counts arrivals and is not lowered again, so wait_until_blocked() also returns at once when
    // the writer got there first.
    int waiting = 0;
    void wait() {
        std::unique_lock<std::mutex> lk(m);
        ++waiting;
        // Wakes wait_until_blocked(), which sleeps on the same condition variable. Both sides wait
        // with a predicate, so a wake-up meant for the other one does no harm.
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    void wait_until_blocked() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return waiting > 0; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Virtual time whose reads are counted: the writer reads the clock once for
// each rewrite decision, so a read after an item shows that its decision has
// been made.
class ReadCountingClock final : public listen::Clock {
public:
    explicit ReadCountingClock(std::shared_ptr<listen::ManualClock> inner) : inner_(std::move(inner)) {}
    time_point now() const override {
        // Time is taken before the read is counted. Whoever sees the higher count knows that this
        // read already has its value, and that advancing the clock afterwards cannot change it.
        const auto t = inner_->now();
        {
            std::lock_guard<std::mutex> g(m_);
            ++reads_;
        }
        cv_.notify_all();
        return t;
    }
    void sleep_for(duration d) override { inner_->sleep_for(d); }
    bool wait_until_ready(const std::function<bool(duration)>& ready, duration timeout) override {
        return inner_->wait_until_ready(ready, timeout);
    }
    std::size_t reads() const {
        std::lock_guard<std::mutex> g(m_);
        return reads_;
    }
    // Has no timeout: if the writer stops reading the clock, the test hangs here instead of
    // failing. `n` must be a count taken earlier, since one more read is needed to return.
    void wait_for_a_read_after(std::size_t n) const {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return reads_ > n; });
    }

private:
    std::shared_ptr<listen::ManualClock> inner_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    mutable std::size_t reads_ = 0;
};

class SessionRecorderTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(sessions_); }
    // Ends a recording the test left running; there may be none, so the result is ignored. Waiting
    // for the writers comes next because a finish can give up early, and a late writer would still
    // be using tmp_ while it is being removed.
    void TearDown() override {
        (void)finish_recording(std::nullopt);
        EXPECT_TRUE(wait_for_session_writers(10s));
    }

    Result<fs::path> start(std::string_view name, std::uint64_t base = 0,
                           std::optional<fs::path> cont = std::nullopt, RecorderOptions opts = {}) {
        return start_recording(sessions_, name, base, cont, std::move(opts));
    }

    // Must stay above sessions_, which is initialised from it.
    testing::TempDir tmp_;
    fs::path sessions_ = tmp_.path() / "sessions";
};

TEST(SessionFiles, FolderNames) {
    struct Case {
        std::string name, folder;
    };
    // ASCII letters, digits, "-" and "_" survive and everything else is dropped, including each
    // byte of a non-ASCII letter. When nothing is left the name is "session". The limit of 64
    // applies after dropping: 70 dots and "ab" give "ab", not an empty name.
    const std::vector<Case> cases = {
        {"St. Mark's 9:30 service", "StMarks930service"},
        {"2026-12-14_15-12", "2026-12-14_15-12"},
        {"   ", "session"},
        {"\xC3\xA9t\xC3\xA9", "t"},
        {"\xD0\x9F\xD1\x80\xD0\xB8", "session"},
        {"", "session"},
        {"../../etc/passwd", "etcpasswd"},
        {std::string(100, 'a'), std::string(64, 'a')},
        {std::string(70, '.') + "ab", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(session_folder_name(c.name), c.folder) << c.name;
}

TEST(SessionFiles, TimesRoundHalfAwayFromZero) {
    // 12.125 is exact in binary, so this is a true tie: 1212.5 hundredths go up to 1213, where
    // rounding half to even would give 12.12.
    EXPECT_EQ(round_centi(12.125), 12.13);
    EXPECT_EQ(round_centi(1.5), 1.5);
    EXPECT_EQ(round_centi(0.004999), 0.0);
    EXPECT_EQ(session_json_text(nlohmann::json{{"t", round_centi(12.125)}}), R"({"t":12.13})");
    // A whole number of seconds keeps its ".0", so the field always reads as a floating-point
    // number.
    EXPECT_EQ(session_json_text(nlohmann::json{{"t", 5.0}}), R"({"t":5.0})");
    // Invalid UTF-8 is replaced, never thrown.
    EXPECT_EQ(session_json_text(nlohmann::json{{"text", std::string("a\xFF" "b")}}), "{\"text\":\"a\xEF\xBF\xBD" "b\"}");
    EXPECT_EQ(session_json_text(nlohmann::json{{"text", "Psalm 23 \xE2\x80\x94 \"Shepherd\""}}),
              "{\"text\":\"Psalm 23 \xE2\x80\x94 \\\"Shepherd\\\"\"}");
}

TEST(SessionFiles, SampleConversion) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Values are limited to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and
    // so 16383, and -0.5 gives -16383. Full scale is symmetric, so -1.0 becomes -32767 and not
    // -32768. NaN becomes silence.
    const std::vector<Case> cases = {{1.5f, 32767},   {-1.5f, -32767}, {0.5f, 16383}, {-1.0f, -32767},
                                     {1.0f, 32767},   {0.0f, 0},       {-0.5f, -16383},
                                     {std::nanf(""), 0}, {INFINITY, 32767}, {-INFINITY, -32767}};
    for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

TEST(SessionFiles, WavHeader) {
    const std::string h = wav_header(16000);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    // 16000 samples of 2 bytes are 32000 bytes of data. The RIFF size also covers the 36 header
    // bytes that follow it.
    EXPECT_EQ(le32(h, 4), 36u + 32000u);
    EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(h, 16), 16u);
    // One 32-bit read covers two neighbouring 16-bit fields, the first in the low half. The same
    // trick below checks 2 bytes per frame together with 16 bits per sample.
    EXPECT_EQ(le32(h, 20), 1u | (1u << 16));  // PCM, one channel
    EXPECT_EQ(le32(h, 24), 16000u);
    EXPECT_EQ(le32(h, 28), 32000u);
    EXPECT_EQ(le32(h, 32), 2u | (16u << 16));
    EXPECT_EQ(h.substr(36, 4), "data");
    EXPECT_EQ(le32(h, 40), 32000u);
    // The byte fields never wrap, also for counts the recorder does not reach.
    EXPECT_EQ(le32(wav_header(kMaxWavSamples), 4), 0xFFFFFFFFu - 1);
    EXPECT_EQ(le32(wav_header(0xFFFFFFFFu), 4), 0xFFFFFFFFu);
    // Twice this count does not fit in 32 bits, so the RIFF size stops at the maximum and the data
    // size at 36 less. The two fields still agree with each other.
    EXPECT_EQ(le32(wav_header(0xFFFFFFFFu), 40), 0xFFFFFFFFu - 36);
}

TEST(SessionFiles, ResolveSessionFolder) {
    testing::TempDir tmp;
    const fs::path sessions = tmp.path() / "sessions";
    fs::create_directories(sessions / "a" / "deeper");
    fs::create_directories(tmp.path() / "elsewhere");
    make_file(sessions / "file", 3);
    fs::create_directory_symlink(sessions / "a", tmp.path() / "link-to-a");
    const fs::path a = fs::canonical(sessions / "a");
    struct Case {
        fs::path folder;
        std::optional<fs::path> want;
    };
    // What counts is where the path leads after "..", "." and links are resolved: it must be a
    // directory directly inside the sessions folder. The folder itself, anything deeper, a file or
    // a missing entry gives nullopt.
    const std::vector<Case> cases = {
        {sessions / "a", a},
        {sessions / "a" / "deeper" / "..", a},
        {tmp.path() / "link-to-a", a},
        {sessions, std::nullopt},
        {sessions / "a" / "deeper", std::nullopt},
        {sessions / "file", std::nullopt},
        {sessions / "missing", std::nullopt},
        {tmp.path() / "elsewhere", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_session_folder(sessions, c.folder), c.want) << c.folder;
    EXPECT_EQ(resolve_session_folder(tmp.path() / "no-sessions", sessions / "a"), std::nullopt);
}

TEST(SessionFiles, TranscriptTxt) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path();
    EXPECT_TRUE(write_transcript_txt(dir).ok()) << "no lines file: nothing to do";
    EXPECT_FALSE(fs::exists(dir / "transcript.txt"));

    // Nine lines go in and seven come out: the one that is not JSON and the blank one are skipped.
    // Fractions are cut, so 3725.9 s is 1 h 2 min 5 s. A `t` that is missing, negative or not a
    // number counts as 0, and a text that is not a string as empty. 1e30 is held at the largest
    // 64-bit count, 18446744073709551615 s, which is 5124095576030431 h and 15 s.
    std::ofstream(dir / "transcript.jsonl", std::ios::binary)
        << R"({"t":3725.9,"text":"In the beginning"})" "\n"
        << R"({"t":360000,"text":"late"})" "\r\n"
        << R"({"text":"no time"})" "\n"
        << "not json\n"
        << R"({"t":-4.5,"text":"before"})" "\n"
        << R"({"t":"12","text":7})" "\n"
        << R"({"t":1e30,"text":"far"})" "\n"
        << "\n"
        << R"({"t":59.999,"text":"tail without LF"})";
    ASSERT_TRUE(write_transcript_txt(dir).ok());
    EXPECT_EQ(slurp(dir / "transcript.txt"),
              "[01:02:05] In the beginning\n"
              "[100:00:00] late\n"
              "[00:00:00] no time\n"
              "[00:00:00] before\n"
              "[00:00:00] \n"
              "[5124095576030431:00:15] far\n"
              "[00:00:59] tail without LF\n");

    std::ofstream(dir / "transcript.jsonl", std::ios::binary) << "{\"t\":1,\"text\":\"bad \xC3\x28\"}\n";
    // Puts a known text in place, so that the failing call below can be seen to leave an earlier
    // transcript alone.
    std::ofstream(dir / "transcript.txt", std::ios::binary) << "kept";
    EXPECT_FALSE(write_transcript_txt(dir).ok());
    EXPECT_EQ(slurp(dir / "transcript.txt"), "kept") << "nothing written for invalid UTF-8";

    // An empty lines file is not the same as a missing one: the text file is written, empty, and
    // replaces what was there.
    std::ofstream(dir / "transcript.jsonl", std::ios::binary) << "";
    ASSERT_TRUE(write_transcript_txt(dir).ok());
    EXPECT_EQ(slurp(dir / "transcript.txt"), "");
}

TEST_F(SessionRecorderTest, NewRecordingFilesAndHeader) {
    auto folder = start("Morning service");
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), sessions_ / "Morningservice");
    EXPECT_EQ(fs::file_size(folder.value() / "audio.wav"), 44u) << "header with n = 0 before any block";

    std::vector<float> block(1600);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f;
    // 25 blocks of 1600 samples make 40000 frames, 80000 bytes or 2.5 s, the figures checked below
    // in the header and in session.json.
    for (int i = 0; i < 25; ++i) record_audio(block);
    record_transcript(24000, "In the beginning");
    record_transcript(0, "before the start");  // an engine position earlier than the base
    record_slide("verse", "Genesis 1:1", "In the beginning God created", "KJV");
    EXPECT_EQ(finish_recording(std::string("# Summary\n")), folder.value());

    const fs::path f = folder.value();
    const auto info = testing::python_wave_info(f / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->rate, 16000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->width, 2);
    EXPECT_EQ(info->frames, 40000);
    const std::string wav = slurp(f / "audio.wav");
    EXPECT_EQ(le32(wav, 4), 36u + 80000u);
    EXPECT_EQ(le32(wav, 40), 80000u);
    EXPECT_EQ(slurp(f / "transcript.jsonl"),
              "{\"t\":1.5,\"text\":\"In the beginning\"}\n{\"t\":0.0,\"text\":\"before the start\"}\n");
    const std::string slide = slurp(f / "slides.jsonl");
    // Keys come out in alphabetical order, which puts `t` between "sub" and "title". Its value
    // comes from the running clock here, so the line is checked in two parts around it.
    EXPECT_EQ(slide.rfind(R"({"body":"In the beginning God created","kind":"verse","sub":"KJV","t":)", 0), 0u) << slide;
    EXPECT_NE(slide.find(R"(,"title":"Genesis 1:1"})" "\n"), std::string::npos) << slide;
    EXPECT_EQ(slurp(f / "transcript.txt"), "[00:00:01] In the beginning\n[00:00:00] before the start\n");
    EXPECT_EQ(slurp(f / "summary.md"), "# Summary\n");
    EXPECT_EQ(slurp(f / "session.json"), R"({"audio_s":2.5})");
}

TEST_F(SessionRecorderTest, FeedingWithoutARecordingDoesNothing) {
    record_audio(std::vector<float>(100, 0.1f));
    record_transcript(5, "x");
    record_slide("a", "b", "c", "d");
    // With no recording installed, the finish returns nullopt and the summary is dropped; no
    // folder is created to hold it.
    EXPECT_EQ(finish_recording(std::string("summary")), std::nullopt);
    EXPECT_TRUE(fs::is_empty(sessions_));
}

TEST_F(SessionRecorderTest, CollisionsGetACounterAfterTheSanitisedName) {
    make_file(sessions_ / "session", 1);              // a file counts too
    fs::create_directories(sessions_ / "session_2");  // and a folder
    auto a = start("");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), sessions_ / "session_3");
    // "!!!" is reduced to "session" as well, so it competes for the same names and gets the next
    // number. This start also finishes the recording in session_3.
    auto b = start("!!!");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value(), sessions_ / "session_4");
}

TEST_F(SessionRecorderTest, EmptyRecordingStillLeavesItsFiles) {
    auto folder = start("quiet");
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());
    const fs::path f = folder.value();
    // These files are there even when nothing was recorded into them, whereas summary.md appears
    // just when a summary is given.
    for (const char* name : {"transcript.jsonl", "slides.jsonl", "transcript.txt"}) {
        ASSERT_TRUE(fs::exists(f / name)) << name;
        EXPECT_EQ(fs::file_size(f / name), 0u) << name;
    }
    EXPECT_FALSE(fs::exists(f / "summary.md"));
    EXPECT_EQ(slurp(f / "session.json"), R"({"audio_s":0.0})");
    const auto info = testing::python_wave_info(f / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frames, 0);
}

TEST_F(SessionRecorderTest, ContinuingKeepsTheAudioAndOverwritesAnOddByte) {
    const fs::path old = sessions_ / "earlier";
    // 32001 bytes are 16000 whole samples and one stray byte. Writing resumes after the last whole
    // sample, at 44 + 32000, so the single new sample covers the stray byte and the data ends at
    // 32002 bytes.
    make_file(old / "audio.wav", 44 + 32001);
    std::ofstream(old / "transcript.jsonl") << R"({"t":0.5,"text":"kept"})" "\n";
    std::ofstream(old / "summary.md") << "old summary";

    auto folder = start("ignored", /*base=*/1000, old);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), fs::canonical(old));
    record_audio(std::vector<float>{0.5f});
    record_transcript(1000 + 8000, "continued");  // 0.5 s after the base, after 1.0 s of audio
    EXPECT_EQ(finish_recording(std::nullopt), fs::canonical(old));

    const std::string wav = slurp(old / "audio.wav");
    ASSERT_EQ(wav.size(), 44u + 32002u);
    EXPECT_EQ(wav.substr(44 + 32000, 2), std::string("\xFF\x3F")) << "16383, little-endian, over the odd byte";
    EXPECT_EQ(le32(wav, 40), 32002u);
    EXPECT_EQ(slurp(old / "transcript.jsonl"),
              "{\"t\":0.5,\"text\":\"kept\"}\n{\"t\":1.5,\"text\":\"continued\"}\n");
    EXPECT_EQ(slurp(old / "transcript.txt"), "[00:00:00] kept\n[00:00:01] continued\n");
    EXPECT_EQ(slurp(old / "summary.md"), "old summary") << "no summary given: left as it was";
    // 16001 samples / 16000 = 1.0000625: the length covers the old audio as well as the new.
    EXPECT_EQ(slurp(old / "session.json"), R"({"audio_s":1.0000625})");
}

TEST_F(SessionRecorderTest, ContinuingAShortFileStartsAfterTheHeader) {
    const fs::path old = sessions_ / "short";
    // 20 bytes cannot hold a header, so the file counts as having no audio. A full header is
    // written and the samples follow it: 44 + 10 * 2 = 64 bytes.
    make_file(old / "audio.wav", 20);
    auto folder = start("x", 0, old);
    ASSERT_TRUE(folder.ok());
    record_audio(std::vector<float>(10, -1.0f));
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());
    const auto info = testing::python_wave_info(old / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frames, 10);
    EXPECT_EQ(fs::file_size(old / "audio.wav"), 64u);
}

TEST_F(SessionRecorderTest, FoldersThatCannotBeContinuedGiveANewFolder) {
    testing::TempDir elsewhere;
    make_file(elsewhere.path() / "outside" / "audio.wav", 44);
    make_file(sessions_ / "a" / "nested" / "audio.wav", 44);
    fs::create_directories(sessions_ / "no-audio");
    // One folder lies outside the sessions folder, one is nested too deep, one has no audio and
    // one is missing. None of them is an error: the recording simply goes into a new folder.
    for (const fs::path& cont : {elsewhere.path() / "outside", sessions_ / "a" / "nested", sessions_ / "no-audio",
                                 sessions_ / "missing"}) {
        auto folder = start("fresh", 0, cont);
        ASSERT_TRUE(folder.ok()) << cont;
        EXPECT_EQ(folder.value().parent_path(), sessions_) << cont;
        // Compares just the beginning, because from the second round on "fresh" is taken and the
        // name gets a counter.
        EXPECT_EQ(folder.value().filename().string().rfind("fresh", 0), 0u) << cont;
    }
    EXPECT_EQ(fs::file_size(elsewhere.path() / "outside" / "audio.wav"), 44u);
}

TEST_F(SessionRecorderTest, AnM4aOnlyFolderCannotBeContinuedHere) {
    const fs::path old = sessions_ / "recorded-elsewhere";
    make_file(old / "audio.m4a", 100);
    auto folder = start("x", 0, old);
    // Unlike a folder without audio, this one is accepted as a session and then fails when its
    // audio.wav is opened. The start reports that error and does not fall back to a new folder.
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "No such file or directory");
    EXPECT_EQ(std::distance(fs::directory_iterator(old), fs::directory_iterator()), 1) << "left as it was";
    EXPECT_FALSE(finish_recording(std::nullopt).has_value()) << "nothing installed";
}

TEST_F(SessionRecorderTest, SlideTimeCountsTheClockAfterTheContinuedAudio) {
    const fs::path old = sessions_ / "ten-seconds";
    // 160000 samples are 10 s of earlier audio. The slide comes 2.125 s later on the clock, and
    // 12.125 is rounded to 12.13.
    make_file(old / "audio.wav", 44 + 2 * 160000);
    auto clock = std::make_shared<listen::ManualClock>();
    RecorderOptions opts;
    opts.clock = clock;
    opts.idle_wait = 10ms;
    ASSERT_TRUE(start("x", 0, old, opts).ok());
    clock->advance(2125ms);
    record_slide("verse", "John 3:16", "For God so loved", "");
    clock->set_real_grace(10s);
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());
    EXPECT_EQ(slurp(old / "slides.jsonl"),
              "{\"body\":\"For God so loved\",\"kind\":\"verse\",\"sub\":\"\",\"t\":12.13,\"title\":\"John 3:16\"}\n");
}

TEST_F(SessionRecorderTest, StartingWhileRecordingFinishesTheOldFolderFirst) {
    auto first = start("first");
    ASSERT_TRUE(first.ok());
    record_audio(std::vector<float>(16000, 0.25f));
    auto second = start("second");
    ASSERT_TRUE(second.ok());
    // Read right after the second start returned, so that start must have waited until the first
    // folder was complete.
    EXPECT_EQ(slurp(first.value() / "session.json"), R"({"audio_s":1.0})");
    EXPECT_TRUE(fs::exists(first.value() / "transcript.txt"));
    record_audio(std::vector<float>(8000, 0.25f));
    EXPECT_EQ(finish_recording(std::nullopt), second.value());
    EXPECT_EQ(slurp(second.value() / "session.json"), R"({"audio_s":0.5})");
}

// Header rewrites in virtual time: after an item once strictly more than 5 s
// have passed, and after a second without items (shortened here).
TEST_F(SessionRecorderTest, HeaderIsPatchedOnlyAfterMoreThanFiveSeconds) {
    for (const bool idle : {false, true}) {
        auto clock = std::make_shared<listen::ManualClock>();
        auto counted = std::make_shared<ReadCountingClock>(clock);
        RecorderOptions opts;
        opts.clock = counted;
        // Without idle checks only items trigger a rewrite, and the other way round.
        opts.idle_wait = idle ? std::chrono::milliseconds(5) : std::chrono::milliseconds(3600000);
        std::mutex m;
        std::condition_variable cv;
        std::size_t written = 0;
        std::size_t reads_at_write = 0;
        // Runs on the writer thread after a write and before the rewrite decision. It keeps the
        // number of clock reads so far, so one more read than that shows the decision on this
        // block has been made.
        opts.hooks.after_audio_write = [&](std::size_t n) {
            const std::size_t reads = counted->reads();
            std::lock_guard<std::mutex> g(m);
            written += n;
            reads_at_write = reads;
            cv.notify_all();
        };
        auto folder = start(idle ? "idle" : "items", 0, std::nullopt, opts);
        ASSERT_TRUE(folder.ok());
        const fs::path wav = folder.value() / "audio.wav";
        auto header_n = [&] { return le32(slurp_head(wav), 40) / 2; };
        // Returns when the writer has written `total` samples since the start of the run, not just
        // the 100 fed here. The rewrite decision may still be pending, which is why
        // writer_decided() follows where no rewrite is expected.
        auto feed_and_wait = [&](std::size_t total) {
            record_audio(std::vector<float>(100, 0.1f));
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return written == total; });
        };
        // The writer decides on a rewrite after each item, reading the clock.
        auto writer_decided = [&] {
            std::size_t after = 0;
            {
                std::lock_guard<std::mutex> g(m);
                after = reads_at_write;
            }
            counted->wait_for_a_read_after(after);
        };
        // Polls in real time for up to 5 s, because the rewrite happens on the writer thread at
        // some point after the decision.
        auto header_becomes = [&](std::uint32_t n) {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (header_n() != n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            return header_n() == n;
        };

        clock->advance(5s);
        feed_and_wait(100);
        writer_decided();
        EXPECT_EQ(header_n(), 0u) << "exactly 5 s is not more than 5 s (idle " << idle << ")";

        clock->advance(1ns);
        // In the item mode a new block is needed to trigger the rewrite, so the header goes to
        // 200. In the idle mode nothing is fed and the idle check alone brings it to 100.
        if (!idle) feed_and_wait(200);
        EXPECT_TRUE(header_becomes(idle ? 100 : 200)) << "idle " << idle;

        feed_and_wait(idle ? 200 : 300);
        writer_decided();
        EXPECT_EQ(header_n(), idle ? 100u : 200u) << "the patch clock restarted (idle " << idle << ")";

        clock->set_real_grace(10s);
        ASSERT_TRUE(finish_recording(std::nullopt).has_value());
        EXPECT_EQ(header_n(), idle ? 200u : 300u) << "the finish writes the final count";
    }
}

TEST_F(SessionRecorderTest, FeedingNeverWaitsAndTheFinishGivesUpAfterThreeSeconds) {
    auto gate = std::make_shared<Gate>();
    auto clock = std::make_shared<listen::ManualClock>();
    RecorderOptions opts;
    opts.clock = clock;
    // The hook holds its own reference to the gate, since the writer goes on using it after the
    // finish has given up waiting.
    opts.hooks.before_item = [gate](const SessionMsg&) { gate->wait(); };
    auto folder = start("stuck", 0, std::nullopt, opts);
    ASSERT_TRUE(folder.ok());

    record_audio(std::vector<float>(160, 0.5f));
    gate->wait_until_blocked();  // the writer holds the first block
    for (int i = 0; i < 2000; ++i) record_audio(std::vector<float>(160, 0.5f));  // all queued, none waits
    record_transcript(160, "still queued");

    const auto before = clock->now();
    EXPECT_EQ(finish_recording(std::string("late summary")), folder.value());
    // The limit is measured on the virtual clock, so the test sees exactly 3 s without spending
    // them.
    EXPECT_EQ(clock->now() - before, std::chrono::duration_cast<listen::Clock::duration>(3s)) << "waited 3 s, virtually";
    EXPECT_FALSE(fs::exists(folder.value() / "session.json")) << "the writer is still held";

    gate->release();
    ASSERT_TRUE(wait_for_session_writers(20s));
    // The writer drained everything queued before the finish, then finished.
    const auto info = testing::python_wave_info(folder.value() / "audio.wav");
    ASSERT_TRUE(info.has_value());
    // The block the writer was holding and the 2000 queued behind it: nothing is lost although the
    // finish had given up.
    EXPECT_EQ(info->frames, 2001 * 160);
    EXPECT_EQ(slurp(folder.value() / "summary.md"), "late summary");
    EXPECT_EQ(slurp(folder.value() / "transcript.txt"), "[00:00:00] still queued\n");
}

// Two writers must never share one audio file: a start that continues the
// folder of a writer whose finish timed out waits for it, or refuses.
TEST_F(SessionRecorderTest, ContinuingAFolderWhoseWriterIsStillFinishing) {
    auto gate = std::make_shared<Gate>();
    auto clock = std::make_shared<listen::ManualClock>();
    RecorderOptions stuck;
    stuck.clock = clock;
    // Only the finish message is held, so the audio is already in the file and the writer counts
    // as still finishing.
    stuck.hooks.before_item = [gate](const SessionMsg& m) {
        if (std::holds_alternative<FinishMsg>(m)) gate->wait();
    };
    auto folder = start("shared", 0, std::nullopt, stuck);
    ASSERT_TRUE(folder.ok());
    record_audio(std::vector<float>(16000, 0.25f));
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());  // gives up after 3 virtual seconds
    gate->wait_until_blocked();

    // Still held after the wait: refused, nothing installed, nothing touched.
    RecorderOptions virtual_wait;
    // On the virtual clock the wait for the old writer runs out without real time passing, so the
    // refusal comes at once.
    virtual_wait.clock = clock;
    auto refused = start("x", 0, folder.value(), virtual_wait);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kFolderBusyText);
    EXPECT_FALSE(finish_recording(std::nullopt).has_value());

    // Released during the wait (once the starting thread is blocked in it):
    // the new writer starts after the old one ended.
    std::atomic<pid_t> starter{testing::current_thread_id()};
    std::atomic<bool> returned{false};
    std::thread release([gate, &starter, &returned] {
        testing::wait_until_blocked_or_done(starter, returned);
        gate->release();
    });
    // Does not use the virtual clock, on which the wait could run out before the helper opens the
    // gate.
    auto continued = start("x", 0, folder.value());
    // Lets the helper stop watching if the start came back without blocking. It is joined before
    // the assertion, since leaving the test with a joinable thread would end the process.
    returned = true;
    release.join();
    ASSERT_TRUE(continued.ok()) << continued.error();
    record_audio(std::vector<float>(8000, -0.25f));
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());

    const auto rec = testing::read_wav(folder.value() / "audio.wav");
    ASSERT_EQ(rec.raw16.size(), 24000u);
    // The samples on both sides of the seam: 0.25 * 32767 = 8191.75 is cut to 8191, and the second
    // writer's -0.25 follows directly as -8191.
    EXPECT_EQ(rec.raw16[15999], 8191);
    EXPECT_EQ(rec.raw16[16000], -8191);
    EXPECT_EQ(slurp(folder.value() / "session.json"), R"({"audio_s":1.5})");
}

// Feeding from the callback, recognizer and command threads while runs start
// and stop: every folder ends as a consistent recording.
TEST_F(SessionRecorderTest, FeedingFromManyThreadsWhileRunsStartAndStop) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    feeders.emplace_back([&] {
        const std::vector<float> block(160, 0.1f);
        while (!stop) record_audio(block);
    });
    feeders.emplace_back([&] {
        for (std::uint64_t pos = 0; !stop; pos += 1600) record_transcript(pos, "words");
    });
    feeders.emplace_back([&] {
        while (!stop) {
            record_slide("verse", "t", "b", "s");
            std::this_thread::yield();
        }
    });
    std::vector<fs::path> folders;
    for (int run = 0; run < 5; ++run) {
        // Each run lasts until the feeders' audio reached its file, so every
        // run finishes with a writer that has work in hand.
        auto written = std::make_shared<Gate>();
        RecorderOptions opts;
        opts.hooks.after_audio_write = [written](std::size_t) { written->release(); };
        // Runs 1 and 3 continue the folder of the run before, while 0, 2 and 4 get new ones. The
        // list therefore names some folders twice, and a continued folder is checked in its final
        // state.
        auto folder = start("run", 0, run % 2 == 1 ? std::optional<fs::path>(folders.back()) : std::nullopt, opts);
        ASSERT_TRUE(folder.ok()) << folder.error();
        folders.push_back(folder.value());
        // Here the Gate works the other way round: the writer opens it and the test waits. Later
        // writes release it again, which changes nothing.
        written->wait();
        ASSERT_EQ(finish_recording(std::nullopt), folder.value());
    }
    stop = true;
    for (auto& t : feeders) t.join();
    ASSERT_TRUE(wait_for_session_writers(20s));
    for (const auto& f : folders) {
        const auto info = testing::python_wave_info(f / "audio.wav");
        ASSERT_TRUE(info.has_value()) << f;
        // The header counts exactly the samples in the file, with no part of a block left over,
        // whatever the feeders were doing at the finish.
        EXPECT_EQ(fs::file_size(f / "audio.wav"), 44u + 2u * static_cast<std::uint64_t>(info->frames)) << f;
        const auto j = nlohmann::json::parse(slurp(f / "session.json"));
        EXPECT_EQ(j["audio_s"].get<double>(), static_cast<double>(info->frames) / 16000.0) << f;
    }
}

TEST(SessionWriter, AClosedQueueWithoutFinishKeepsTheAudioPlayable) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path();
    const int fd = ::open((dir / "audio.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The writer is run here without the recorder, so the test has to put the empty header in
    // place itself before the thread starts.
    ASSERT_TRUE(write_wav_header(fd, 0).ok());
    auto queue = std::make_shared<SessionQueue>();
    WriterSetup setup;
    setup.folder = dir;
    setup.audio_fd = fd;
    setup.queue = queue;
    setup.clock = std::make_shared<listen::ManualClock>();
    std::thread writer(session_writer, std::move(setup));
    {
        // The inner scope ends the sender's life, and that closes the queue. The writer still
        // handles the two items already in it, then ends without having seen a finish message.
        SessionSender sender(queue);
        sender.send(AudioMsg{std::vector<float>(320, 0.5f)});
        nlohmann::json line{{"t", 0.0}, {"text", "hello"}};
        sender.send(LineMsg{LineFile::Transcript, line});
    }  // the sender is dropped: no finish
    writer.join();
    const auto info = testing::python_wave_info(dir / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frames, 320);
    EXPECT_EQ(slurp(dir / "transcript.txt"), "[00:00:00] hello\n");
    // session.json belongs to a proper finish, so it is absent, although the header and the
    // transcript text were brought up to date.
    EXPECT_FALSE(fs::exists(dir / "session.json"));
    EXPECT_FALSE(queue->push(AudioMsg{})) << "the reader is gone";
}

TEST_F(SessionRecorderTest, AudioStopsAtTheLargestCountTheHeaderCanHold) {
    const fs::path old = sessions_ / "long";
    // Leaves room for 10 samples. Of the first block of 100 just 10 are written, and the second
    // block adds nothing.
    const std::uint64_t existing = kMaxWavSamples - 10;
    make_file(old / "audio.wav", 44);
    fs::resize_file(old / "audio.wav", 44 + 2 * existing);  // sparse: no disk used
    auto folder = start("x", 0, old);
    ASSERT_TRUE(folder.ok()) << folder.error();
    record_audio(std::vector<float>(100, 0.5f));
    record_audio(std::vector<float>(100, 0.5f));
    ASSERT_TRUE(finish_recording(std::nullopt).has_value());
    const std::string head = slurp_head(old / "audio.wav");
    // 2ull is needed: the size, 44 + 2 * 2147483629 = 4294967302, no longer fits in 32 bits, while
    // the two header fields below still do.
    EXPECT_EQ(fs::file_size(old / "audio.wav"), 44u + 2ull * kMaxWavSamples);
    EXPECT_EQ(le32(head, 40), 2u * kMaxWavSamples);
    EXPECT_EQ(le32(head, 4), 36u + 2u * kMaxWavSamples);
}

}  // namespace
}  // namespace kelvara::session
