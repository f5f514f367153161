// Start-up: the run step that assembles the application on the window host,
// builds the compiled context on a thread of its own, and runs the loop; and
// the setup step that brings the data folder, the log and the Bible library
// into being once the windows exist.
#pragma once

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>

#include "host/host.hpp"
#include "lib/all_commands.hpp"
#include "lib/result.hpp"
#include "lib/task_runtime.hpp"

namespace kelvara::app {

// The steps of setup, in their order; replaceable so tests can record them.
struct SetupSteps {
    std::function<void()> migrate;
    std::function<void()> start_logging;
    std::function<Result<std::filesystem::path>()> data_dir;
    // With the data folder, when it is known.
    std::function<void(const std::filesystem::path&)> clean_leftovers;
    std::function<void(const std::optional<std::filesystem::path>&)> init_library;
    // migrate_legacy_data, init_logging, app_data_dir, sweep_leftovers (the
    // claim kept for the whole run), tolvi::init_bible_library.
    static SetupSteps standard();
};

// Runs once, after the windows "console" and "output" exist and before the
// first page call: migration, then logging, then the temporary files an
// earlier run left in the data folder, then the Bible library (with the data
// folder's "translations" folder when the data folder is known).
// Never fails.
Status setup_app(host::App& app, const SetupSteps& steps = SetupSteps::standard());

// The framework's hook for every event of every window.
void window_event_handler(host::App& app, const host::WindowEvent& event);

using ThreadCreate = std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>;

// The stack of the thread that builds the context: 8 MiB.
inline constexpr std::size_t kContextStackBytes = 8'388'608;

// How long the end of the program waits for each kind of thread.
struct ShutdownWaits {
    std::chrono::milliseconds listening{30'000};  // a recogniser may be inside one transcription
    std::chrono::milliseconds writers{15'000};    // a session writer finishing its files
};

struct RunOptions {
    // The platform's backend (made once the state and hooks are registered).
    std::function<std::unique_ptr<host::Backend>()> make_backend;
    // The page files built into the program.
    host::AssetTable assets;
    std::function<host::AppContext(host::AssetTable)> build_context;  // default build_app_context
    ThreadCreate create_thread;                                        // default pthread_create
    SetupSteps setup = SetupSteps::standard();
    // What the command rows need; without it the desktop's launcher and audio.
    std::optional<CommandDeps> command_deps;
    // Called once the application runs (after setup, before the loop).
    std::function<void(host::App&)> on_ready;
    // Registers extra shared state after the standard ones (tests).
    std::function<Status(host::AppBuilder&)> extra_state;
    // End the process once the loop has ended and the shutdown has run,
    // without unwinding: tasks of the worker pools may still hold the
    // application's services.
    bool exit_when_done = true;
    ShutdownWaits shutdown;
};

// The end of the program, once the loop has ended: the file work already
// called is done in order, listening stops as `stop_listening` would (the
// recording finished), and the listening and session-writer threads are
// joined. Waits that run out are logged; the process ends after this either way.
void shutdown_app(host::App& app, TaskRuntime& runtime, const ShutdownWaits& waits = {});

// Every start-up failure writes its report to the error stream and ends the
// process with exit code 101; nothing of it goes to the log. Returns 0 when
// the loop has ended and `exit_when_done` is off.
int run(RunOptions options);

// Builds the context on a new thread with an 8 MiB stack and waits for it.
// Errors: "unable to create thread with 8MiB stack: {system text}", or
// "the generated application context failed during its creation: {why}".
Result<host::AppContext> build_context_on_thread(const std::function<host::AppContext(host::AssetTable)>& build,
                                                 host::AssetTable assets, const ThreadCreate& create_thread);

// The standard fatal-error report on the error stream, then exit code 101.
[[noreturn]] void fatal_exit(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace kelvara::app
