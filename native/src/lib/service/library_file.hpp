// The song-and-service library document: "library.json" in the data folder.
// The pages own its content; this side only stores and fetches it safely.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::service {

inline constexpr std::string_view kLibraryFile = "library.json";
inline constexpr std::string_view kLibraryTemp = "library.tmp";
inline constexpr std::string_view kLibraryBackup = "library.bak.json";

// The text of "library.json" in the data folder (created if missing), or ""
// when there is no such file. Fails on other read errors and on text that is
// not UTF-8.
Result<std::string> load_library();
Result<std::string> load_library(const std::filesystem::path& data_dir);

// Stores `json` as the new library document: checked as JSON ("not JSON: ..."),
// written in full to "library.tmp", the previous document copied to
// "library.bak.json", then "library.tmp" renamed over "library.json".
// Saves are applied one at a time, in the order of the calls.
Status save_library(std::string_view json);
Status save_library(const std::filesystem::path& data_dir, std::string_view json);

// A seam for tests: simulates the system failing a step of a save.
namespace library_testing {

enum class SaveStep {
    CreateTemp,   // before "library.tmp" is created
    WriteTemp,    // half of the text written to "library.tmp"
    SyncTemp,     // before "library.tmp" is flushed to disk
    CopyBackup,   // half of the previous document copied towards the backup
    Rename,       // before "library.tmp" replaces "library.json"
};

// Called at each step; an error fails that step as the system's error would.
using SaveFault = std::function<Status(SaveStep)>;

// Installs `fault` for the following saves; an empty function removes it.
void set_save_fault(SaveFault fault);

}  // namespace library_testing

}  // namespace kelvara::service
