// Test support for the YouTube tools: a fake yt-dlp (a small Python program
// whose behaviour a test picks through the environment) installed as the
// program in a fresh data folder, and a fake release host on 127.0.0.1.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/models/http_download.hpp"
#include "lib/youtube/config.hpp"
#include "lib/youtube/ytdlp_tools.hpp"
#include "models_test_server.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara::testing {

// FAKE_YTDLP_SCENARIO picks what it does; FAKE_YTDLP_LOG (when set) gets one
// JSON line per run: its arguments, working folder, whether standard input
// is /dev/null, its open descriptors and whether it leads its own group.
inline constexpr const char* kFakeYtdlp = R"PY(#!/usr/bin/env python3
import json, os, stat, sys, time

args = sys.argv[1:]
scenario = os.environ.get("FAKE_YTDLP_SCENARIO", "")
log = os.environ.get("FAKE_YTDLP_LOG")
if log:
    st = os.fstat(0)
    null = os.stat("/dev/null")
    fds = sorted(int(f) for f in os.listdir("/proc/self/fd"))
    with open(log, "a") as f:
        f.write(json.dumps({
            "args": args, "cwd": os.getcwd(),
            "stdin_null": stat.S_ISCHR(st.st_mode) and st.st_rdev == null.st_rdev,
            "fds": fds, "group_leader": os.getpgid(0) == os.getpid(),
        }) + "\n")

def out(text):
    sys.stdout.write(text)
    sys.stdout.flush()

def err(text):
    sys.stderr.write(text)
    sys.stderr.flush()

def from_files():
    for name, stream in (("FAKE_YTDLP_STDOUT", sys.stdout.buffer), ("FAKE_YTDLP_STDERR", sys.stderr.buffer)):
        path = os.environ.get(name)
        if path:
            with open(path, "rb") as f:
                stream.write(f.read())
            stream.flush()

def stem():
    template = args[args.index("-o") + 1]
    return template[: -len(".%(ext)s")]

if args == ["--version"]:
    if scenario == "version-fail":
        sys.exit(1)
    if scenario == "version-hang":
        time.sleep(60)
    out("2026.01.01\n")
    sys.exit(0)

if scenario == "print":
    from_files()
    sys.exit(int(os.environ.get("FAKE_YTDLP_EXIT", "0")))
if scenario == "hang":
    err("[youtube] starting\nERROR: still waiting\n")
    time.sleep(60)
if scenario == "hang-grandchild":
    if os.fork() == 0:
        with open(os.environ["FAKE_YTDLP_PIDFILE"], "w") as f:
            f.write(str(os.getpid()))
        time.sleep(60)
        os._exit(0)
    err("ERROR: parent waiting\n")
    time.sleep(60)
if scenario == "exit-leaving-grandchild":
    if os.fork() == 0:
        with open(os.environ["FAKE_YTDLP_PIDFILE"], "w") as f:
            f.write(str(os.getpid()))
        time.sleep(60)
        os._exit(0)
    out("{}")
    sys.exit(0)
if scenario == "download":
    s = stem()
    for name in (s + ".part", s + ".f137.mp4", s + ".mp4"):
        open(name, "w").close()
    for line in ("[download] Destination: x\n", "  45.3%\n", "N/A%\n", "nan%\n", "+5%\n", "100.0%\n"):
        out(line)
    sys.exit(0)
if scenario == "download-decoys":
    s = stem()
    for name in (s + ".part", s + ".f137.mp4", s + ".flv", s + ".flac"):
        open(name, "w").close()
    sys.exit(0)
if scenario == "download-fail":
    out("  12.0%\n")
    err("[youtube] x: Downloading webpage\nERROR: [youtube] first problem\nWARNING: careful\nERROR: [youtube] second problem\nlast words\n")
    sys.exit(1)
if scenario == "download-fail-bad-utf8":
    sys.stderr.buffer.write(b"ERROR: caf\xe9\n")
    sys.stderr.flush()
    sys.exit(1)
if scenario == "big-stderr":
    s = stem()
    chunk = "x" * 1023 + "\n"
    for i in range(1024):
        err(chunk)
        if i % 64 == 0:
            out("%.1f%%\n" % (i / 10.24))
    open(s + ".m4a", "w").close()
    sys.exit(0)
if scenario == "flood":
    s = stem()
    n = int(os.environ.get("FAKE_YTDLP_LINES", "10000"))
    lines = "".join("%.1f%%\n" % (i * 100.0 / n) for i in range(n))
    out(lines)
    open(s + ".mp4", "w").close()
    sys.exit(0)
if scenario == "exit0-nofile":
    sys.exit(0)
err("ERROR: no scenario " + scenario + "\n")
sys.exit(2)
)PY";

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kDigits[md[i] >> 4];
        out += kDigits[md[i] & 15];
    }
    return out;
}

// Every test of the YouTube tools: a fresh data folder (XDG_DATA_HOME), a
// fixed clock, the fake yt-dlp's log, and a release host on 127.0.0.1 that
// no test reaches past.
class YoutubeFixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t kNow = 1'800'000'000;
    static constexpr const char* kTag = "2026.01.01";

    YoutubeFixture()
        : xdg_("XDG_DATA_HOME", dir_.path().string()),
          scenario_("FAKE_YTDLP_SCENARIO", std::string("print")),
          log_env_("FAKE_YTDLP_LOG", (dir_.path() / "fake.log").string()),
          server_(dir_.path()) {
        http_testing::loopback_only(true);
        config.release_host = server_.base().substr(0, server_.base().size() - 1);
        config.ca_file = server_.ca_file();
        config.unix_now = [this] { return now.load(); };
        config.ffmpeg_folders = {};
        tools = dir_.path() / "com.kelvara.desktop" / "tools";
    }
    ~YoutubeFixture() override { (void)youtube::wait_for_youtube_threads(std::chrono::seconds(30)); }

    std::filesystem::path program() const { return tools / "yt-dlp"; }
    std::filesystem::path marker() const { return tools / "yt-dlp.checked"; }

    // The fake as the installed program with a fresh marker, so nothing is
    // fetched or updated.
    void install_fake(std::uint64_t marker_time = kNow) {
        std::filesystem::create_directories(tools);
        write_text(program(), kFakeYtdlp);
        ::chmod(program().c_str(), 0755);
        write_text(marker(), std::to_string(marker_time));
    }

    // Serves `body` as the latest release (tag kTag, through one redirect to
    // the tag and one to a download host) with a sums file for it.
    void serve_release(const std::string& body, std::optional<std::string> listed_digest = std::nullopt,
                       const std::string& tag = kTag) {
        const std::string base = server_.base();
        server_.route("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp", [base, tag](const HttpsRequest&, HttpsConn& c) {
            c.respond(302, "", {"Location: " + base + "yt-dlp/yt-dlp/releases/download/" + tag + "/yt-dlp"});
        });
        server_.route("/yt-dlp/yt-dlp/releases/download/" + tag + "/yt-dlp",
                      [base, tag](const HttpsRequest&, HttpsConn& c) {
                          c.respond(302, "", {"Location: " + base + "objects/" + tag + "/blob"});
                      });
        server_.route("/objects/" + tag + "/blob",
                      [body](const HttpsRequest&, HttpsConn& c) { c.respond(200, body); });
        const std::string sums = "0000000000000000000000000000000000000000000000000000000000000000  yt-dlp.exe\n" +
                                 listed_digest.value_or(sha256_hex(body)) + "  yt-dlp\n";
        server_.route("/yt-dlp/yt-dlp/releases/download/" + tag + "/SHA2-256SUMS",
                      [sums](const HttpsRequest&, HttpsConn& c) { c.respond(200, sums); });
    }
    int latest_hits() { return server_.hits("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp"); }
    std::string latest_url() { return server_.base() + "yt-dlp/yt-dlp/releases/latest/download/yt-dlp"; }

    // The fake's runs, one JSON object each.
    std::vector<nlohmann::json> runs() {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_text(dir_.path() / "fake.log"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // The fixture restores the variable when the test ends.
    static void set_scenario(const std::string& s) { ::setenv("FAKE_YTDLP_SCENARIO", s.c_str(), 1); }

    TempDir dir_;
    ScopedEnv xdg_;
    ScopedEnv scenario_;
    ScopedEnv log_env_;
    TestHttpsServer server_;
    std::atomic<std::uint64_t> now{kNow};
    youtube::Config config;
    std::filesystem::path tools;
    TestHost host;
};

}  // namespace kelvara::testing
