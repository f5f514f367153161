// Shared by the listening, audio and session tests: speech fixtures made with
// espeak-ng and sox, a small WAV reader, running tools and this test binary
// as a child, and the independent WAV check through python3's wave module.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kelvara::testing {

struct ToolRun {
    int rc = -1;
    std::string out;  // stdout and stderr together
};

// Runs a program from an argument list (no shell) and collects its output.
// `env` entries ("NAME=value") are added to this process's environment.
inline ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv(*e);
        bool replaced = false;
        for (const auto& add : env) {
            if (kv.substr(0, kv.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
        }
        if (!replaced) env_store.push_back(kv);
    }
    for (const auto& add : env) env_store.push_back(add);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ToolRun r;
    if (err != 0) {
        ::close(fds[0]);
        r.out = std::string("cannot start ") + argv[0] + ": " + std::strerror(err);
        return r;
    }
    char buf[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// This test binary with one test selected, as a child process.
inline ToolRun run_self(const std::string& filter, const std::vector<std::string>& env) {
    return run_tool({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}, env);
}

struct WavInfo {
    int rate = 0, channels = 0, width = 0;
    long frames = -1;
};

// Rate, channels, sample width and frame count as python3's wave module reads
// them; it also reads every frame, so a short file fails.
inline std::optional<WavInfo> python_wave_info(const std::filesystem::path& p) {
    const char* script =
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "n = w.getnframes()\n"
        "data = w.readframes(n)\n"
        "assert len(data) == n * w.getsampwidth() * w.getnchannels(), 'short data'\n"
        "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), n)\n";
    // Debian's own interpreter when present: a version-manager shim on PATH
    // can take a second to start.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const ToolRun r = run_tool({python, "-c", script, p.string()});
    if (r.rc != 0) return std::nullopt;
    WavInfo i;
    std::istringstream in(r.out);
    in >> i.rate >> i.channels >> i.width >> i.frames;
    if (!in) return std::nullopt;
    return i;
}

// A WAV file as interleaved floats: PCM unsigned 8-bit, signed 16-bit, or
// 32-bit float (plain or extensible header).
struct Wav {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    bool is_float = false;
    std::vector<float> samples;
    std::vector<std::int16_t> raw16;  // the 16-bit values themselves, when bits == 16
};

inline Wav read_wav(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
    };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (std::uint32_t{u16(at + 2)} << 16)); };
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error("not a WAV file: " + p.string());
    }
    Wav w;
    std::uint16_t tag = 0;
    std::size_t at = 12;
    while (at + 8 <= d.size()) {
        const std::string id = d.substr(at, 4);
        const std::uint32_t len = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            tag = u16(body);
            w.channels = u16(body + 2);
            w.rate = u32(body + 4);
            w.bits = u16(body + 14);
            if (tag == 0xFFFE) tag = u16(body + 24);  // the sub-format's first two bytes
            w.is_float = tag == 3;
        } else if (id == "data") {
            const std::size_t n = std::min<std::size_t>(len, d.size() - body);
            const char* b = d.data() + body;
            if (w.is_float && w.bits == 32) {
                w.samples.resize(n / 4);
                std::memcpy(w.samples.data(), b, w.samples.size() * 4);
            } else if (w.bits == 16) {
                w.raw16.resize(n / 2);
                std::memcpy(w.raw16.data(), b, w.raw16.size() * 2);
                for (auto v : w.raw16) w.samples.push_back(static_cast<float>(v) / 32768.0f);
            } else if (w.bits == 8) {
                for (std::size_t i = 0; i < n; ++i) {
                    w.samples.push_back((static_cast<float>(static_cast<unsigned char>(b[i])) - 128.0f) / 128.0f);
                }
            } else {
                throw std::runtime_error("unsupported WAV layout: " + p.string());
            }
            return w;
        }
        at = body + len + (len & 1);
    }
    throw std::runtime_error("no data chunk: " + p.string());
}

// Speech fixtures, made once per test process in a folder of their own.
class AudioFixtures {
public:
    static const AudioFixtures& get() {
        static const AudioFixtures* f = new AudioFixtures();
        return *f;
    }

    const std::filesystem::path& dir() const { return dir_; }
    // The fixture of that name ("speech", "st48_s16", ...), made on first use.
    std::filesystem::path path(const std::string& name) const {
        std::lock_guard<std::recursive_mutex> lock(m_);  // making one fixture makes its source
        auto it = made_.find(name);
        if (it != made_.end()) return it->second;
        const std::filesystem::path p = make(name);
        made_[name] = p;
        return p;
    }
    // sox's own conversion of a fixture to 16 kHz mono float from its first
    // channel: the reference our resampler is held against.
    std::filesystem::path sox_reference(const std::string& name) const {
        return path(name + ".ref16k");
    }

private:
    AudioFixtures() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvr-audio-fixtures-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        static std::filesystem::path* to_remove = new std::filesystem::path(dir_);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*to_remove, ec);
        });
    }

    static void tool(const std::vector<std::string>& argv) {
        const ToolRun r = run_tool(argv);
        if (r.rc != 0) {
            throw std::runtime_error(argv[0] + " failed (install espeak-ng and sox, scripts/deb-packages.txt): " + r.out);
        }
    }

    std::filesystem::path make(const std::string& name) const {
        const std::string out = (dir_ / (name + ".wav")).string();
        const auto ref_suffix = std::string(".ref16k");
        if (name.size() > ref_suffix.size() && name.ends_with(ref_suffix)) {
            const std::string base = name.substr(0, name.size() - ref_suffix.size());
            const std::string live = base.starts_with("six") ? "2" : "1";  // the channel holding the speech
            tool({"sox", "-D", path(base).string(), "-r", "16000", "-e", "floating-point", "-b", "32", out, "remix", live});
            return out;
        }
        if (name == "speech") {
            tool({"espeak-ng", "-w", out, "In the beginning God created the heaven and the earth"});
            return out;
        }
        const std::string speech = path("speech").string();
        // Stereo fixtures carry the speech on the left and exact silence on the right.
        static const std::map<std::string, std::vector<std::string>> recipes = {
            {"st48_s16", {"-r", "48000", "-c", "2", "-e", "signed", "-b", "16", "@", "remix", "1", "0"}},
            {"st48_f32", {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "@", "remix", "1", "0"}},
            {"st44_s16", {"-r", "44100", "-c", "2", "-e", "signed", "-b", "16", "@", "remix", "1", "0"}},
            {"st44_f32", {"-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", "@", "remix", "1", "0"}},
            {"st44_u8", {"-r", "44100", "-c", "2", "-e", "unsigned", "-b", "8", "@", "remix", "1", "0"}},
            {"st48_u8", {"-r", "48000", "-c", "2", "-e", "unsigned", "-b", "8", "@", "remix", "1", "0"}},
            {"six8k_s16", {"-r", "8000", "-c", "6", "-e", "signed", "-b", "16", "@", "remix", "0", "1", "0", "0", "0", "0"}},
            {"mono16k_s16", {"-r", "16000", "-c", "1", "-e", "signed", "-b", "16", "@"}},
        };
        if (name == "zero48") {
            tool({"sox", "-n", "-r", "48000", "-c", "2", "-e", "signed", "-b", "16", out, "trim", "0", "4"});
            return out;
        }
        auto it = recipes.find(name);
        if (it == recipes.end()) throw std::runtime_error("unknown fixture " + name);
        std::vector<std::string> argv = {"sox", "-D", speech};
        for (const auto& a : it->second) argv.push_back(a == "@" ? out : a);
        tool(argv);
        return out;
    }

    std::filesystem::path dir_;
    mutable std::recursive_mutex m_;
    mutable std::map<std::string, std::filesystem::path> made_;
};

// Holds a block-by-block 16 kHz result against sox's reference: block k's
// sample i lies at input frame k·B + i/ratio, which is reference position
// (k·B)·16000/R + i·(16000/R)/ratio; the reference is read there by linear
// interpolation. Answers the RMS of the difference over the RMS of the
// reference.
inline double relative_error_against_reference(const std::vector<std::vector<float>>& blocks, std::size_t block_frames,
                                               std::uint32_t rate, const std::vector<float>& reference) {
    const double step = 16000.0 / rate;
    const double per_out = step / static_cast<double>(16000.0f / static_cast<float>(rate));
    double err = 0.0, energy = 0.0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        for (std::size_t i = 0; i < blocks[k].size(); ++i) {
            const double pos = static_cast<double>(k * block_frames) * step + static_cast<double>(i) * per_out;
            const auto i0 = static_cast<std::size_t>(pos);
            if (i0 + 1 >= reference.size()) continue;
            const double f = pos - static_cast<double>(i0);
            const double ref = (1.0 - f) * reference[i0] + f * reference[i0 + 1];
            err += (blocks[k][i] - ref) * (blocks[k][i] - ref);
            energy += ref * ref;
        }
    }
    return energy > 0 ? std::sqrt(err / energy) : 0.0;
}

inline double rms_of(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace kelvara::testing
