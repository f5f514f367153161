/*
 * Starts a program in its own process group and, in run(), passes its output to callbacks until it
 * has exited and its pipes are closed, or a time limit ends it. A Child owns the pidfd, the read
 * ends of the pipes and the duty to reap: reaped_ records whether that is done, and destroying an
 * unreaped Child kills its group and waits. run() is one poll loop over the pipes and the pidfd,
 * and it reaps only after the loop, so the group can still be signalled after the program itself
 * has exited.
 */
#include "lib/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <tolvi/files.hpp>

extern char** environ;

namespace kelvara::process {

namespace {

using Clock = std::chrono::steady_clock;

// After the group has been killed, the pipes are read for at most this long:
// a process that left the group could otherwise keep them open for ever.
constexpr std::chrono::milliseconds kDrainAfterKill{2000};

// The pidfd turns readable when the process exits, which lets run() wait for the exit and for
// output in a single poll.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Owns the pieces of a posix_spawn call, so every exit path frees them.
struct SpawnParts {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    // The have_ flags keep the destructor from destroying an object whose init call failed or was
    // never reached.
    bool have_actions = false;
    bool have_attr = false;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ~SpawnParts() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attr) posix_spawnattr_destroy(&attr);
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    }
};

// A pipe whose both ends are closed on exec; only our read end is non-blocking
// (the child's write end keeps ordinary blocking writes).
int make_pipe(int fds[2]) {
    // Returns 0 or an errno value. If fcntl fails the pipe is already open, and the SpawnParts
    // holding fds closes it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

int route_output(posix_spawn_file_actions_t& a, Output how, int pipe_fds[2], int target) {
    // The duplicate on the target descriptor does not inherit close-on-exec, so it survives the
    // exec although the pipe's own ends do not.
    if (how == Output::Pipe) return posix_spawn_file_actions_adddup2(&a, pipe_fds[1], target);
    return posix_spawn_file_actions_addopen(&a, target, "/dev/null", O_WRONLY, 0);
}

ExitStatus status_of(int st) {
    ExitStatus s;
    // Exit code 3 gives exited with code 3; death by SIGKILL sets signal to 9 and leaves exited
    // and code at their defaults.
    if (WIFEXITED(st)) {
        s.exited = true;
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
    }
    return s;
}

}  // namespace

std::string system_text(int err) { return tolvi::files::sys_error(err); }

Result<Child> Child::spawn(const Spec& spec) {
    SpawnParts p;
    if (spec.out == Output::Pipe) {
        if (int e = make_pipe(p.out)) return Err{system_text(e)};
    }
    if (spec.err == Output::Pipe) {
        if (int e = make_pipe(p.err)) return Err{system_text(e)};
    }
    if (int e = posix_spawn_file_actions_init(&p.actions)) return Err{system_text(e)};
    p.have_actions = true;
    // Standard input is /dev/null, so a program that reads it gets end of file at once instead of
    // waiting.
    int e = posix_spawn_file_actions_addopen(&p.actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added: the pipe ends must be duplicated onto 1 and 2
    // before everything from 3 up is closed.
    if (e == 0) e = route_output(p.actions, spec.out, p.out, 1);
    if (e == 0) e = route_output(p.actions, spec.err, p.err, 2);
    // Whatever else is open here (sockets, other children's pipes) stays ours.
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&p.actions, 3);
    if (e == 0 && spec.cwd) e = posix_spawn_file_actions_addchdir_np(&p.actions, spec.cwd->c_str());
    if (e != 0) return Err{system_text(e)};

    if (int ea = posix_spawnattr_init(&p.attr)) return Err{system_text(ea)};
    p.have_attr = true;
    sigset_t none;
    // An empty mask, so signals blocked in the calling thread are not blocked in the child.
    sigemptyset(&none);
    // Signals the application ignores or handles (SIGPIPE above all) would
    // otherwise stay ignored in the child.
    sigset_t reset;
    sigemptyset(&reset);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGTSTP,
                    SIGTTIN, SIGTTOU, SIGXFSZ}) {
        sigaddset(&reset, sig);
    }
    // Each attribute set below takes effect only because its flag is given here.
    e = posix_spawnattr_setflags(&p.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child leader of a new group whose id equals its pid; kill() depends on
    // this when it signals -pid_.
    if (e == 0) e = posix_spawnattr_setpgroup(&p.attr, 0);
    if (e == 0) e = posix_spawnattr_setsigmask(&p.attr, &none);
    if (e == 0) e = posix_spawnattr_setsigdefault(&p.attr, &reset);
    if (e != 0) return Err{system_text(e)};

    std::string program = spec.program.string();
    std::vector<char*> argv;
    // Two extra entries: the program name in front and the closing null pointer. The pointers
    // refer to program and args, which must stay unchanged until posix_spawn returns.
    argv.reserve(spec.args.size() + 2);
    argv.push_back(program.data());
    std::vector<std::string> args = spec.args;  // posix_spawn wants mutable strings
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    e = posix_spawn(&pid, program.c_str(), &p.actions, &p.attr, argv.data(), environ);
    if (e != 0) return Err{system_text(e)};

    Child c;
    c.pid_ = pid;
    c.reaped_ = false;
    c.pidfd_ = pidfd_open(pid);
    // Without a pidfd run() could not notice the exit, so the new process is ended and reaped
    // here. errno is saved first because those calls may overwrite it.
    if (c.pidfd_ < 0) {
        const int pe = errno;
        c.kill();
        (void)c.wait();
        return Err{system_text(pe)};
    }
    // The read ends change owner: setting them to -1 in p keeps its destructor from closing
    // descriptors that c now holds.
    c.out_ = p.out[0];
    p.out[0] = -1;
    c.err_ = p.err[0];
    p.err[0] = -1;
    return c;  // the write ends close with `p`
}

// The assignment releases this object first, so the default member values must describe an empty,
// already reaped child.
Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        out_ = std::exchange(o.out_, -1);
        err_ = std::exchange(o.err_, -1);
        // Marking the source as reaped keeps its destructor from killing the process that now
        // belongs to this object.
        reaped_ = std::exchange(o.reaped_, true);
        status_ = o.status_;
    }
    return *this;
}

Child::~Child() { release(); }

// Kills before waiting, so the wait does not last as long as the program would have run. The pidfd
// goes last because kill() uses it.
void Child::release() noexcept {
    close_fd(out_);
    close_fd(err_);
    if (!reaped_) {
        kill();
        (void)wait();
    }
    close_fd(pidfd_);
}

void Child::close_stdout() noexcept { close_fd(out_); }
void Child::close_stderr() noexcept { close_fd(err_); }

// Signals the child itself and then its whole group, which also reaches descendants that have
// stayed in it.
void Child::kill() noexcept {
    if (reaped_) return;
    // Until it is reaped, neither its id nor its group's id can be reused.
    if (pidfd_ >= 0) (void)pidfd_send_signal(pidfd_, SIGKILL);
    (void)::kill(-pid_, SIGKILL);
}

// Blocks until the child has ended and stores the status, so a later call returns it without
// another waitpid.
Result<ExitStatus> Child::wait() {
    if (reaped_) return status_;
    int st = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        const int e = errno;
        // From here on kill() does nothing, as the pid may no longer belong to our child.
        reaped_ = true;  // nothing more can be learned about it
        return Err{system_text(e)};
    }
    reaped_ = true;
    status_ = status_of(st);
    return status_;
}

// A sink that returns false, or is empty, gets no further data, but its pipe is still read to the
// end. Sinks run on the calling thread, and their data is valid only during the call because buf
// is reused.
Result<Outcome> run(const Spec& spec, const Sink& on_stdout, const Sink& on_stderr, const Limits& limits) {
    auto started = Child::spawn(spec);
    if (!started) return Err{started.error()};
    Child child = std::move(started).value();

    const auto start = Clock::now();
    auto last_byte = start;
    std::optional<Clock::time_point> exited_at;
    std::optional<Clock::time_point> killed_at;
    bool limit_hit = false;
    bool out_wanted = static_cast<bool>(on_stdout);
    bool err_wanted = static_cast<bool>(on_stderr);
    std::vector<char> buf(65536);

    // Empties one pipe until it would block, which requires the non-blocking read end from
    // make_pipe.
    auto read_from = [&](int fd, bool& wanted, const Sink& sink, bool is_out) {
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0) {
                last_byte = Clock::now();
                // Unwanted bytes are read and thrown away: if they stayed in the pipe, it would
                // fill up and the child would block on its next write.
                if (wanted) wanted = sink(std::span<const char>(buf.data(), static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            // The end, or a read error: either way nothing more comes.
            if (is_out) {
                child.close_stdout();
            } else {
                child.close_stderr();
            }
            return;
        }
    };

    // The exit alone does not end the loop, as output may still be in the pipes; closed pipes
    // alone do not either, as the program may run on without them.
    while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0 || !exited_at) {
        auto now = Clock::now();
        // Limits: the whole run, silence on the pipes, pipes held after the end.
        if (!killed_at) {
            const bool over_total = limits.total && now - start >= *limits.total;
            const bool over_silence = limits.silence && now - last_byte >= *limits.silence;
            // A descendant that inherited a pipe can keep it open after the program has exited;
            // after_exit bounds that wait.
            const bool held_open = exited_at && now - *exited_at >= limits.after_exit;
            if (over_total || over_silence || held_open) {
                child.kill();
                killed_at = now;
                // Only a kill that came before the exit was noticed counts as a hit limit. Ending
                // leftover holders of a pipe does not.
                limit_hit = !exited_at;
            }
        } else if (now - *killed_at >= kDrainAfterKill) {
            break;
        }

        std::optional<Clock::time_point> due;
        // Keeps the earliest deadline: with a total of 10 s, a silence limit of 3 s and the last
        // byte at 4 s, poll should wake at 7 s.
        auto consider = [&](Clock::time_point t) { due = due ? std::min(*due, t) : t; };
        if (killed_at) {
            consider(*killed_at + kDrainAfterKill);
        } else {
            if (limits.total) consider(start + *limits.total);
            if (limits.silence) consider(last_byte + *limits.silence);
            if (exited_at) consider(*exited_at + limits.after_exit);
        }
        // With no deadline, poll waits until a descriptor is ready.
        int timeout_ms = -1;
        if (due) {
            // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the deadline.
            // The cap only causes an early wake-up: with 90 s left, poll waits 60 s and the next
            // round computes the remaining 30.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }

        pollfd fds[3];
        nfds_t n = 0;
        const int out_fd = child.stdout_fd();
        const int err_fd = child.stderr_fd();
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        // Dropped once the exit is seen: the pidfd stays readable, and poll would return at once
        // on every round.
        if (!exited_at) fds[n++] = {child.pidfd(), POLLIN, 0};
        const int r = ::poll(fds, n, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            child.kill();
            (void)child.wait();
            return Err{system_text(e)};
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event counts, not just POLLIN: a pipe whose writers are gone may report only a
            // hang-up, and the read then finds the end and closes it.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == child.pidfd()) {
                exited_at = Clock::now();
            } else if (fds[i].fd == out_fd) {
                read_from(out_fd, out_wanted, on_stdout, true);
            } else if (fds[i].fd == err_fd) {
                read_from(err_fd, err_wanted, on_stderr, false);
            }
        }
    }
    // After the drain period the loop may leave with pipes still open, so they are closed before
    // the child is reaped.
    child.close_stdout();
    child.close_stderr();
    auto st = child.wait();
    if (!st) return Err{st.error()};
    return Outcome{st.value(), limit_hit};
}

}  // namespace kelvara::process
