// Helpers for the library-file and service-file tests: small file I/O and
// python3 as an independent ZIP reader and writer.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara::testing {

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pseudo-random bytes that do not compress.
inline std::string noise(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

struct PyResult {
    int status = -1;  // exit code
    std::string out;  // standard output
};

// Runs `script` with python3, passing `args` as sys.argv[1:].
inline PyResult run_python(const std::filesystem::path& dir, const std::string& script,
                           const std::vector<std::string>& args = {}) {
    const auto file = dir / "check.py";
    write_bytes(file, script);
    std::string cmd = "python3 -I -S '" + file.string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    PyResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace kelvara::testing
