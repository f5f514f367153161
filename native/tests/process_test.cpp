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

// Both outputs are piped so that run_collect has something to gather. After "-c", the code sees
// `more` as sys.argv[1:], because Python puts "-c" itself in sys.argv[0].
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

// Both sinks return true each time, so everything the child writes is kept. A start that fails is
// marked as a test failure here, yet the caller still gets a default Outcome with empty text and
// carries on.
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

// Signal 0 delivers nothing and only asks whether the id exists. A zombie still exists, so false
// here means the process has been reaped too, not merely that it has ended.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls instead of waiting, for processes that are not direct children of this test: waitpid
// cannot be used on them, and some other process reaps them a little after their end.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ProcessRun, EachArgumentArrivesWholeAndNothingElseIsInherited) {
    // A shell would split, expand, run or drop these. They come back equal only if each one is
    // passed to the program as a separate argument, the empty one included.
    const std::vector<std::string> odd = {"two words", "it's \"quoted\"", "$(touch /tmp/x)", "a;b|c", "", "*"};
    // Prints one JSON array, read by index below: the arguments, the open descriptors, whether
    // descriptor 0 is the null device (compared by device number), whether the child leads its own
    // group, and the working folder.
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
    // An ignored signal stays ignored across exec, while a handler is reset to the default.
    // SIGPIPE is therefore ignored here before the child starts, and the old action is put back
    // before the first ASSERT can leave the test.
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
    // The mask is hexadecimal with signal n at bit n-1: SIGPIPE is 13, so its bit is 0x1000.
    // "SigIgn:" is 7 characters long, and stoull skips the blank after it.
    const unsigned long long ignored = std::stoull(c.out.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ProcessRun, StartFailuresAreTheSystemsText) {
    struct Case {
        const char* name;
        Spec spec;
    };
    Spec missing;
    missing.program = "/nonexistent/program";
    // The interpreter and the code are fine here, so the folder alone can make the start fail.
    Spec no_cwd = python("pass");
    no_cwd.cwd = "/nonexistent/folder";
    for (const Case& c : {Case{"missing program", missing}, Case{"missing working folder", no_cwd}}) {
        // A start failure comes back as the error of the run, not as an Outcome with some exit
        // code.
        auto r = process::run(c.spec, {}, {}, {});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), "No such file or directory") << c.name;
    }
}

TEST(ProcessRun, ExitCodesAndSignalsAreTold) {
    struct Case {
        const char* code;
        bool exited;
        int exit_code;
        int signal;
    };
    // `code` means something only after a normal exit and `signal` only after a death by signal,
    // so each case checks just the one that applies.
    for (const Case& k : {Case{"import sys; sys.exit(3)", true, 3, 0},
                          Case{"import os,signal; os.kill(os.getpid(), signal.SIGTERM)", false, 0, SIGTERM}}) {
        const auto c = run_collect(python(k.code));
        EXPECT_EQ(c.outcome.status.exited, k.exited) << k.code;
        if (k.exited) {
            EXPECT_EQ(c.outcome.status.code, k.exit_code) << k.code;
        }
        if (!k.exited) {
            EXPECT_EQ(c.outcome.status.signal, k.signal) << k.code;
        }
        EXPECT_FALSE(c.outcome.status.success()) << k.code;
    }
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
    // Declared outside the block because the id is needed after the Child has been destroyed at
    // the block's end.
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

// A child that leaves a grandchild holding both pipes open for a minute: the
// run ends within its limit either way, and the grandchild with it.
TEST(ProcessRun, AGrandchildHoldingThePipesIsEndedWithTheRun) {
    struct Case {
        const char* name;
        const char* child_then;  // what the child does after the fork
        process::Limits limits;
        bool killed;  // the child itself was ended by the limit
        const char* out;
        const char* err;
    };
    // In the first case the child outlives its 500 ms and is killed, but what it wrote before that
    // is still delivered. In the second it exits by itself with 0, and only the grandchild keeps
    // the pipes open, so the 300 ms after the exit bound the wait and `killed` stays false.
    const Case cases[] = {
        {"the time limit ends the whole group", "sys.stderr.write('waiting\\n'); sys.stderr.flush(); time.sleep(60)",
         process::Limits::of_total(500ms), true, "", "waiting\n"},
        {"what an ended child leaves behind is ended", "print('done', flush=True)", after_exit(300ms), false, "done\n",
         ""},
    };
    for (const Case& k : cases) {
        TempDir dir;
        const fs::path pidfile = dir.path() / "grandchild";
        // The grandchild leaves through os._exit, so `child_then` runs in the child alone.
        std::string code =
            "import os,sys,time\n"
            "if os.fork()==0:\n"
            "  open(sys.argv[1],'w').write(str(os.getpid())); time.sleep(60); os._exit(0)\n";
        code += k.child_then;
        const auto start = std::chrono::steady_clock::now();
        const auto c = run_collect(python(code, {pidfile.string()}), k.limits);
        // A run that waited for the pipes to close would take the grandchild's full 60 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << k.name;
        EXPECT_EQ(c.outcome.killed, k.killed) << k.name;
        if (k.killed) {
            EXPECT_EQ(c.outcome.status.signal, SIGKILL) << k.name;
        }
        if (!k.killed) {
            EXPECT_TRUE(c.outcome.status.success()) << k.name;
        }
        EXPECT_EQ(c.out, k.out) << k.name;
        EXPECT_EQ(c.err, k.err) << k.name;
        std::string grandchild;
        std::ifstream(pidfile) >> grandchild;
        // Stops here if no id was written, since stoi would throw on an empty string.
        ASSERT_FALSE(grandchild.empty()) << k.name;
        EXPECT_TRUE(gone_within(std::stoi(grandchild), 5s)) << k.name;
    }
}

TEST(ProcessRun, SilenceEndsItButOutputKeepsItGoing) {
    struct Case {
        const char* name;
        const char* code;
        bool killed;
    };
    const Case cases[] = {
        // Prints every 100 ms for a second: never silent for 400 ms.
        {"busy", "import sys,time\nfor i in range(10):\n  print(i, flush=True); time.sleep(0.1)", false},
        {"quiet", "import time; time.sleep(60)", true},
    };
    for (const Case& k : cases) {
        // The busy child runs for about a second, well past 400 ms in total, so it survives only
        // if each output restarts the count.
        const auto c = run_collect(python(k.code), process::Limits::of_silence(400ms));
        EXPECT_EQ(c.outcome.killed, k.killed) << k.name;
        if (!k.killed) {
            EXPECT_TRUE(c.outcome.status.success()) << k.name;
        }
    }
}

TEST(ProcessRun, ASinkThatIsDoneStillLetsTheChildFinish) {
    // 4 MiB on standard output: a stopped reader must not block the writer.
    auto spec = python("import sys\nfor i in range(4096): sys.stdout.write('y'*1023+'\\n')\nsys.exit(0)");
    std::size_t taken = 0;
    auto r = process::run(
        spec, [&](std::span<const char> p) { taken += p.size(); return taken < 10000; }, {}, process::Limits::of_total(30s));
    // Success within the limit shows that the rest was still drained: a full pipe would block the
    // child until the 30 s ran out, and a closed one would make its writes fail.
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().status.success());
    EXPECT_FALSE(r.value().killed);
    // The sink returns false once 10,000 bytes are reached. The bound leaves room for the chunk
    // that crosses that mark, yet lies far below the 4,194,304 bytes written, so a sink called to
    // the end would fail it.
    EXPECT_LT(taken, 200000u);
}

}  // namespace
}  // namespace kelvara::testing
