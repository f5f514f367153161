/*
 * Turns session names and paths into checked folders, builds the WAV header, and renders recorded
 * JSON lines as readable text. The header's sizes depend on the sample count, so it is built whole
 * and written over byte 0 again as a recording grows. The transcript text is derived data, rebuilt
 * in full from the JSON lines on each call. The functions share no state; failures come back as an
 * empty optional or an error Status.
 */
#include "lib/session/session_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "lib/data_dir.hpp"
#include "lib/file_ops.hpp"
#include "lib/sample_rate.hpp"

namespace kelvara::session {
namespace fs = std::filesystem;

std::string system_error_text(int err) { return std::system_category().message(err); }

std::optional<fs::path> sessions_dir() {
    auto data = app_data_dir();
    if (!data) return std::nullopt;
    return data.value() / "sessions";
}

// Dots, slashes and spaces are dropped, not replaced, so the result is a single path component:
// "../Sunday 9:30" gives "Sunday930". Different names can therefore give the same folder name.
std::string session_folder_name(std::string_view name) {
    std::string out;
    for (char ch : name) {
        const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '_';
        if (!keep) continue;
        out.push_back(ch);
        if (out.size() == 64) break;
    }
    return out.empty() ? std::string("session") : out;
}

// Canonical paths have their links resolved, so a link inside the sessions folder that leads
// elsewhere fails the parent comparison.
std::optional<fs::path> resolve_session_folder(const fs::path& sessions, const fs::path& folder) {
    std::error_code ec;
    const fs::path root = fs::canonical(sessions, ec);
    if (ec) return std::nullopt;
    const fs::path dir = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    // The root directory is its own parent_path, so without this test it would count as its own
    // child if it were the sessions folder.
    if (!dir.has_parent_path() || dir == dir.root_path()) return std::nullopt;
    // Component by component, as path equality compares.
    if (dir.parent_path() != root) return std::nullopt;
    if (!fs::is_directory(dir, ec) || ec) return std::nullopt;
    return dir;
}

namespace {
// Lowest byte first, whatever the machine's own order: 32036 (0x7D24) becomes 24 7D 00 00. The
// string must already reach at + 4.
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// pwrite may take only part of the data, so pointer, length and offset move on together. On Linux
// `fd` must not be in append mode, where pwrite ignores the offset.
Status pwrite_all(int fd, const char* data, std::size_t len, off_t at) {
    while (len > 0) {
        const ssize_t w = ::pwrite(fd, data, len, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Err{system_error_text(errno)};
        }
        data += w;
        len -= static_cast<std::size_t>(w);
        at += w;
    }
    return ok_status();
}
}  // namespace

std::string wav_header(std::uint32_t n) {
    // The byte fields saturate rather than wrap for counts beyond kMaxWavSamples.
    const std::uint64_t data = std::min<std::uint64_t>(2ull * n, 0xFFFFFFFFull - 36);
    std::string h(kWavHeaderBytes, '\0');
    h.replace(0, 4, "RIFF");
    // The RIFF size leaves out the first 8 bytes: 44 - 8 + data. One second, 16000 samples, has
    // 32000 data bytes and gives 32036.
    put_u32(h, 4, static_cast<std::uint32_t>(36 + data));
    h.replace(8, 4, "WAVE");
    h.replace(12, 4, "fmt ");
    put_u32(h, 16, 16);
    put_u16(h, 20, 1);      // PCM
    put_u16(h, 22, 1);      // one channel
    put_u32(h, 24, kSampleRate);  // samples per second
    put_u32(h, 28, kSampleRate * 2);  // bytes per second
    put_u16(h, 32, 2);      // bytes per frame
    put_u16(h, 34, 16);     // bits per sample
    h.replace(36, 4, "data");
    put_u32(h, 40, static_cast<std::uint32_t>(data));
    return h;
}

Status write_wav_header(int fd, std::uint32_t n) {
    const std::string h = wav_header(n);
    return pwrite_all(fd, h.data(), h.size(), 0);
}

double round_centi(double seconds) noexcept { return std::round(seconds * 100.0) / 100.0; }

std::string session_json_text(const nlohmann::json& value) {
    // Indent -1 keeps the text on one line, which the .jsonl files depend on; the replace handler
    // keeps invalid UTF-8 from throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::uint64_t whole_seconds(const nlohmann::json& t) {
    if (t.is_number_unsigned()) return t.get<std::uint64_t>();
    if (t.is_number_integer()) {
        const auto v = t.get<std::int64_t>();
        return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    const double v = t.get<double>();
    // Written as a negation so that NaN also gives 0; the next test stops at 2^64, from where the
    // cast would be undefined.
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);  // toward zero
}

}  // namespace

Status write_transcript_txt(const fs::path& folder) {
    std::FILE* in = std::fopen((folder / session_file::kTranscriptLines).c_str(), "rbe");
    if (in == nullptr) return ok_status();
    std::string text;
    char buf[65536];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, got);
    const bool read_failed = std::ferror(in) != 0;
    const int read_errno = errno;
    std::fclose(in);
    if (read_failed) return Err{system_error_text(read_errno)};
    if (!fileops::is_valid_utf8(text)) return Err{"stream did not contain valid UTF-8"};

    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;

        const nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (j.is_discarded()) {
            // Text after the last newline ends the loop, whether empty or cut off mid-write; a bad
            // line elsewhere is only skipped.
            if (last) break;
            continue;
        }
        std::uint64_t secs = 0;
        std::string words;
        if (j.is_object()) {
            if (auto t = j.find("t"); t != j.end() && t->is_number()) secs = whole_seconds(*t);
            if (auto s = j.find("text"); s != j.end() && s->is_string()) words = s->get<std::string>();
        }
        char stamp[64];
        // With t = 3725.9, secs is 3725 and the stamp is [01:02:05]. Hours are not wrapped and can
        // take more digits.
        std::snprintf(stamp, sizeof stamp, "[%02llu:%02llu:%02llu] ",
                      static_cast<unsigned long long>(secs / 3600),
                      static_cast<unsigned long long>((secs / 60) % 60),
                      static_cast<unsigned long long>(secs % 60));
        out += stamp;
        out += words;
        out += '\n';
        if (last) break;
    }
    return fileops::replace_file(folder / session_file::kTranscriptText, out);
}

}  // namespace kelvara::session
