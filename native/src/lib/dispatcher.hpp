// The one command handler: every page call goes through dispatch_command.
//
// Wiring in the run step (sketch):
//     CommandTable table;                      // every register_*_commands(table, ...)
//     TaskRuntime runtime;
//     Dispatcher dispatcher(table, runtime);
//     builder.on_command([&](host::App& app, CommandCall& call) {
//         return dispatcher.dispatch_command({app, app.states(), &app}, call);
//     });
#pragma once

#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/ipc.hpp"
#include "lib/state_registry.hpp"
#include "lib/task_runtime.hpp"

namespace kelvara {

// "Command {} not found": the host's answer when dispatch_command returns false.
std::string command_not_found_text(std::string_view name);

// Where a call is served: the host's services, its shared state and, in the
// real application, its App.
struct AppHandle {
    HostServices& host;
    StateRegistry& states;
    host::App* app = nullptr;
};

class Dispatcher {
public:
    // The table and the runtime must outlive the dispatcher and every task it started.
    Dispatcher(const CommandTable& table, TaskRuntime& runtime) : table_(table), runtime_(runtime) {}

    // Called on the main thread, one call at a time. Returns false, leaving
    // `call` untouched and unanswered, when the name is not a registered
    // command (the host then answers command_not_found_text). Otherwise the
    // call is moved from and answered exactly once: before returning for a
    // main row; later, through HostServices::post_to_main, for a task or
    // ordered row, whose arguments are decoded off the main thread. `app`
    // must outlive the tasks.
    bool dispatch_command(AppHandle app, CommandCall& call);

    // Decodes and runs one row on the calling thread and returns its answer
    // (nothing is sent). For tests and the benchmark; catches escapes.
    Answer run_inline(AppHandle app, std::string_view name, const CallArgs& args,
                      std::string window = "console");

    const CommandTable& table() const noexcept { return table_; }

private:
    const CommandTable& table_;
    TaskRuntime& runtime_;
};

}  // namespace kelvara
