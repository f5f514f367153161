// The process runner: argument lists, standard streams, groups, limits and
// ending a child through its pidfd.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/process/child.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process::Child;
using process::Output;
using process::Spec;

process::Spec python(std::string code, std::vector<std::string> more = {}) {
    Spec s;
    s.program = "/usr/bin/python3";
    s.args = {"-c", std::move(code)};
    for (auto& m : more) s.args.push_back(std::move(m));
    s.out = Output::Pipe;
    s.err = Output::Pipe;
    return s;
}

struct Collected {
    std::string out, err;
    process::Outcome outcome;
};

Collected run_collect(const Spec& spec, const process::Limits& limits = {}) {
    Collected c;
    auto r = process::run(
        spec, [&](std::span<const char> p) { c.out.append(p.data(), p.size()); return true; },
        [&](std::span<const char> p) { c.err.append(p.data(), p.size()); return true; }, limits);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (r) c.outcome = r.value();
    return c;
}

process::Limits after_exit(std::chrono::milliseconds ms) {
    process::Limits l;
    l.after_exit = ms;
    return l;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ProcessRun, EachArgumentArrivesWholeAndNothingElseIsInherited) {
    const std::vector<std::string> odd = {"two words", "it's \"quoted\"", "$(touch /tmp/x)", "a;b|c", "", "*"};
    auto spec = python(
        "import json,os,sys,signal,stat\n"
        "st=os.fstat(0)\n"
        "print(json.dumps([sys.argv[1:], sorted(int(f) for f in os.listdir('/proc/self/fd')),\n"
        "  stat.S_ISCHR(st.st_mode) and st.st_rdev==os.stat('/dev/null').st_rdev,\n"
        "  os.getpgid(0)==os.getpid(), os.getcwd()]))",
        odd);
    spec.cwd = "/";
    const auto c = run_collect(spec);
    const auto j = nlohmann::json::parse(c.out);
    EXPECT_EQ(j[0].get<std::vector<std::string>>(), odd);
    EXPECT_EQ(j[1], nlohmann::json::array({0, 1, 2, 3}));  // 3: the listing itself
    EXPECT_TRUE(j[2].get<bool>()) << "standard input is /dev/null";
    EXPECT_TRUE(j[3].get<bool>()) << "a process group of its own";
    EXPECT_EQ(j[4], "/");
    EXPECT_TRUE(c.outcome.status.success());
}

TEST(ProcessRun, SignalsTheApplicationIgnoresAreNotIgnoredInTheChild) {
    struct sigaction old{};
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    Spec s;
    s.program = "/bin/cat";
    s.args = {"/proc/self/status"};
    s.out = Output::Pipe;
    const auto c = run_collect(s);
    ::sigaction(SIGPIPE, &old, nullptr);
    const auto at = c.out.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(c.out.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ProcessRun, StartFailuresAreTheSystemsText) {
    Spec missing;
    missing.program = "/nonexistent/program";
    auto r = process::run(missing, {}, {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::system_category().message(ENOENT));

    auto no_cwd = python("pass");
    no_cwd.cwd = "/nonexistent/folder";
    r = process::run(no_cwd, {}, {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::system_category().message(ENOENT));
}

TEST(ProcessRun, ExitCodesAndSignalsAreTold) {
    auto c = run_collect(python("import sys; sys.exit(3)"));
    EXPECT_TRUE(c.outcome.status.exited);
    EXPECT_EQ(c.outcome.status.code, 3);
    EXPECT_FALSE(c.outcome.status.success());
    c = run_collect(python("import os,signal; os.kill(os.getpid(), signal.SIGTERM)"));
    EXPECT_FALSE(c.outcome.status.exited);
    EXPECT_EQ(c.outcome.status.signal, SIGTERM);
    EXPECT_FALSE(c.outcome.status.success());
}

TEST(ProcessChild, KillEndsItThroughItsPidfd) {
    Spec s;
    s.program = "/bin/sleep";
    s.args = {"60"};
    auto c = Child::spawn(s);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_GE(c.value().pidfd(), 0);
    c.value().kill();
    auto st = c.value().wait();
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st.value().exited);
    EXPECT_EQ(st.value().signal, SIGKILL);
    // Once reaped, killing again does nothing (its id may belong to another process by now).
    c.value().kill();
}

TEST(ProcessChild, AChildLetGoOfIsEndedAndReaped) {
    pid_t pid = -1;
    {
        Spec s;
        s.program = "/bin/sleep";
        s.args = {"60"};
        auto c = Child::spawn(s);
        ASSERT_TRUE(c.ok());
        pid = c.value().pid();
    }
    EXPECT_FALSE(alive(pid));  // reaped, not a zombie
}

TEST(ProcessRun, TheTimeLimitEndsTheWholeGroup) {
    TempDir dir;
    const fs::path pidfile = dir.path() / "grandchild";
    // The child and a grandchild that holds both pipes open sleep for a minute.
    auto spec = python(
        "import os,sys,time\n"
        "if os.fork()==0:\n"
        "  open(sys.argv[1],'w').write(str(os.getpid())); time.sleep(60); os._exit(0)\n"
        "sys.stderr.write('waiting\\n'); sys.stderr.flush(); time.sleep(60)",
        {pidfile.string()});
    const auto start = std::chrono::steady_clock::now();
    const auto c = run_collect(spec, process::Limits::of_total(500ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(c.outcome.killed);
    EXPECT_EQ(c.outcome.status.signal, SIGKILL);
    EXPECT_EQ(c.err, "waiting\n");
    EXPECT_LT(took, 10s);
    std::string grandchild;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_FALSE(grandchild.empty());
    EXPECT_TRUE(gone_within(std::stoi(grandchild), 5s));
}

TEST(ProcessRun, SilenceEndsItButOutputKeepsItGoing) {
    // Prints every 100 ms for a second: never silent for 400 ms.
    auto busy = python("import sys,time\nfor i in range(10):\n  print(i, flush=True); time.sleep(0.1)");
    auto c = run_collect(busy, process::Limits::of_silence(400ms));
    EXPECT_FALSE(c.outcome.killed);
    EXPECT_TRUE(c.outcome.status.success());
    auto quiet = python("import time; time.sleep(60)");
    c = run_collect(quiet, process::Limits::of_silence(400ms));
    EXPECT_TRUE(c.outcome.killed);
}

TEST(ProcessRun, WhatAnEndedChildLeavesHoldingThePipesIsEnded) {
    TempDir dir;
    const fs::path pidfile = dir.path() / "grandchild";
    auto spec = python(
        "import os,sys,time\n"
        "if os.fork()==0:\n"
        "  open(sys.argv[1],'w').write(str(os.getpid())); time.sleep(60); os._exit(0)\n"
        "print('done', flush=True)",
        {pidfile.string()});
    const auto start = std::chrono::steady_clock::now();
    const auto c = run_collect(spec, after_exit(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(c.outcome.killed);  // the child itself ended well
    EXPECT_TRUE(c.outcome.status.success());
    EXPECT_EQ(c.out, "done\n");
    std::string grandchild;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_FALSE(grandchild.empty());
    EXPECT_TRUE(gone_within(std::stoi(grandchild), 5s));
}

TEST(ProcessRun, ASinkThatIsDoneStillLetsTheChildFinish) {
    // 4 MiB on standard output: a stopped reader must not block the writer.
    auto spec = python("import sys\nfor i in range(4096): sys.stdout.write('y'*1023+'\\n')\nsys.exit(0)");
    std::size_t taken = 0;
    auto r = process::run(
        spec, [&](std::span<const char> p) { taken += p.size(); return taken < 10000; }, {}, process::Limits::of_total(30s));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().status.success());
    EXPECT_FALSE(r.value().killed);
    EXPECT_LT(taken, 200000u);
}

}  // namespace
}  // namespace kelvara::testing
