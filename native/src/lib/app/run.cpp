#include "lib/app/run.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <tolvi/bible.hpp>
#include <tolvi/live.hpp>

#include "lib/all_commands.hpp"
#include "lib/app/context.hpp"
#include "lib/app/leftovers.hpp"
#include "lib/build_info.hpp"
#include "lib/data_dir.hpp"
#include "lib/dispatcher.hpp"
#include "lib/launcher.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/listen-start-stop/start_stop.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"
#include "lib/projector/projector.hpp"
#include "lib/session/recorder.hpp"
#include "lib/task_runtime.hpp"
#include "lib/terminal.hpp"

// In an address-sanitizer build the leak checker normally runs at exit; the
// program ends with _Exit, which skips it, so it is run here instead.
#if defined(__SANITIZE_ADDRESS__)
#define KVR_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVR_LEAK_CHECK 1
#endif
#endif
#ifdef KVR_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace kelvara::app {

SetupSteps SetupSteps::standard() {
    SetupSteps s;
    s.migrate = [] { migrate_legacy_data(); };
    s.start_logging = [] { init_logging(); };
    s.data_dir = [] { return app_data_dir(); };
    s.clean_leftovers = [](const std::filesystem::path& dir) {
        // Held until the process ends: it marks the data folder as in use.
        static fileops::UniqueFd claim;
        const LeftoverSweep swept = sweep_leftovers(dir, claim);
        if (swept.files > 0) {
            write_log(LogLevel::Info, "removed " + std::to_string(swept.files) + " temporary files (" +
                                          std::to_string(swept.bytes) + " bytes) left by an earlier run");
        } else if (!swept.swept) {
            write_log(LogLevel::Info, "another run holds the data folder: its temporary files are left alone");
        }
    };
    // The seven built-in packs are read one after the other (about 20 ms):
    // threads of their own would cost more than they save.
    s.init_library = [](const std::optional<std::filesystem::path>& folder) { tolvi::init_bible_library(folder); };
    return s;
}

Status setup_app(host::App& app, const SetupSteps& steps) {
    // Migration first and unlogged: this run's log belongs in the moved folder.
    if (steps.migrate) steps.migrate();
    if (steps.start_logging) steps.start_logging();
    // The asset server started before the windows, when logging was not yet running.
    if (const auto* server = app.asset_server()) {
        write_log(LogLevel::Info, "asset server on 127.0.0.1:" + std::to_string(server->port()));
    } else if (!app.asset_server_error().empty()) {
        write_log(LogLevel::Error, "asset server: " + app.asset_server_error() +
                                       "; pictures and videos of the data folder will not load");
    }
    std::optional<std::filesystem::path> translations;
    if (steps.data_dir) {
        if (auto dir = steps.data_dir(); dir.ok()) {
            if (steps.clean_leftovers) steps.clean_leftovers(dir.value());
            translations = dir.value() / "translations";
        }
    }
    if (steps.init_library) steps.init_library(translations);
    (void)app.has_window("output");
    return ok_status();
}

void shutdown_app(host::App& app, TaskRuntime& runtime, const ShutdownWaits& waits) {
    // Calls already made are carried out first, so that a start of listening
    // still in the queue cannot begin after the stop below.
    runtime.finish_ordered();
    if (auto* listen = app.state<listen::ListenState>()) {
        if (listen->running.load()) (void)listen::stop_listening(*listen, std::nullopt);
    }
    if (!listen::wait_for_listening_threads(waits.listening)) {
        write_log(LogLevel::Warn, "shutdown: a listening thread had not ended; the program ends without it");
    }
    if (!session::wait_for_session_writers(waits.writers)) {
        write_log(LogLevel::Warn, "shutdown: a session writer had not finished; its folder may lack its last lines");
    }
}

void window_event_handler(host::App& app, const host::WindowEvent& event) {
    projector::window_event_handler(app, event);
}

void fatal_exit(std::string_view message, std::source_location where) {
    auto text = panic_text(where.file_name(), where.line(), where.column(), message);
    write_log(LogLevel::Panic, text);
    terminal_line(text);
    std::fflush(nullptr);
    // No unwinding: threads of the runtime may already be waiting for work.
    std::_Exit(101);
}

namespace {

struct ContextJob {
    const std::function<host::AppContext(host::AssetTable)>* build;
    host::AssetTable assets;
    std::optional<host::AppContext> result;
    std::string error;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "kvr-context");
    try {
        job->result = (*job->build)(job->assets);
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

}  // namespace

Result<host::AppContext> build_context_on_thread(const std::function<host::AppContext(host::AssetTable)>& build,
                                                 host::AssetTable assets, const ThreadCreate& create_thread) {
    ContextJob job{&build, assets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread{};
    if (rc == 0) rc = create_thread ? create_thread(&thread, &attr, build_context_thread, &job)
                                    : pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Err{"unable to create thread with 8MiB stack: " + std::string(std::strerror(rc))};
    pthread_join(thread, nullptr);
    if (!job.result) return Err{"the generated application context failed during its creation: " + job.error};
    return std::move(*job.result);
}

namespace {

// The soft limit on open descriptors is often 1,024 while the hard limit is
// far higher. Web views, media, the asset server's clients and the files of
// the commands all draw on the same limit; raising it to the hard limit at
// start leaves room for all of them.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int run(RunOptions options) {
    raise_descriptor_limit();
    host::AppBuilder builder;
    // The shared states that commands receive: listening, and the live lookup
    // behind its own mutex.
    if (auto st = builder.manage(listen::new_listen_state()); !st) fatal_exit(st.error());
    if (auto st = builder.manage(std::make_shared<tolvi::SharedLiveLookup>()); !st) fatal_exit(st.error());
    if (options.extra_state) {
        if (auto st = options.extra_state(builder); !st) fatal_exit(st.error());
    }
    builder.setup([steps = options.setup](host::App& app) {
        auto st = setup_app(app, steps);
        // Signs of life for whoever started the program from a terminal.
        if (auto log = current_log_path()) {
            terminal_line(std::string(kProductName) + " " + kVersion + ": the log is at " + log->string());
        } else {
            terminal_line(std::string(kProductName) + " " + kVersion + ": no log (the data folder cannot be determined)");
            // Nowhere to keep the libraries' messages: they go to the terminal again.
            stop_library_output_routing();
        }
        return st;
    });
    builder.on_windows_up(
        [](host::App&) { terminal_line(std::string(kProductName) + ": the console and the projector are up"); });
    builder.on_window_event(window_event_handler);

    CommandTable table;
    register_all_commands(table, options.command_deps ? *options.command_deps : CommandDeps{make_gio_launcher()});
    TaskRuntime runtime;
    Dispatcher dispatcher(table, runtime);
    builder.on_shutdown([&runtime, waits = options.shutdown](host::App& app) { shutdown_app(app, runtime, waits); });
    builder.on_command([&dispatcher](host::App& app, CommandCall& call) {
        return dispatcher.dispatch_command(AppHandle{app, app.states(), &app}, call);
    });

    auto build = options.build_context ? options.build_context : build_app_context;
    auto context = build_context_on_thread(build, options.assets, options.create_thread);
    if (!context.ok()) fatal_exit(context.error());

    // Pictures and videos of the data folder reach the pages through the
    // loopback asset server; without a known data folder there is nothing to serve.
    if (options.setup.data_dir) {
        if (auto dir = options.setup.data_dir(); dir.ok()) builder.serve_assets(dir.value());
    }
    if (options.on_ready) builder.on_ready(options.on_ready);
    auto backend = options.make_backend();
    auto result = builder.run(*backend, std::move(context).value());
    if (!result.ok()) fatal_exit(result.error());
    stop_library_output_routing();
    if (options.exit_when_done) {
        std::fflush(nullptr);
#ifdef KVR_LEAK_CHECK
        // A leak ends the process here with the checker's report and exit code.
        __lsan_do_leak_check();
#endif
        std::_Exit(result.value());
    }
    return result.value();
}

}  // namespace kelvara::app
