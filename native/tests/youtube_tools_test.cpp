// yt-dlp installation, checked downloads and updates, and finding ffmpeg.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "lib/youtube/ytdlp_tools.hpp"
#include "youtube_test_support.hpp"

namespace kelvara::testing {
namespace {

namespace fs = std::filesystem;
using youtube::ensure_ytdlp;

TEST(YtdlpMarker, ReadsOnlyAPlainUnsignedNumber) {
    // One digit more than the 20 of the largest 64-bit value, so it overflows whatever the digits
    // are.
    const std::string twenty_one(21, '9');
    // Text that is not a plain number gives 0, which marker_fresh treats as stale, so a damaged
    // marker leads to an update and not to an error. One leading plus is allowed and a minus never
    // is, even in "-0". UINT64_MAX is read in full, and one more gives 0 instead of wrapping.
    const struct {
        std::string text;
        std::uint64_t value;
    } cases[] = {
        {"1800000000", 1800000000},
        {" 1800000000\n", 1800000000},
        {"\u3000\t42\u2028", 42},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},
        {twenty_one, 0},
        {"-5", 0},
        {"-0", 0},
        {"++1", 0},
        {"+", 0},
        {"-", 0},
        {"", 0},
        {"12a", 0},
        {"1 2", 0},
        {"\u200b12", 0},  // a zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(youtube::parse_marker(c.text), c.value) << "'" << c.text << "'";
}

TEST(YtdlpMarker, FreshForOneDayAndNeverFromTheFuture) {
    const std::uint64_t now = 1'800'000'000;
    EXPECT_TRUE(youtube::marker_fresh(now, now));
    // The day is inclusive: a marker exactly 86,400 seconds old is still fresh, and one second
    // more makes it stale.
    EXPECT_TRUE(youtube::marker_fresh(now - 86'400, now));
    EXPECT_FALSE(youtube::marker_fresh(now - 86'401, now));
    // A marker ahead of the clock is stale, so a clock that was wrong once cannot put off updates
    // until that time comes.
    EXPECT_FALSE(youtube::marker_fresh(now + 1, now));
    EXPECT_FALSE(youtube::marker_fresh(0, now));
}

using YtdlpInstall = YoutubeFixture;

TEST_F(YtdlpInstall, FirstUseDownloadsTheCheckedReleaseOnce) {
    // The added line is a Python comment: the script behaves as before, but its bytes and digest
    // differ from the plain fake, so the comparison below shows where the file came from.
    const std::string release = std::string(kFakeYtdlp) + "# release\n";
    serve_release(release);
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), program());
    EXPECT_EQ(read_text(program()), release);
    struct stat st{};
    ASSERT_EQ(::stat(program().c_str(), &st), 0);
    // The mask takes in the setuid, setgid and sticky bits as well, so none of them may be set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The time comes from config.unix_now, which the fixture fixes at kNow, so the marker can be
    // compared exactly.
    EXPECT_EQ(read_text(marker()), std::to_string(kNow));
    EXPECT_FALSE(fs::exists(tools / "yt-dlp.part"));
    // One installer message, nothing else in it; the new program is not run.
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "media-progress");
    EXPECT_EQ(events[0].second.dump(), R"({"id":"","status":"Getting the YouTube downloader (yt-dlp)…"})");
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(latest_hits(), 1);
}

TEST_F(YtdlpInstall, AWorkingProgramWithAFreshMarkerIsCheckedAndUsed) {
    // The oldest marker that still counts as fresh, so the lack of requests also tests the edge of
    // the day.
    install_fake(kNow - 86'400);
    // The fake has no scenario of this name. It answers --version before it looks for one, and
    // other arguments would end with exit code 2, so a run that is not a version check would fail.
    set_scenario("version-ok");
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(latest_hits(), 0);
    const auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["args"], nlohmann::json::array({"--version"}));
    EXPECT_TRUE(r[0]["stdin_null"].get<bool>());
    // A further number in this list would be a descriptor of the test process, such as a server
    // socket, that leaked into the child.
    EXPECT_EQ(r[0]["fds"], nlohmann::json::array({0, 1, 2, 3}));  // 3: the listing itself
    EXPECT_TRUE(r[0]["group_leader"].get<bool>());
    // A passed version check does not renew the marker; otherwise a program in daily use would
    // never become old enough for an update.
    EXPECT_EQ(read_text(marker()), std::to_string(kNow - 86'400));
}

TEST_F(YtdlpInstall, AFailingProgramIsFetchedAgainInTheSameCall) {
    install_fake();
    // The scenario stays set after the download, so the new program would fail the check too. The
    // call succeeds because a program that was just fetched and verified is not run again.
    set_scenario("version-fail");
    const std::string release = std::string(kFakeYtdlp) + "# fixed\n";
    serve_release(release);
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(read_text(program()), release);
    EXPECT_EQ(host.events().size(), 1u);
    EXPECT_EQ(runs().size(), 1u);  // the failed check only
}

TEST_F(YtdlpInstall, AHungVersionCheckIsEndedAndTheProgramFetchedAgain) {
    install_fake();
    set_scenario("version-hang");
    // The fake sleeps 60 seconds on --version, so finishing within the 20 seconds checked below is
    // possible only if it was ended.
    config.version_limit = std::chrono::milliseconds(300);
    serve_release(std::string(kFakeYtdlp) + "# fixed\n");
    const auto start = std::chrono::steady_clock::now();
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(latest_hits(), 1);
}

TEST_F(YtdlpInstall, SomethingNotAFileAtTheProgramPathIsReplaced) {
    // The folder has something in it, so neither a plain remove nor a rename over it would work;
    // its whole content has to go before the program can take its place.
    fs::create_directories(program() / "inside");
    serve_release(kFakeYtdlp);
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(fs::is_regular_file(program()));
}

TEST_F(YtdlpInstall, ReleasesThatDoNotCheckOutAreNeverKept) {
    const std::string release = kFakeYtdlp;
    // The rows share one server, and a later route for a path replaces the earlier one. So each
    // row calls serve_release first and then changes one answer; the last row needs only the first
    // address. The handlers hold the release text by reference, so it has to outlive the loop.
    const struct {
        const char* what;
        std::function<void()> serve;
        const char* says;
    } cases[] = {
        {"digest differs", [&] { serve_release(release, std::string(64, 'a')); },
         "does not match"},
        {"no sums file",
         [&] {
             serve_release(release);
             server_.route(std::string("/yt-dlp/yt-dlp/releases/download/") + kTag + "/SHA2-256SUMS",
                             [](const HttpsRequest&, HttpsConn& c) { c.respond(404, "gone"); });
         },
         "status code 404"},
        {"sums without yt-dlp",
         [&] {
             serve_release(release);
             // The digest is right but belongs to another name. The name has to match as a whole;
             // yt-dlp_linux must not pass for yt-dlp just because it begins the same way.
             server_.route(std::string("/yt-dlp/yt-dlp/releases/download/") + kTag + "/SHA2-256SUMS",
                             [&](const HttpsRequest&, HttpsConn& c) { c.respond(200, sha256_hex(release) + "  yt-dlp_linux\n"); });
         },
         "do not list yt-dlp"},
        {"no release tag",
         [&] {
             // Answers the file directly, without the redirect whose address carries the tag.
             // Without a tag there is no telling which release's sums belong to the file.
             server_.route("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp",
                             [&](const HttpsRequest&, HttpsConn& c) { c.respond(200, release); });
         },
         "could not be identified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve();
        write_text(dir_.path() / "fake.log", "");
        auto got = ensure_ytdlp(host, config);
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().starts_with("Could not download yt-dlp: ")) << got.error();
        EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
        // Neither the program, the part file nor the marker may remain, or a later call could take
        // the refused release for an installed one.
        EXPECT_FALSE(fs::exists(program()));
        EXPECT_FALSE(fs::exists(tools / "yt-dlp.part"));
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_TRUE(runs().empty());
    }
}

TEST_F(YtdlpInstall, TheChecksumComesFromTheReleaseThatWasDownloaded) {
    // "latest" moves on between the two requests: the sums of the release
    // actually downloaded are the ones that count.
    const std::string first = std::string(kFakeYtdlp) + "# first\n";
    // Both releases stay reachable under their own tags; only the "latest" address is shared, and
    // the route below takes it over.
    serve_release(first, std::nullopt, "2026.01.01");
    serve_release("something else", std::nullopt, "2026.02.02");
    const std::string base = server_.base();
    std::atomic<int> served{0};
    server_.route("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp", [&, base](const HttpsRequest&, HttpsConn& c) {
        // The first request is sent to the first release and later ones to the second, so asking
        // "latest" again for the sums would lead to the wrong file and a digest that does not
        // match.
        const char* tag = served++ == 0 ? "2026.01.01" : "2026.02.02";
        c.respond(302, "", {"Location: " + base + "yt-dlp/yt-dlp/releases/download/" + tag + "/yt-dlp"});
    });
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(read_text(program()), first);
    EXPECT_EQ(server_.hits("/yt-dlp/yt-dlp/releases/download/2026.02.02/SHA2-256SUMS"), 0);
}

TEST_F(YtdlpInstall, ARefusedDownloadCreatesNoFile) {
    auto got = ensure_ytdlp(host, config);  // nothing routed: 404
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Could not download yt-dlp: " + latest_url() + ": status code 404");
    // The tools folder is made before the request, so it is there even though the download was
    // refused.
    EXPECT_TRUE(fs::is_directory(tools));
    EXPECT_FALSE(fs::exists(program()));
    EXPECT_FALSE(fs::exists(tools / "yt-dlp.part"));
    EXPECT_EQ(host.events().size(), 1u);  // the installer message came first

    // After a redirect the answering address is named, and where it came from.
    server_.route("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp", [this](const HttpsRequest&, HttpsConn& c) {
        // No route exists for this address, so the redirect ends in a 404 and the error has two
        // addresses to name.
        c.respond(302, "", {"Location: " + server_.base() + "moved"});
    });
    got = ensure_ytdlp(host, config);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Could not download yt-dlp: " + server_.base() + "moved: status code 404 (redirected from " +
                               latest_url() + ")");
}

TEST_F(YtdlpInstall, AFifthRedirectFails) {
    // Builds a chain from the latest address to /hop1, /hop2 and so on. Four redirects are
    // followed, up to /hop4; its answer is the fifth, so /hop5 is never asked for although it has
    // a route.
    for (int i = 0; i < 6; ++i) {
        const std::string from = i == 0 ? "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp" : "/hop" + std::to_string(i);
        const std::string to = server_.base() + "hop" + std::to_string(i + 1);
        server_.route(from, [to](const HttpsRequest&, HttpsConn& c) { c.respond(302, "", {"Location: " + to}); });
    }
    auto got = ensure_ytdlp(host, config);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("Could not download yt-dlp: ")) << got.error();
    EXPECT_EQ(server_.hits("/hop5"), 0);
}

TEST_F(YtdlpInstall, ABodyCutShortLeavesThePartFileAndTheNextCallStartsOver) {
    serve_release(kFakeYtdlp);
    server_.route(std::string("/objects/") + kTag + "/blob", [](const HttpsRequest&, HttpsConn& c) {
        // Announces 100,000 bytes and closes after 5,000, so only the length shows that the body
        // is incomplete.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(5000, '#'));
    });
    auto got = ensure_ytdlp(host, config);
    ASSERT_FALSE(got.ok());
    // Failing in the middle of the body gives a different text from a refused request: the usual
    // lead-in is absent.
    EXPECT_FALSE(got.error().starts_with("Could not download")) << got.error();
    EXPECT_EQ(fs::file_size(tools / "yt-dlp.part"), 5000u);
    EXPECT_FALSE(fs::exists(program()));

    serve_release(kFakeYtdlp);
    got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    // The part file still held 5,000 bytes of '#'. An exact match shows that they were
    // overwritten, not continued from.
    EXPECT_EQ(read_text(program()), kFakeYtdlp);
    EXPECT_EQ(host.events().size(), 2u);
}

TEST_F(YtdlpInstall, ADownloadLargerThanTheCapIsCutOffAndNeverKept) {
    config.max_program_bytes = 1 << 20;
    const std::string too_long = "Could not download yt-dlp: the download is larger than 1 MiB, more than a yt-dlp release can be";
    const std::string sums = std::string("/yt-dlp/yt-dlp/releases/download/") + kTag + "/SHA2-256SUMS";
    // One byte over the cap of 1,048,576, the smallest size that has to be refused.
    const std::string big((1 << 20) + 1, '#');
    const struct {
        const char* what;
        std::function<void(HttpsConn&)> answer;
    } cases[] = {
        // Refused by its announced length, before a file is made.
        {"announced", [&](HttpsConn& c) { c.respond(200, big); }},
        // No length announced: cut off at the cap while it arrives.
        {"unannounced",
         [&](HttpsConn& c) { c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big + big); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The sums served here are right for the large body, so its size is the only reason left
        // to refuse it. The blob route is replaced afterwards to choose how the body is sent.
        serve_release(big);
        server_.route(std::string("/objects/") + kTag + "/blob",
                      [&c](const HttpsRequest&, HttpsConn& conn) { c.answer(conn); });
        auto got = ensure_ytdlp(host, config);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), too_long);
        EXPECT_FALSE(fs::exists(tools / "yt-dlp.part"));
        EXPECT_FALSE(fs::exists(program()));
        EXPECT_EQ(server_.hits(sums), 0);  // the check never had to refuse it
    }
    // A release of exactly the cap is taken.
    const std::string at_cap = std::string(kFakeYtdlp) + std::string((1 << 20) - std::string(kFakeYtdlp).size(), '#');
    serve_release(at_cap);
    auto got = ensure_ytdlp(host, config);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(fs::file_size(program()), 1u << 20);
}

TEST_F(YtdlpInstall, TwoCallsAtOnceDownloadOnce) {
    serve_release(kFakeYtdlp);
    set_scenario("version-ok");
    // launch::async forces real threads, so the two calls can overlap while sharing one host and
    // config. The call that comes second has to wait and then use the program the first one
    // installed; one request and one installer message show that.
    auto a = std::async(std::launch::async, [&] { return ensure_ytdlp(host, config); });
    auto b = std::async(std::launch::async, [&] { return ensure_ytdlp(host, config); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra.ok() && rb.ok());
    EXPECT_EQ(ra.value(), rb.value());
    EXPECT_EQ(latest_hits(), 1);
    EXPECT_EQ(host.events().size(), 1u);
}

TEST_F(YtdlpInstall, WithoutPythonNothingIsFetched) {
    // The missing interpreter is noticed before the installer message and before a request, so the
    // user is not told of a download that could not be used.
    config.python = dir_.path() / "no-python3";
    auto got = ensure_ytdlp(host, config);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("Python 3"), std::string::npos);
    EXPECT_EQ(latest_hits(), 0);
    EXPECT_TRUE(host.events().empty());
}

TEST_F(YtdlpInstall, WithoutADataFolderTheAnswerIsItsText) {
    // Both variables have to go, because the data folder can be found through either. The two
    // guards put them back at the end of the test.
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto got = ensure_ytdlp(host, config);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "unknown path");
    EXPECT_TRUE(host.events().empty());
    EXPECT_FALSE(youtube::tools_dir().ok());
}

TEST_F(YtdlpInstall, AStaleMarkerIsRewrittenAndTheCheckedUpdateSwappedIn) {
    // Three ways to be stale: too old, ahead of the clock, and the 0 that an unreadable marker
    // gives.
    const struct {
        const char* what;
        std::uint64_t marker;
    } cases[] = {{"a day and a second old", kNow - 86'401}, {"from the future", kNow + 5}, {"zero", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the plain fake back in each round, since the round before left its update as the
        // program.
        install_fake(c.marker);
        set_scenario("version-ok");
        const std::string update = std::string(kFakeYtdlp) + "# update " + c.what + "\n";
        serve_release(update);
        auto got = ensure_ytdlp(host, config);
        ASSERT_TRUE(got.ok()) << got.error();
        // Read before the wait below: the marker is renewed by the time the call returns and does
        // not depend on how the update ends.
        EXPECT_EQ(read_text(marker()), std::to_string(kNow));
        // The update runs on a thread of its own. Without this wait the program could be read too
        // early, or the next round could install its fake while the swap is still going on.
        ASSERT_TRUE(youtube::wait_for_youtube_threads(std::chrono::seconds(20)));
        EXPECT_EQ(read_text(program()), update);
        EXPECT_FALSE(fs::exists(tools / "yt-dlp.update.part"));
        EXPECT_TRUE(host.events().empty());  // the update is silent
        // -U is yt-dlp's own updater. The log is not cleared between rounds, so this covers all
        // runs so far.
        for (const auto& r : runs()) EXPECT_NE(r["args"], nlohmann::json::array({"-U"}));
    }
}

TEST_F(YtdlpInstall, AnUpdateThatDoesNotCheckOutLeavesTheProgramAlone) {
    // 100,000 seconds is more than the 86,400 of a day, so the call starts an update.
    install_fake(kNow - 100'000);
    set_scenario("version-ok");
    serve_release("print('evil')\n", std::string(64, 'b'));
    ASSERT_TRUE(ensure_ytdlp(host, config).ok());
    ASSERT_TRUE(youtube::wait_for_youtube_threads(std::chrono::seconds(20)));
    EXPECT_EQ(read_text(program()), kFakeYtdlp);
    EXPECT_FALSE(fs::exists(tools / "yt-dlp.update.part"));
    // The marker is renewed although the update failed, so the next try comes once it has aged
    // again and not at each call.
    EXPECT_EQ(read_text(marker()), std::to_string(kNow));
}

TEST_F(YtdlpInstall, InstallAnswersTheBareTextAndLogsItWithALeadIn) {
    const fs::path log = dir_.path() / "kelvara.log";
    log_testing::set_log_path(log);
    auto st = youtube::install_ytdlp(host, config);
    // The log path is shared by the whole process, so it is put back before the first assertion
    // that could leave the test early.
    log_testing::set_log_path(std::nullopt);
    ASSERT_FALSE(st.ok());
    const std::string expected = "Could not download yt-dlp: " + latest_url() + ": status code 404";
    EXPECT_EQ(st.error(), expected);
    EXPECT_NE(read_text(log).find("ERROR yt-dlp install failed: " + expected), std::string::npos);

    install_fake();
    set_scenario("version-ok");
    EXPECT_TRUE(youtube::install_ytdlp(host, config).ok());
    // The one request is from the failed call above.
    EXPECT_EQ(latest_hits(), 1);  // the working program needed no request
}

TEST_F(YtdlpInstall, TestsNeverLeaveTheMachine) {
    // An address outside this machine. The fixture switched on loopback_only, so the request has
    // to fail, and the error has to name the address that was tried.
    config.release_host = "https://192.0.2.1";
    auto got = ensure_ytdlp(host, config);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("https://192.0.2.1/"), std::string::npos) << got.error();
}

// ---------------------------------------------------------------------------
// ffmpeg

class FindFfmpeg : public YoutubeFixture {
protected:
    // Makes an ffmpeg that is never run: the search goes by file type and permission, so a
    // one-line script is enough. With executable false the mode is 0644, which has to make the
    // search pass it over.
    fs::path stub(const fs::path& folder, bool executable = true) {
        fs::create_directories(folder);
        const fs::path f = folder / "ffmpeg";
        write_text(f, "#!/bin/sh\n");
        ::chmod(f.c_str(), executable ? 0755 : 0644);
        return f;
    }
};

TEST_F(FindFfmpeg, TheFirstExecutableFileInTheOrder) {
    const fs::path fixed1 = dir_.path() / "fixed1", fixed2 = dir_.path() / "fixed2";
    const fs::path p1 = dir_.path() / "p1", p2 = dir_.path() / "p2";
    config.ffmpeg_folders = {fixed1, fixed2};
    // The order is the tools folder, then the fixed folders, then PATH from left to right. One row
    // lists p2 before p1 so that the order of PATH and not of the names decides. A folder normally
    // has execute permission too, so permission alone does not make a match.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string path_var;
        std::optional<fs::path> expected;
    } cases[] = {
        {"tools folder before PATH", [&] { stub(tools); stub(p1); }, p1.string(), tools / "ffmpeg"},
        {"a folder named ffmpeg is passed over",
         [&] { fs::create_directories(tools / "ffmpeg"); stub(fixed2); }, p1.string(), fixed2 / "ffmpeg"},
        {"fixed folders in order, then PATH in order", [&] { stub(p2); stub(p1); }, p2.string() + ":" + p1.string(),
         p2 / "ffmpeg"},
        {"a file that cannot run is passed over", [&] { stub(p1, false); stub(p2); },
         p1.string() + ":" + p2.string(), p2 / "ffmpeg"},
        {"a link to a file counts",
         [&] {
             stub(dir_.path() / "real");
             // The target's folder is not on PATH, so the file can be found only through the link,
             // and the answer is the link's own path, not what it points to.
             fs::create_directories(p1);
             fs::create_symlink(dir_.path() / "real" / "ffmpeg", p1 / "ffmpeg");
         },
         p1.string(), p1 / "ffmpeg"},
        {"nothing anywhere", [] {}, p1.string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what earlier rows made; a leftover in the tools folder would win over all later
        // places.
        for (const auto& d : {tools, fixed1, fixed2, p1, p2, dir_.path() / "real"}) fs::remove_all(d);
        c.arrange();
        ScopedEnv path("PATH", c.path_var);
        EXPECT_EQ(youtube::find_ffmpeg(config), c.expected);
    }
}

TEST_F(FindFfmpeg, EmptyAndRelativePathEntriesNeverNameTheWorkingFolder) {
    const fs::path cwd = dir_.path() / "cwd";
    stub(cwd);
    stub(cwd / "bin");
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    // Shells read an empty PATH entry as the working folder. There is an ffmpeg both in that
    // folder and in its bin, so each of these values would find one if empty or relative entries
    // were followed.
    for (const char* path_var : {"", ":", "/nonexistent::/nonexistent", ".", "bin"}) {
        ScopedEnv path("PATH", std::string(path_var));
        EXPECT_EQ(youtube::find_ffmpeg(config), std::nullopt) << "PATH=" << path_var;
    }
    // The working folder belongs to the whole process and lies inside the test's temporary folder
    // here. The loop uses EXPECT, so a failed check still reaches this line.
    fs::current_path(before);
}

TEST_F(FindFfmpeg, MediaToolsAnswersEvenWithoutADataFolder) {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const fs::path p1 = dir_.path() / "p1";
    {
        ScopedEnv path("PATH", p1.string());
        // The folder does not exist yet; a PATH entry like that counts as nothing found. The
        // fixture leaves ffmpeg_folders empty, so an ffmpeg installed on the machine cannot change
        // the answer.
        EXPECT_EQ(youtube::media_tools(config).dump(), R"({"ffmpeg":false})");
        stub(p1);
        // The same config now gives another answer, so the search is made anew on each call and an
        // ffmpeg installed later is noticed.
        EXPECT_EQ(youtube::media_tools(config).dump(), R"({"ffmpeg":true})");
    }
    // Unset is a different case from empty: there is no text to split at all. The stub still
    // exists but can no longer be reached.
    ScopedEnv no_path("PATH", std::nullopt);
    EXPECT_EQ(youtube::media_tools(config).dump(), R"({"ffmpeg":false})");
}

}  // namespace
}  // namespace kelvara::testing
