/*
 * Answers the console's questions about recorded sessions: which is the newest, saving a text file
 * into one, and opening a folder on the desktop. Folders named by the caller go through
 * resolve_session_folder before they are used, and a save also waits for a recorder's writer still
 * busy there. The registration at the end ties these functions to their command names.
 */
#include "lib/session/session_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/file_ops.hpp"
#include "lib/sample_rate.hpp"
#include "lib/session/recorder.hpp"
#include "lib/session/session_files.hpp"

namespace kelvara::session {
namespace fs = std::filesystem;

// An ordered object keeps the keys in the order they are set here.
void to_json(nlohmann::ordered_json& j, const LastSession& s) {
    j = nlohmann::ordered_json::object();
    j["dir"] = s.dir;
    j["name"] = s.name;
    j["age_s"] = s.age_s;
    j["audio_s"] = s.audio_s;
}


namespace {

// None when the file is missing, is not a JSON object or has no numeric "audio_s"; the caller then
// falls back to the file size. With exceptions off, broken JSON gives a discarded value, which
// fails the object test.
std::optional<double> audio_seconds_from_info(const fs::path& folder) {
    std::ifstream in(folder / session_file::kSessionInfo, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("audio_s");
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Prefers the recorded length and otherwise works it out from the size of the WAV file at 2 bytes
// a sample: 6 * kSampleRate bytes after the header are 3 s. Without a readable WAV file, as in a
// folder with only the M4A, the answer is 0.
double audio_seconds(const fs::path& folder) {
    if (auto v = audio_seconds_from_info(folder)) return *v;
    struct stat st {};
    if (::stat((folder / session_file::kAudio).c_str(), &st) != 0) return 0.0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t data = size > kWavHeaderBytes ? size - kWavHeaderBytes : 0;
    return static_cast<double>(data) / 2.0 / kSampleRate;
}

// Strictly later, so of two equal times the entry found first stays the newest.
bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

// Ranks sessions by the modification time of their audio file, not of the folder, so saving a
// summary later does not make an old session the newest. None when the folder cannot be listed or
// no entry holds audio.
std::optional<LastSession> newest_session(const fs::path& sessions) {
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    if (ec) return std::nullopt;

    std::optional<fs::path> best;
    timespec best_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error partway through the listing keeps the best entry found so far.
        if (ec) break;
        const fs::path entry = it->path();
        struct stat st {};
        fs::path audio = entry / session_file::kAudio;
        if (::stat(audio.c_str(), &st) != 0) {
            audio = entry / session_file::kAudioM4a;
            // Entries with neither audio file, stray plain files among them, are passed over.
            if (::stat(audio.c_str(), &st) != 0) continue;
        }
        if (!best || later(st.st_mtim, best_time)) {
            best = entry;
            best_time = st.st_mtim;
        }
    }
    if (!best) return std::nullopt;

    LastSession s;
    const auto now = std::chrono::system_clock::now();
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(best_time.tv_sec) +
                                                                        std::chrono::nanoseconds(best_time.tv_nsec)));
    // A file time in the future, as after a clock change, counts as age 0; the negative difference
    // would become a huge unsigned number. Fractions are cut off, so 1.9 s is 1.
    s.age_s = modified >= now
                  ? 0
                  : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - modified).count());
    s.audio_s = audio_seconds(*best);
    // File names are plain bytes on this system, while JSON text must be valid UTF-8.
    s.name = tolvi::unicode::to_valid_utf8(best->filename().native());
    s.dir = tolvi::unicode::to_valid_utf8(best->native());
    return s;
}

// A missing data folder reads the same as no session, which lets the command be declared as never
// failing.
std::optional<LastSession> last_session() {
    auto sessions = sessions_dir();
    if (!sessions) return std::nullopt;
    return newest_session(*sessions);
}

// Only the two exact file names are accepted, so `name` cannot carry a path of its own. The checks
// run before the wait, and a refused call writes nothing.
Status save_session_file(const std::string& dir, const std::string& name, const std::string& content) {
    if (name != session_file::kVerses && name != session_file::kSummary) {
        return Err{std::string(session_text::kNotSessionFile)};
    }
    auto data = app_data_dir();
    if (!data) return Err{data.error()};
    // The sessions folder is not created here: without it no folder qualifies.
    auto folder = resolve_session_folder(data.value() / "sessions", dir);
    if (!folder) return Err{std::string(session_text::kNotSessionFolder)};
    // A writer that is still finishing this folder writes its own summary;
    // let it end first so that the console's save is the one that stays.
    (void)wait_for_folder_writer(*folder, kEarlierWriterWait);
    // Reached even when the wait ran out, so a stuck writer delays the save by at most
    // kEarlierWriterWait.
    return fileops::replace_file(*folder / name, content);
}

// Without `dir` the sessions folder itself is opened; with it, only a folder that resolves as a
// session.
Status open_session_folder(DesktopLauncher& launcher, const std::optional<std::string>& dir) {
    auto sessions = sessions_dir();
    if (!sessions) return Err{std::string(session_text::kNoDataFolder)};
    std::error_code ec;
    fs::create_directories(*sessions, ec);  // a failure shows when the browser opens it
    fs::path target;
    if (!dir) {
        // Absolute, so that no folder name can be taken for an option.
        target = fs::absolute(*sessions, ec);
        if (ec) target = *sessions;
    } else {
        auto folder = resolve_session_folder(*sessions, *dir);
        if (!folder) return Err{std::string(session_text::kNotSessionFolder)};
        target = *folder;
    }
    return launcher.open_folder(target);
}

// The launcher is captured by value, so the shared pointer keeps it alive as long as the
// registered handler.
void register_session_commands(CommandTable& table, std::shared_ptr<DesktopLauncher> launcher) {
    using namespace args;
    table.add({"last_session", RunMode::Ordered, "LastSession | null", kNeverFails}, params(app()),
              [](CommandContext&) { return last_session(); });
    table.add({"save_session_file", RunMode::Ordered, "null", kMayFail},
              params(app(), text("dir"), text("name"), text("content")),
              [](CommandContext&, const std::string& dir, const std::string& name, const std::string& content) {
                  return save_session_file(dir, name, content);
              });
    table.add({"open_session_folder", RunMode::Main, "null", kMayFail}, params(app(), opt_text("dir")),
              [launcher](CommandContext&, const std::optional<std::string>& dir) {
                  return open_session_folder(*launcher, dir);
              });
}

}  // namespace kelvara::session
