// Temporary files an earlier run left behind when it was killed in the middle
// of a write: the ".part" files of replaced lists and translations, of media
// and background copies and downloads. Each was renamed into place before its
// write was acknowledged, so a ".part" at start holds nothing anyone was told
// is saved; left alone they pile up (hundreds of megabytes after a few
// interrupted imports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/file_ops.hpp"

namespace kelvara::app {

struct LeftoverSweep {
    bool swept = false;        // false: another run holds the data folder
    std::size_t files = 0;     // files removed
    std::uint64_t bytes = 0;   // their size
};

// Whether `name` is one of the temporary names this program writes in the
// folder `folder` ("translations", "media", "media/<one of the five media
// folders>" or "backgrounds", relative to the data folder).
bool is_leftover_name(std::string_view folder, std::string_view name) noexcept;

// Claims `data_dir` for this run and, when no other run holds it, removes
// the leftovers of earlier runs: regular files with the names above, in our
// own folders only, each folder opened without following a link. `claim`
// receives the descriptor that marks the folder as in use (a shared lock):
// keep it open for as long as the program runs, so a second copy started
// meanwhile leaves this run's temporary files alone.
LeftoverSweep sweep_leftovers(const std::filesystem::path& data_dir, fileops::UniqueFd& claim);

}  // namespace kelvara::app
