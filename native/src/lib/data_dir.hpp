// The per-user data folder and the folders other parts keep in it.
#pragma once

#include <filesystem>

#include "lib/result.hpp"

namespace kelvara {

// "unknown path": the error when the per-user folder cannot be determined.
inline constexpr const char* kUnknownPathText = "unknown path";

// The data folder's path: $XDG_DATA_HOME/com.kelvara.desktop when XDG_DATA_HOME
// is set and absolute, else $HOME/.local/share/com.kelvara.desktop when HOME is
// set and absolute, else the error "unknown path". Creates nothing, checks nothing.
Result<std::filesystem::path> app_data_dir();

// The former data folder "com.velmortolvi.desktop" beside the data folder.
Result<std::filesystem::path> legacy_data_dir();

// The data folder's "logs" folder (not created).
Result<std::filesystem::path> log_dir();

// The data folder's "translations" folder, created (with its parents) when
// missing; the error is "unknown path" or the system's text.
Result<std::filesystem::path> translations_dir();

// Moves the former data folder into place once: when it is a folder and the
// data folder does not exist, renames it to the data folder. Silent; never fails.
void migrate_legacy_data() noexcept;

}  // namespace kelvara
