/*
 * Drains the session queue on one thread and puts each item on disk: audio as 16-bit samples at a
 * computed offset, transcript and slide lines appended as JSON. The sample count n_ ties it
 * together, giving both the place of the next block and the sizes in the WAV header, which is
 * rewritten every few seconds so an interrupted recording stays playable. A finish message or a
 * closed queue ends the loop, after which the files are closed before the text transcript is built
 * from them.
 */
#include "lib/session/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "lib/file_ops.hpp"
#include "lib/log.hpp"
#include "lib/sample_rate.hpp"
#include "lib/session/recorder.hpp"
#include "lib/session/session_files.hpp"

namespace kelvara::session {
namespace fs = std::filesystem;

// NaN is caught first because clamp passes it through and casting it to an integer is undefined.
// 0.5 gives 16383 (from 16383.5), and -1 gives -32767, so -32768 never occurs.
std::int16_t to_pcm16(float x) noexcept {
    if (std::isnan(x)) return 0;
    const float c = std::clamp(x, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::trunc(c * 32767.0f));
}

namespace {

int open_lines(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Setting -1 makes a second call harmless; the destructor closes again what run has already
// closed.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t w = ::write(fd, data, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        len -= static_cast<std::size_t>(w);
    }
    return true;
}

bool pwrite_all(int fd, const char* data, std::size_t len, off_t at) {
    while (len > 0) {
        const ssize_t w = ::pwrite(fd, data, len, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        len -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

class Writer {
public:
    // s_ is declared before n_, so the setup is already moved in when n_ reads its sample count
    // from it.
    explicit Writer(WriterSetup s) : s_(std::move(s)), n_(s_.samples) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Also the way out after an exception: nothing stays open, nobody waits.
    ~Writer() {
        // The files are closed before done is set, since done promises they are final. Closing the
        // reader then destroys queued items; a FinishMsg among them breaks its promise, which
        // wakes its waiter with an error.
        close_all();
        mark_done();
        if (s_.queue) s_.queue->close_reader();
    }

    void run() {
        transcript_fd_ = open_lines(s_.folder / session_file::kTranscriptLines);
        slides_fd_ = open_lines(s_.folder / session_file::kSlideLines);
        patched_at_ = s_.patched_at.value_or(s_.clock->now());

        for (;;) {
            SessionMsg msg;
            // The wait is bounded so that the header check below also runs while nothing arrives.
            const SessionQueue::Pop got = s_.queue->pop_for(msg, s_.idle_wait);
            if (got == SessionQueue::Pop::Closed) {
                // Every sender is gone without a finish: keep what was recorded playable.
                patch_header();
                close_all();
                (void)write_transcript_txt(s_.folder);
                mark_done();
                break;
            }
            if (got == SessionQueue::Pop::Item) {
                if (s_.hooks.before_item) s_.hooks.before_item(msg);
                if (auto* finish = std::get_if<FinishMsg>(&msg)) {
                    do_finish(*finish);
                    break;
                }
                if (auto* audio = std::get_if<AudioMsg>(&msg)) write_audio(audio->samples);
                if (auto* line = std::get_if<LineMsg>(&msg)) write_line(*line);
            }
            if (s_.clock->now() - patched_at_ > kHeaderPatchEvery) {
                patched_at_ = s_.clock->now();
                patch_header();
            }
        }
        s_.queue->close_reader();
    }

private:
    void write_audio(const std::vector<float>& samples) {
        // The header's 32-bit sizes bound the recording; past that, audio is dropped.
        const std::size_t room = kMaxWavSamples - n_;
        // The subtraction above relies on n_ never exceeding kMaxWavSamples; taking at most `room`
        // keeps that true.
        const std::size_t take = std::min(samples.size(), room);
        if (take == 0) return;
        bytes_.resize(take * 2);
        for (std::size_t i = 0; i < take; ++i) {
            const auto v = static_cast<std::uint16_t>(to_pcm16(samples[i]));
            bytes_[2 * i] = static_cast<char>(v & 0xFF);
            bytes_[2 * i + 1] = static_cast<char>(v >> 8);
        }
        // Widened before the arithmetic, as 44 + 2n passes 2^32 near the limit. With n_ = 16000
        // the block starts at byte 32044; 160 samples fill 320 bytes and n_ becomes 16160.
        const off_t end = static_cast<off_t>(kWavHeaderBytes) + 2 * static_cast<off_t>(n_);
        if (pwrite_all(s_.audio_fd, bytes_.data(), bytes_.size(), end)) {
            n_ += static_cast<std::uint32_t>(take);
            if (s_.hooks.after_audio_write) s_.hooks.after_audio_write(take);
        } else {
            // Drop whatever part of the block got through, so the file ends
            // where the header's count says and the next block follows on.
            (void)::ftruncate(s_.audio_fd, end);
        }
    }

    void write_line(const LineMsg& line) {
        const int fd = line.file == LineFile::Transcript ? transcript_fd_ : slides_fd_;
        if (fd < 0) return;
        std::string text = session_json_text(line.object);
        text.push_back('\n');
        (void)write_all(fd, text.data(), text.size());
    }

    void patch_header() {
        if (s_.audio_fd >= 0) (void)write_wav_header(s_.audio_fd, n_);
    }

    void close_all() {
        close_fd(s_.audio_fd);
        close_fd(transcript_fd_);
        close_fd(slides_fd_);
    }

    void do_finish(FinishMsg& finish) {
        // The header needs the audio descriptor, so it is patched before close_all.
        patch_header();
        close_all();
        (void)write_transcript_txt(s_.folder);
        if (finish.summary) (void)fileops::replace_file(s_.folder / session_file::kSummary, *finish.summary);
        nlohmann::json info = nlohmann::json::object();
        // n_ includes samples the file held before this writer began; 40000 in total give 2.5
        // seconds.
        info["audio_s"] = static_cast<double>(n_) / kSampleRate;
        (void)fileops::replace_file(s_.folder / session_file::kSessionInfo, session_json_text(info));
        // Done is set before taking the start lock, so a holder of that lock waiting on WriterLife
        // can go on instead of deadlocking.
        mark_done();
        std::lock_guard<std::mutex> lock(session_start_lock());
        finish.confirm.set_value();
    }

    void mark_done() {
        if (!s_.life) return;
        {
            // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
            // check and its sleep.
            std::lock_guard<std::mutex> g(s_.life->m);
            s_.life->done = true;
        }
        s_.life->cv.notify_all();
    }

    WriterSetup s_;
    std::uint32_t n_;
    int transcript_fd_ = -1;
    int slides_fd_ = -1;
    listen::Clock::time_point patched_at_{};
    std::string bytes_;  // one conversion buffer for every block
};

}  // namespace

void session_writer(WriterSetup setup) {
    // An exception leaving a thread's function would end the program. The Writer lives inside the
    // try, so its destructor has cleaned up before the message is logged.
    try {
        Writer w(std::move(setup));
        w.run();
    } catch (const std::exception& e) {
        write_log(LogLevel::Error, std::string("session writer stopped: ") + e.what());
    } catch (...) {
        write_log(LogLevel::Error, "session writer stopped");
    }
}

}  // namespace kelvara::session
