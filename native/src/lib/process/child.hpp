// Starting outside programs safely, and ending them for sure.
//
// A child is started from a program file and an argument list (never through
// a shell, never searched for on PATH), with its standard input on /dev/null,
// its output either discarded or on close-on-exec pipes, no other descriptor
// of ours, default signal handling, and a process group of its own. A pidfd is
// taken at once, so ending it can never hit a process that merely reuses its
// id; its group is signalled only while the child is still unreaped, for the
// same reason.
//
// `run` drives a whole run: both pipes are read as the output arrives (memory
// stays flat whatever the child prints), limits of total time and of silence
// end the whole group, and a child that has ended while something it left
// behind still holds the pipes is not waited on for ever.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::process {

enum class Output : unsigned char { Discard, Pipe };

struct Spec {
    std::filesystem::path program;  // a full path; nothing is searched
    std::vector<std::string> args;  // the arguments after the program's own name, one item each
    std::optional<std::filesystem::path> cwd;  // the application's working directory when empty
    Output out = Output::Discard;   // standard output
    Output err = Output::Discard;   // standard error
};

// How a child ended.
struct ExitStatus {
    bool exited = false;  // ended by itself, with `code`
    int code = 0;
    int signal = 0;       // the signal that ended it, when not `exited`
    bool success() const noexcept { return exited && code == 0; }
};

// The system's text for an errno value.
std::string system_text(int err);

// One started child. Not shared between threads: one owner starts, reads,
// ends and reaps it. A child still running when its owner lets go of it is
// ended with its group and reaped, so none is ever left behind.
class Child {
public:
    // Starts the child; the error is the system's text (a missing program,
    // a working folder that cannot be entered, ...).
    static Result<Child> spawn(const Spec& spec);

    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const noexcept { return pid_; }
    int pidfd() const noexcept { return pidfd_; }
    // The read ends of the pipes (-1 when that stream is discarded or closed).
    int stdout_fd() const noexcept { return out_; }
    int stderr_fd() const noexcept { return err_; }
    void close_stdout() noexcept;
    void close_stderr() noexcept;

    // SIGKILL to the child and to every process of its group. Nothing once
    // the child has been reaped.
    void kill() noexcept;
    // Waits until the child has ended and reaps it; the error is the system's text.
    Result<ExitStatus> wait();
    bool reaped() const noexcept { return reaped_; }

private:
    Child() = default;
    void release() noexcept;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = true;
    ExitStatus status_;
};

struct Limits {
    // The whole run, from the start; past it the group is killed.
    std::optional<std::chrono::milliseconds> total;
    // Time without a byte on either pipe; past it the group is killed.
    std::optional<std::chrono::milliseconds> silence;
    // How long the pipes may stay open after the child itself has ended
    // (something it started still holds them); then the group is killed.
    std::chrono::milliseconds after_exit{2000};

    static Limits of_total(std::chrono::milliseconds t) {
        Limits l;
        l.total = t;
        return l;
    }
    static Limits of_silence(std::chrono::milliseconds s) {
        Limits l;
        l.silence = s;
        return l;
    }
};

// What to do with the output as it arrives. A sink that answers false is
// done: the rest of that stream is read and dropped, so the child never
// blocks on a full pipe.
using Sink = std::function<bool(std::span<const char>)>;

struct Outcome {
    ExitStatus status;
    bool killed = false;  // a limit ran out and the group was killed
};

// Starts the child, hands its output to the sinks until both pipes end, and
// reaps it. The error is the system's text (starting or waiting failed).
Result<Outcome> run(const Spec& spec, const Sink& on_stdout, const Sink& on_stderr, const Limits& limits);

}  // namespace kelvara::process
