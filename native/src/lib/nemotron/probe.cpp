/*
 * Runs the model check as a child process and turns the way it ended into a Status, with a cache
 * in front. checked_recognizer builds a key from the folder and the state of its model files,
 * answers from the process-wide map when the key is known, and otherwise calls probe_recognizer,
 * which starts the child, keeps the end of its error output and words the failure. The map is
 * shared under a mutex that is not held while a child runs.
 */
#include "lib/nemotron/probe.hpp"

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "lib/process/child.hpp"

namespace kelvara::nemotron {

namespace fs = std::filesystem;

namespace {

// What is kept of the library's own output: enough for its last message.
constexpr std::size_t kTailBytes = 2048;
constexpr std::size_t kTailLines = 3;

std::atomic<unsigned> g_probe_runs{0};

// The last lines of what the child printed, on one line, control characters
// dropped.
std::string last_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : text) {
        if (ch == '\n' || ch == '\r') {
            // CR and LF both end a line and empty lines are dropped, so CR LF adds no blank entry.
            // The clear() below gives the moved-from string a known state.
            if (!line.empty()) lines.push_back(std::move(line));
            line.clear();
        } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) {
            line.push_back(ch);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    std::string out;
    const std::size_t from = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (!out.empty()) out += " | ";
        out += lines[i];
    }
    return out;
}

// What identifies the state of one file: a replaced or rewritten file is
// checked again.
std::string stamp(const std::string& path) {
    if (path.empty()) return "none";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    // Device and inode tell a file renamed into place from the old one; size and modification time
    // show a rewrite in place.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

struct Verdicts {
    std::mutex m;
    std::map<std::string, Status> by_state;  // folder and file stamps -> verdict
};

Verdicts& verdicts() {
    static auto* v = new Verdicts();  // kept while the process runs
    return *v;
}

}  // namespace

fs::path check_program_file() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::current_path(ec) : exe.parent_path();
    return dir / kCheckProgramName;
}

std::vector<std::string> check_arguments(const RecognizerConfig& rc) {
    // The position tells the check program which path is which, so "" holds the place of a missing
    // file. A path added here also enters the cache key.
    return {rc.encoder.value_or(""), rc.decoder.value_or(""), rc.joiner.value_or(""), rc.tokens, rc.bpe_vocab};
}

Status probe_recognizer(const RecognizerConfig& rc, const ProbeOptions& options) {
    process::Spec spec;
    spec.program = options.program.empty() ? check_program_file() : options.program;
    spec.args = check_arguments(rc);
    spec.err = process::Output::Pipe;
    std::string tail;
    const process::Sink keep_tail = [&tail](std::span<const char> piece) {
        tail.append(piece.data(), piece.size());
        // Cuts from the front: with 2000 bytes held and 100 arriving, the oldest 52 go.
        if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
        return true;
    };
    g_probe_runs.fetch_add(1);
    auto ran = process::run(spec, {}, keep_tail, process::Limits::of_total(options.limit));
    // checked_recognizer recognises this case by the start of the text, so the wording must change
    // in both places.
    if (!ran.ok()) return Err{"the model check could not be started: " + ran.error()};
    const process::Outcome& out = ran.value();
    if (out.status.success()) return ok_status();

    std::string what;
    // Tested before the signal case, so that a child stopped at the limit is not reported as a
    // library crash.
    if (out.killed) {
        const auto ms = options.limit.count();
        what = "the model check did not finish within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    } else if (out.status.exited && out.status.code == kCheckRefused) {
        what = "the library refused the model";
    } else if (out.status.exited && out.status.code == kCheckUnusable) {
        what = "the model check could not run";
    } else if (out.status.exited) {
        what = "the library ended the model check with exit code " + std::to_string(out.status.code);
    } else {
        // Gives the name without its prefix, such as "SEGV", or null for a number it does not
        // know.
        const char* name = ::sigabbrev_np(out.status.signal);
        what = "the library crashed on the model (signal " +
               (name != nullptr ? "SIG" + std::string(name) : std::to_string(out.status.signal)) + ")";
    }
    const std::string said = last_lines(tail);
    return Err{said.empty() ? what : what + ": " + said};
}

Status checked_recognizer(const fs::path& folder, const RecognizerConfig& rc, const ProbeOptions& options) {
    std::string key = folder.string();
    for (const std::string& path : check_arguments(rc)) key += "\n" + path + "=" + stamp(path);
    Verdicts& v = verdicts();
    {
        std::lock_guard lock(v.m);
        if (auto it = v.by_state.find(key); it != v.by_state.end()) return it->second;
    }
    // Runs unlocked, as a check may take as long as the limit. Two callers that miss together each
    // start a child, and the later verdict replaces the earlier.
    Status verdict = probe_recognizer(rc, options);
    // A check that could not be started says nothing about the model.
    if (!verdict.ok() && verdict.error().starts_with("the model check could not be started")) return verdict;
    std::lock_guard lock(v.m);
    // Failures are kept too: a refused folder stays refused until a path or stamp in its key
    // changes.
    v.by_state.insert_or_assign(key, verdict);
    return verdict;
}

unsigned probe_runs() noexcept { return g_probe_runs.load(); }

}  // namespace kelvara::nemotron
