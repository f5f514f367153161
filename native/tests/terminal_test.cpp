// Started from a terminal, the program shows there only its own lines; what
// libraries and child processes write to standard error goes to the log,
// also what they wrote before the log had started.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/log.hpp"
#include "lib/terminal.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process whose standard error is `err_fd`, and
// collects what `read_fd` yields until the child has ended.
std::string run_child(int err_fd, int read_fd, void (*body)(const char*), const char* arg) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_fd, STDERR_FILENO);
        body(arg);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    ::close(err_fd);
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{read_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 10'000);
        if (r <= 0) break;
        const ssize_t n = ::read(read_fd, buf, sizeof buf);
        if (n <= 0) break;  // a terminal reports EIO once the child's side has closed
        out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

void service_start(const char* log) {
    route_library_output_to_log();
    if (!library_output_routed()) std::_Exit(3);
    // Before the log exists: held, then written once it does.
    std::fprintf(stderr, "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'\n");
    log_testing::set_log_path(std::filesystem::path(log));
    terminal_line("Kelvara: the console and the projector are up");
    // A child process inherits the routed standard error.
    if (std::system("echo 'jack server is not running or cannot be started' >&2") != 0) std::_Exit(4);
    std::fprintf(stderr, "(kelvara:1): dconf-WARNING **: unable to open file\n");
    stop_library_output_routing();
    // After the routing ended, standard error is the terminal again.
    std::fprintf(stderr, "after the end\n");
}

TEST(TerminalOutput, FromATerminalLibrariesGoToTheLogAndOurLinesToTheTerminal) {
    testing::TempDir tmp;
    const auto log = tmp.path() / "kelvara.log";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);

    const std::string screen = run_child(slave, master, service_start, log.c_str());
    ::close(master);
    EXPECT_NE(screen.find("Kelvara: the console and the projector are up"), std::string::npos) << screen;
    EXPECT_NE(screen.find("after the end"), std::string::npos) << screen;
    for (const char* chatter : {"cannot find card", "jack server", "dconf-WARNING"}) {
        EXPECT_EQ(screen.find(chatter), std::string::npos) << chatter << " reached the terminal:\n" << screen;
    }

    const std::string text = read_text(log);
    const auto alsa = text.find("output: ALSA lib confmisc.c:855:(parse_card) cannot find card '0'");
    const auto jack = text.find("output: jack server is not running or cannot be started");
    const auto dconf = text.find("output: (kelvara:1): dconf-WARNING **: unable to open file");
    EXPECT_NE(alsa, std::string::npos) << text;
    EXPECT_NE(jack, std::string::npos) << text;
    EXPECT_NE(dconf, std::string::npos) << text;
    EXPECT_LT(alsa, jack);  // held lines come first, in order
    EXPECT_EQ(text.find("the console and the projector are up"), std::string::npos);
    EXPECT_EQ(text.find("after the end"), std::string::npos);
}

void not_a_terminal(const char*) {
    route_library_output_to_log();
    std::fprintf(stderr, "%s\n", library_output_routed() ? "routed" : "left alone");
    terminal_line("ours");
}

TEST(TerminalOutput, StandardErrorThatIsNotATerminalIsLeftAlone) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string out = run_child(fds[1], fds[0], not_a_terminal, nullptr);
    ::close(fds[0]);
    EXPECT_EQ(out, "left alone\nours\n");
}

}  // namespace
}  // namespace kelvara
