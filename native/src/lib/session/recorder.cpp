/*
 * Runs at most one installed recording for the whole process. A start opens or creates the
 * folder's audio file, hands its descriptor to a writer thread and installs a recorder whose
 * sender feeds that writer's queue. The feeds look at the recorder under the same mutex a finish
 * uses to take it out, so a feed that comes after a finish finds nothing and returns. A writer can
 * outlast the finish that stopped waiting for it, so its done flag is kept in a separate map, by
 * folder, for later starts and saves to check.
 */
#include "lib/session/recorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/log.hpp"
#include "lib/sample_rate.hpp"
#include "lib/session/session_files.hpp"
#include "lib/task_runtime.hpp"

namespace kelvara::session {
namespace fs = std::filesystem;

namespace {

struct SessionRecorder {
    SessionSender sender;
    fs::path folder;
    listen::Clock::time_point started;
    // Seconds of audio already in the file at the start. With 30 s on disk, a slide shown 5 s into
    // the continued recording is stamped 35.
    double offset_s = 0.0;
    std::uint64_t base_samples = 0;
    std::shared_ptr<listen::Clock> clock;
};

// Process-wide and never destroyed: a writer whose finish stopped waiting
// may still run while a test process exits.
struct Globals {
    std::mutex current_mutex;  // CURRENT_RECORDING
    // Empty between a finish and the next install; feeds in that gap are dropped.
    std::optional<SessionRecorder> current;
    std::mutex start_lock;  // SESSION_START_LOCK
    std::mutex lives_mutex;
    std::map<fs::path, std::shared_ptr<WriterLife>> lives;  // folder -> its latest writer
    ThreadSet writers;  // every writer thread, joined once it has ended
};

Globals& globals() {
    static auto* g = new Globals();
    return *g;
}

// The deleter does nothing because the clock belongs to the seam and must outlive these pointers.
std::shared_ptr<listen::Clock> steady_shared() {
    static auto* c = new std::shared_ptr<listen::Clock>(&listen::steady_clock_seam(), [](listen::Clock*) {});
    return *c;
}

// Waits at most `slice` and answers whether the writer has ended. The flag is tested before any
// waiting, so a zero slice is a plain look at it.
bool life_done(WriterLife& life, listen::Clock::duration slice) {
    std::unique_lock<std::mutex> lk(life.m);
    return life.cv.wait_for(lk, slice, [&] { return life.done; });
}

// An entry of that exact path exists; attributes that cannot be read count as absent.
bool exists_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Tries the plain name first, then numbers from 2: with "A" and "A_2" taken the answer is "A_3".
// The folder is not created here.
fs::path new_folder_path(const fs::path& sessions, std::string_view name) {
    const std::string base = session_folder_name(name);
    fs::path candidate = sessions / base;
    for (std::uint64_t k = 2; exists_entry(candidate); ++k) {
        candidate = sessions / (base + "_" + std::to_string(k));
    }
    return candidate;
}

// Opens or creates the audio file; answers the descriptor and the samples in it.
Result<std::pair<int, std::uint32_t>> open_audio(const fs::path& folder) {
    const fs::path path = folder / session_file::kAudio;
    if (exists_entry(path)) {
        // Opened without O_TRUNC, so the earlier audio stays. A dangling link counts as an entry
        // and fails here with the system's error.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return Err{system_error_text(errno)};
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            // Kept before close, which may change errno.
            const int err = errno;
            ::close(fd);
            return Err{system_error_text(err)};
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The old header is not read: the size says how much audio is there,
        // and a trailing odd byte is overwritten by the next sample.
        const std::uint64_t count = size < kWavHeaderBytes ? 0 : (size - kWavHeaderBytes) / 2;
        // Clamped before narrowing, so a huge file cannot wrap to a small count. Seven bytes after
        // the header count as 3 samples.
        return std::make_pair(fd, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxWavSamples)));
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err{system_error_text(errno)};
    if (auto st = write_wav_header(fd, 0); !st) {
        ::close(fd);
        return Err{st.error()};
    }
    return std::make_pair(fd, std::uint32_t{0});
}

void install(SessionRecorder rec) {
    Globals& g = globals();
    // Declared outside the locked block, so the old recorder is destroyed only after the mutex is
    // released.
    std::optional<SessionRecorder> dropped;
    {
        std::lock_guard<std::mutex> lock(g.current_mutex);
        dropped = std::move(g.current);  // a recorder still here is dropped: its queue closes
        g.current = std::move(rec);
    }
}

// Calls `build` only while a recording is installed, and holds the mutex through the send. A
// finish therefore queues its message after those of the feeds that got in before it, and `build`
// must not call back into a feed or a finish.
template <class Build>
void feed(Build&& build) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.current_mutex);
    if (!g.current) return;
    (void)g.current->sender.send(build(*g.current));  // a closed queue drops the item
}

}  // namespace

std::mutex& session_start_lock() { return globals().start_lock; }

// The previous recording is finished before the start lock is taken, because a writer needs that
// lock to send its confirmation; the other order would hold the finish up until its timeout. A
// start that then fails leaves no recording installed by it, and the previous one stays finished.
Result<fs::path> start_recording(const fs::path& sessions, std::string_view name, std::uint64_t base_samples,
                                 const std::optional<fs::path>& continue_folder, RecorderOptions options) {
    (void)finish_recording(std::nullopt);

    Globals& g = globals();
    std::lock_guard<std::mutex> start_lock(g.start_lock);
    std::shared_ptr<listen::Clock> clock = options.clock ? options.clock : steady_shared();

    // Choose the folder.
    std::optional<fs::path> folder;
    // A folder that does not resolve or holds no audio is no error: the recording goes into a new
    // folder instead.
    if (continue_folder) {
        if (auto resolved = resolve_session_folder(sessions, *continue_folder)) {
            if (exists_entry(*resolved / session_file::kAudio) || exists_entry(*resolved / session_file::kAudioM4a)) {
                folder = *resolved;
            }
        }
    }
    const bool continuing = folder.has_value();
    if (!folder) folder = new_folder_path(sessions, name);

    // Two writers must never share one audio file: wait for one that is still
    // finishing this folder, and refuse when it does not end in time.
    std::shared_ptr<WriterLife> earlier;
    {
        std::lock_guard<std::mutex> lock(g.lives_mutex);
        // Entries of ended writers are removed on each start, so the map does not grow with every
        // session. The lock order is lives_mutex, then the life's own mutex, as in
        // wait_for_session_writers.
        for (auto it = g.lives.begin(); it != g.lives.end();) {
            bool done = false;
            {
                std::lock_guard<std::mutex> lg(it->second->m);
                done = it->second->done;
            }
            it = done ? g.lives.erase(it) : std::next(it);
        }
        if (auto it = g.lives.find(*folder); it != g.lives.end()) earlier = it->second;
    }
    if (earlier) {
        const bool ended = clock->wait_until_ready(
            [&](listen::Clock::duration slice) { return life_done(*earlier, slice); }, kEarlierWriterWait);
        if (!ended) return Err{std::string(kFolderBusyText)};
    }

    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return Err{ec.message()};

    if (continuing && !exists_entry(*folder / session_file::kAudio) &&
        exists_entry(*folder / session_file::kAudioM4a)) {
        // Turning that recording into "audio.wav" needs the other system's
        // converter program, which does not exist here.
        return Err{system_error_text(ENOENT)};
    }

    auto audio = open_audio(*folder);
    if (!audio) return Err{audio.error()};
    const auto [fd, existing] = audio.value();

    auto queue = std::make_shared<SessionQueue>();
    auto life = std::make_shared<WriterLife>();
    WriterSetup setup;
    setup.folder = *folder;
    setup.audio_fd = fd;
    // The writer carries on after the samples already there; 0 for a new file.
    setup.samples = existing;
    setup.queue = queue;
    setup.clock = clock;
    setup.hooks = std::move(options.hooks);
    setup.idle_wait = options.idle_wait;
    setup.life = life;
    const listen::Clock::time_point started = clock->now();
    setup.patched_at = started;
    try {
        // On success the descriptor goes to the writer with `setup`; if no thread could be started
        // it is closed here.
        g.writers.start([setup = std::move(setup)]() mutable { session_writer(std::move(setup)); });
    } catch (const std::system_error& e) {
        ::close(fd);
        return Err{e.code().message()};
    }
    {
        std::lock_guard<std::mutex> lock(g.lives_mutex);
        g.lives[fs::weakly_canonical(*folder, ec)] = life;
    }

    SessionRecorder rec{SessionSender(queue), *folder, started, static_cast<double>(existing) / kSampleRate,
                        base_samples, clock};
    // Installed last, so feeds reach the queue only once its writer is running.
    install(std::move(rec));
    return *folder;
}

// Safe to call with nothing recording: it answers none at once. The recorder is taken out under
// the mutex but waited for outside it, so feeds are not blocked meanwhile.
std::optional<fs::path> finish_recording(std::optional<std::string> summary) {
    Globals& g = globals();
    std::optional<SessionRecorder> rec;
    {
        std::lock_guard<std::mutex> lock(g.current_mutex);
        rec = std::move(g.current);
        // A moved-from optional still holds a value, so without this reset the feeds would go on
        // using an emptied recorder.
        g.current.reset();
    }
    if (!rec) return std::nullopt;

    FinishMsg finish;
    finish.summary = std::move(summary);
    // Taken before the message is moved into the queue. Dropping this future after a timeout does
    // not block.
    std::future<void> confirmed = finish.confirm.get_future();
    if (rec->sender.send(std::move(finish))) {
        // A timeout is not an error: the writer goes on in the background.
        (void)rec->clock->wait_until_ready(
            [&](listen::Clock::duration slice) { return confirmed.wait_for(slice) == std::future_status::ready; },
            kFinishWait);
    }
    // Answered after a timeout or a closed queue too, so a folder here does not prove that the
    // writer is done.
    return rec->folder;
}

// The samples are copied, so the caller may reuse its buffer as soon as this returns.
void record_audio(std::span<const float> samples) {
    feed([&](SessionRecorder&) { return SessionMsg(AudioMsg{std::vector<float>(samples.begin(), samples.end())}); });
}

// Stamps the line by stream position, not by arrival, so late recognition does not shift it. With
// base_samples 1000, position 1000 + 2 * kSampleRate and offset 30, the time is 32.
void record_transcript(std::uint64_t position, std::string text) {
    feed([&](SessionRecorder& r) {
        // A position before the start counts as 0; the unsigned subtraction would otherwise wrap.
        const double after = position > r.base_samples ? static_cast<double>(position - r.base_samples) : 0.0;
        nlohmann::json line = nlohmann::json::object();
        line["t"] = round_centi(r.offset_s + after / static_cast<double>(kSampleRate));
        line["text"] = std::move(text);
        return SessionMsg(LineMsg{LineFile::Transcript, std::move(line)});
    });
}

// Slides have no stream position, so their time is the clock's time since the start plus the
// offset.
void record_slide(std::string kind, std::string title, std::string body, std::string sub) {
    feed([&](SessionRecorder& r) {
        const double elapsed = std::chrono::duration<double>(r.clock->now() - r.started).count();
        nlohmann::json line = nlohmann::json::object();
        line["t"] = round_centi(r.offset_s + elapsed);
        line["kind"] = std::move(kind);
        line["title"] = std::move(title);
        line["body"] = std::move(body);
        line["sub"] = std::move(sub);
        return SessionMsg(LineMsg{LineFile::Slides, std::move(line)});
    });
}

// A folder without an entry has no writer to wait for and answers true.
bool wait_for_folder_writer(const fs::path& folder, std::chrono::milliseconds timeout) {
    std::shared_ptr<WriterLife> life;
    {
        Globals& g = globals();
        std::lock_guard<std::mutex> lock(g.lives_mutex);
        if (auto it = g.lives.find(folder); it != g.lives.end()) life = it->second;
    }
    return !life || life_done(*life, timeout);
}

// Looks for one busy writer, waits for it without holding the map's mutex, then looks again, since
// others may be busy or new. One deadline covers all rounds and the final join.
bool wait_for_session_writers(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Globals& g = globals();
    for (;;) {
        std::shared_ptr<WriterLife> busy;
        {
            std::lock_guard<std::mutex> lock(g.lives_mutex);
            for (auto& [path, life] : g.lives) {
                std::lock_guard<std::mutex> lg(life->m);
                if (!life->done) {
                    busy = life;
                    break;
                }
            }
        }
        if (!busy) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The done flag is set before the thread itself is gone, so the threads are still
            // joined, with whatever time is left.
            return g.writers.join_all(std::max(left, std::chrono::milliseconds(0)));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (!life_done(*busy, deadline - now)) return false;
    }
}

}  // namespace kelvara::session
