/*
 * Opens the shared library with dlopen, fills a table of function pointers from it and hands that
 * table out for the rest of the process. load_sherpa_library checks the version before it looks up
 * the remaining entry points, and stores a table only when it is complete. sherpa_library applies
 * this to the file beside the executable and keeps the first answer, which sherpa_available
 * reduces to a bool. The latter is registered as the streaming engine probe during static
 * initialisation.
 */
#include "lib/nemotron/sherpa_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "lib/build_info.hpp"

namespace kelvara::nemotron {

namespace fs = std::filesystem;

namespace {

// Keeps the first missing name, so a row of lookups can be judged once at its end. Fn comes from
// the field passed in; dlsym cannot check that the symbol really has that type.
template <class Fn>
bool find(void* handle, const char* name, Fn& out, std::string& missing) {
    out = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (out == nullptr && missing.empty()) missing = name;
    return out != nullptr;
}

// Reading the loader's message also clears it, so a second call for the same failure would give
// the fallback.
std::string dl_error(std::string_view fallback) {
    const char* e = ::dlerror();
    return e != nullptr ? std::string(e) : std::string(fallback);
}

// The start line and speech_engines tell whether the library loads.
[[maybe_unused]] const bool kProbeRegistered = (set_streaming_engine_probe(&sherpa_available), true);

}  // namespace

Status check_sherpa_version(std::string_view found) {
    if (found == kSherpaVersion) return ok_status();
    return Err{"sherpa-onnx " + std::string(found.empty() ? "of an unknown version" : found) +
               " found; this build needs version " + kSherpaVersion};
}

Result<const SherpaLibrary*> load_sherpa_library(const fs::path& file) {
    static std::mutex mutex;
    static auto* loaded = new std::map<fs::path, std::unique_ptr<SherpaLibrary>>();  // kept while the process runs
    std::lock_guard lock(mutex);
    // Failures are not stored, so a file that did not load is tried again on the next call.
    if (auto it = loaded->find(file); it != loaded->end()) return static_cast<const SherpaLibrary*>(it->second.get());

    (void)::dlerror();
    // RTLD_LOCAL: its symbols (and ONNX Runtime's) stay out of everyone else's way.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Err{"cannot load sherpa-onnx: " + dl_error("unknown error")};

    auto lib = std::make_unique<SherpaLibrary>();
    std::string missing;
    // Looked up ahead of the others because its call passes no struct and so does not depend on
    // the layout.
    find(handle, "SherpaOnnxGetVersionStr", lib->get_version, missing);
    if (lib->get_version == nullptr) {
        ::dlclose(handle);
        return Err{"cannot load sherpa-onnx: " + file.string() + " has no SherpaOnnxGetVersionStr"};
    }
    const char* version = lib->get_version();
    lib->version = version != nullptr ? version : "";
    // A different version may lay its structs out differently: refuse it
    // before any of them is handed over.
    if (auto v = check_sherpa_version(lib->version); !v.ok()) {
        ::dlclose(handle);
        return Err{v.error()};
    }
    find(handle, "SherpaOnnxCreateOnlineRecognizer", lib->create_recognizer, missing);
    find(handle, "SherpaOnnxDestroyOnlineRecognizer", lib->destroy_recognizer, missing);
    find(handle, "SherpaOnnxCreateOnlineStream", lib->create_stream, missing);
    find(handle, "SherpaOnnxDestroyOnlineStream", lib->destroy_stream, missing);
    find(handle, "SherpaOnnxOnlineStreamSetOption", lib->set_option, missing);
    find(handle, "SherpaOnnxOnlineStreamAcceptWaveform", lib->accept_waveform, missing);
    find(handle, "SherpaOnnxIsOnlineStreamReady", lib->is_ready, missing);
    find(handle, "SherpaOnnxDecodeOnlineStream", lib->decode, missing);
    find(handle, "SherpaOnnxGetOnlineStreamResultAsJson", lib->result_json, missing);
    find(handle, "SherpaOnnxDestroyOnlineStreamResultJson", lib->destroy_result_json, missing);
    if (!missing.empty()) {
        ::dlclose(handle);
        return Err{"cannot load sherpa-onnx: " + file.string() + " has no " + missing};
    }
    // Taken before the move; the table itself stays at its address, so the pointer remains valid
    // inside the map.
    const SherpaLibrary* answer = lib.get();
    loaded->emplace(file, std::move(lib));
    return answer;
}

fs::path sherpa_library_file() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::current_path(ec) : exe.parent_path();
    return dir / kSherpaLibraryName;
}

Result<const SherpaLibrary*> sherpa_library() {
    // Initialised once even when threads race here. A failure is kept as well, so a library added
    // later is not noticed in this run.
    static const Result<const SherpaLibrary*> once = load_sherpa_library(sherpa_library_file());
    return once;
}

bool sherpa_available() noexcept {
    try {
        // An exception leaving a noexcept function would end the program, so it counts as not
        // available.
        return sherpa_library().ok();
    } catch (...) {
        return false;
    }
}

}  // namespace kelvara::nemotron
