// Loading sherpa-onnx at run time: the shared library beside the executable,
// opened once per process, its entry points looked up by name and its
// version checked against the one our declarations describe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/nemotron/sherpa_api.hpp"
#include "lib/result.hpp"

namespace kelvara::nemotron {

inline constexpr std::string_view kSherpaLibraryName = "libsherpa-onnx-c-api.so";

// The entry points the engine calls; all set once loading succeeded.
struct SherpaLibrary {
    std::string version;
    SherpaGetVersionStrFn get_version = nullptr;
    SherpaCreateOnlineRecognizerFn create_recognizer = nullptr;
    SherpaDestroyOnlineRecognizerFn destroy_recognizer = nullptr;
    SherpaCreateOnlineStreamFn create_stream = nullptr;
    SherpaDestroyOnlineStreamFn destroy_stream = nullptr;
    SherpaOnlineStreamSetOptionFn set_option = nullptr;
    SherpaOnlineStreamAcceptWaveformFn accept_waveform = nullptr;
    SherpaIsOnlineStreamReadyFn is_ready = nullptr;
    SherpaDecodeOnlineStreamFn decode = nullptr;
    SherpaGetOnlineStreamResultAsJsonFn result_json = nullptr;
    SherpaDestroyOnlineStreamResultJsonFn destroy_result_json = nullptr;
};

// Ok when `found` is the version these declarations were written for; else
// the text that says which version was found and which one is needed.
Status check_sherpa_version(std::string_view found);

// Opens `file`, looks up every entry point and checks the version. A library
// that loaded is kept for the life of the process (the answer stays valid);
// errors carry the loader's own text.
Result<const SherpaLibrary*> load_sherpa_library(const std::filesystem::path& file);

// kSherpaLibraryName in the folder of the running executable.
std::filesystem::path sherpa_library_file();

// The library beside the executable, loaded at the first call; the same
// answer afterwards.
Result<const SherpaLibrary*> sherpa_library();

// Whether sherpa_library() loads: the Nemotron engine is usable in this run.
bool sherpa_available() noexcept;

}  // namespace kelvara::nemotron
