// The model check that runs before a recognizer is built in this process.
//
// sherpa-onnx trusts what a model file says about itself: a folder whose ONNX
// files load but lack the metadata the library expects (or name a known model
// type with fields missing) makes it dereference a null model or call exit()
// from inside the recognizer's creation, which would end the whole program.
// What the library accepts is not ours to list, so the same recognizer is
// first built by a short-lived child process (kelvara-nemotron-check, beside
// the executable); only a folder that the child built cleanly is handed to the
// library here. The verdict is kept per folder and the state of its files, so
// a model is checked once per run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/nemotron/config.hpp"
#include "lib/result.hpp"

namespace kelvara::nemotron {

inline constexpr std::string_view kCheckProgramName = "kelvara-nemotron-check";

// The check program's exit codes: the recognizer was built; the library
// refused the configuration (its own answer); the program was called wrongly
// or could not load the library. Anything else (another code, a signal) is
// the library failing on the model.
inline constexpr int kCheckBuilt = 0;
inline constexpr int kCheckRefused = 3;
inline constexpr int kCheckUnusable = 4;

struct ProbeOptions {
    std::filesystem::path program;  // the check program beside the executable when empty
    // A real model loads in seconds; a check that hangs is a failed check.
    std::chrono::milliseconds limit{120'000};
};

// The check program beside the running executable.
std::filesystem::path check_program_file();

// The check program's arguments for a configuration: the encoder, decoder,
// joiner, tokens and BPE vocabulary paths, in this order ("" for a model file
// that is missing).
std::vector<std::string> check_arguments(const RecognizerConfig& rc);

// Runs the check for `rc` in a child process (no cache). Ok when the child
// built the recognizer; else what went wrong, with the last lines the library
// printed.
Status probe_recognizer(const RecognizerConfig& rc, const ProbeOptions& options = {});

// The same, answered from the per-folder cache when the model files are
// unchanged since their last check. A check that could not be run at all
// (the program is missing) is not cached.
Status checked_recognizer(const std::filesystem::path& folder, const RecognizerConfig& rc,
                          const ProbeOptions& options = {});

// How many checks were run in a child process (tests).
unsigned probe_runs() noexcept;

}  // namespace kelvara::nemotron
