// Where the YouTube tools reach out to, and their time limits. The program
// uses the defaults only; tests build their own to point at a server on
// 127.0.0.1 (nothing in the environment can change these).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::youtube {

struct Config {
    // The yt-dlp project's release host (https, no "/" at the end); the
    // releases live under "/yt-dlp/yt-dlp/releases/" there.
    std::string release_host = "https://github.com";
    // Trust only this certificate instead of the system's CA bundle (tests).
    std::optional<std::filesystem::path> ca_file;
    // yt-dlp is a Python program (the release's zipapp); it runs under this
    // interpreter, never one found through PATH.
    std::filesystem::path python = "/usr/bin/python3";
    std::string watch_host = "https://www.youtube.com";   // + "/watch?v=" + id
    std::string thumbnail_host = "https://i.ytimg.com";   // + "/vi/{id}/mqdefault.jpg"
    // Searched for ffmpeg after the tools folder and before PATH.
    std::vector<std::filesystem::path> ffmpeg_folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

    // The most a downloaded yt-dlp release may hold (the real one is a few
    // MiB): a longer answer is cut off and deleted, never written whole.
    std::uint64_t max_program_bytes = 64ull << 20;

    // Every yt-dlp run ends: past these its whole process group is killed.
    std::chrono::milliseconds version_limit{30'000};
    std::chrono::milliseconds search_limit{60'000};
    std::chrono::milliseconds preview_limit{45'000};
    // A download may take hours, but not hours of silence.
    std::chrono::milliseconds download_silence_limit{15 * 60'000};

    // Clocks: whole UNIX seconds (0 before 1970) and nanoseconds since 1970
    // (negative before it). Empty: the system clock.
    std::function<std::uint64_t()> unix_now;
    std::function<std::int64_t()> unix_now_ns;
};

}  // namespace kelvara::youtube
