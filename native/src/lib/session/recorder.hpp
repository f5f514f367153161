// The one process-wide session recording: start or continue a session folder,
// feed it audio, transcript lines and slide lines from any thread (feeding
// only queues; the writer thread does every file write), and finish it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/listen/clock.hpp"
#include "lib/result.hpp"
#include "lib/session/writer.hpp"

namespace kelvara::session {

// How long a finish waits for its writer's confirmation.
inline constexpr std::chrono::seconds kFinishWait{3};
// How long a start that continues a folder waits for an earlier writer of the
// same folder (one whose finish stopped waiting) before it refuses.
inline constexpr std::chrono::seconds kEarlierWriterWait{5};
inline constexpr std::string_view kFolderBusyText =
    "The earlier recording in this session folder is still being saved. Try again in a moment.";

struct RecorderOptions {
    std::shared_ptr<listen::Clock> clock;  // the steady clock when empty
    WriterHooks hooks;
    std::chrono::milliseconds idle_wait{1000};
};

// Finishes any recording in progress, then records into a new folder named
// after `name` (or continues `continue_folder` when it is a session folder
// holding audio). Answers the folder, or the system's error text.
Result<std::filesystem::path> start_recording(const std::filesystem::path& sessions, std::string_view name,
                                              std::uint64_t base_samples,
                                              const std::optional<std::filesystem::path>& continue_folder,
                                              RecorderOptions options = {});

// Takes the recording out, queues its finish and waits up to 3 s for the
// writer. Answers the folder, or none when nothing was recorded.
std::optional<std::filesystem::path> finish_recording(std::optional<std::string> summary);

// The feeds; each does nothing while no recording is installed.
void record_audio(std::span<const float> samples);
void record_transcript(std::uint64_t position, std::string text);
void record_slide(std::string kind, std::string title, std::string body, std::string sub);

// Held while a recording starts and while a writer sends its confirmation.
std::mutex& session_start_lock();

// Waits until no writer is working on `folder` (a resolved path); false when
// one still is after `timeout`.
bool wait_for_folder_writer(const std::filesystem::path& folder, std::chrono::milliseconds timeout);

// Waits until no writer thread is working on any folder; false on timeout.
// For tests and an orderly shutdown.
bool wait_for_session_writers(std::chrono::milliseconds timeout);

}  // namespace kelvara::session
